#pragma once
// The viewer's files as the server sends them: which paths name which files, their types, and
// the jobs that read them (keyed by path, size and modification time, so an edited file is read
// afresh).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/app/api_routes.hpp"

namespace vantrel::app {

// The file a static path names: "/" is viewer/index.html, "/viewer/REST" lies in viewer/,
// "/node_modules/three/REST" in node_modules/three/. nullopt (404) for anything else, for any
// "." or ".." segment, and for a path whose real location (links resolved) leaves its folder.
// The path given is already percent-decoded.
[[nodiscard]] std::optional<std::filesystem::path> resolve_static_path(std::string_view path,
                                                                        const std::filesystem::path& static_root);

// The Content-Type of a static file, by extension.
[[nodiscard]] std::string_view content_type_of(const std::filesystem::path& file);

// The route of a path outside /api: the file's job, or 404; labelled "viewer", "three" or
// "other". segments are the path's decoded segments, raw_path the path as sent.
[[nodiscard]] Route static_route(const std::vector<std::string>& segments, std::string_view raw_path,
                                 const std::filesystem::path& static_root);

}  // namespace vantrel::app
