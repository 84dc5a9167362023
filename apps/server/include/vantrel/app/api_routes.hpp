#pragma once
// The HTTP API's request layer without any networking: turns a request target into either an
// immediate answer or a job (the key that identical requests share, and the work to run on a
// worker thread), and serves the viewer's static files. The server (server.hpp) runs the jobs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/app/world.hpp"

namespace vantrel::app {

// A successful answer: the body's bytes and its Content-Type.
struct ApiBody {
  std::string bytes;
  std::string content_type;
  friend bool operator==(const ApiBody&, const ApiBody&) = default;
};

// A failed answer: the HTTP status and the text sent as {"error": text}.
struct ApiFailure {
  unsigned status = 500;
  std::string message;
  friend bool operator==(const ApiFailure&, const ApiFailure&) = default;
};

using ApiOutcome = std::expected<ApiBody, ApiFailure>;

// A job: identical requests (equal operation and numbers) share one run of `work`, and the
// server keeps its answer under the same key.
struct ApiJob {
  std::string operation;
  std::vector<std::uint32_t> key;
  std::function<ApiOutcome()> work;
  // How long clients may reuse the answer without asking again; 0: they revalidate with its
  // ETag every time (the API's answers).
  std::chrono::seconds max_age{0};
};
// GET /api/metrics (JSON) and GET /metrics (Prometheus text): answered by the server from its
// own counters.
struct MetricsRequest {
  bool prometheus = false;
};

class SurfaceStore;

using ApiRoute = std::variant<ApiOutcome, ApiJob, MetricsRequest>;

// Routes a request target ("/api/keyframes/0x02000001?stance=0x...") to its answer or job.
// static_root holds viewer/ and node_modules/three/; a static file is a job too, keyed by its
// path, size and modification time. The surface jobs take their surface from `surfaces` when
// given (one computation for the JSON and the PNGs), else compute it themselves. Malformed DIDs,
// parameters and percent-escapes are 400; unknown paths 404. Never throws for any input.
[[nodiscard]] ApiRoute route_request(std::string_view target, const World& world,
                                     const std::filesystem::path& static_root, SurfaceStore* surfaces = nullptr);

// %XX escapes decoded; nullopt for a malformed escape or a decoded NUL.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// The file a static path names: "/" is viewer/index.html, "/viewer/REST" lies in viewer/,
// "/node_modules/three/REST" in node_modules/three/. nullopt (404) for anything else, for any
// "." or ".." segment, and for a path whose real location (links resolved) leaves its folder.
// The path given is already percent-decoded.
[[nodiscard]] std::optional<std::filesystem::path> resolve_static_path(std::string_view path,
                                                                        const std::filesystem::path& static_root);

// The Content-Type of a static file, by extension.
[[nodiscard]] std::string_view content_type_of(const std::filesystem::path& file);

}  // namespace vantrel::app
