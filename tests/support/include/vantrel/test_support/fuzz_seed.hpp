#pragma once
// Seed corpora of the fuzz harnesses, made by tests from the builders and kept in the source tree
// under fuzz/corpus/<harness>/<name>.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "vantrel/dat/resource_source.hpp"

namespace vantrel::test {

// The bytes of the committed seed fuzz/corpus/<harness>/<name> below root, after writing `bytes`
// there first when `write` is set (creating the folder). Nothing when the file cannot be read.
[[nodiscard]] std::optional<dat::Bytes> committed_fuzz_seed(const std::filesystem::path& root,
                                                            std::string_view harness, std::string_view name,
                                                            std::span<const std::uint8_t> bytes, bool write);

}  // namespace vantrel::test
