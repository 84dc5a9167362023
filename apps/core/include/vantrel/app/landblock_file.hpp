#pragma once
// Landblock files: the decoded landblock record as JSON, the form in which a folder source holds
// its landblocks (DIR/landblock/IIIIIIII.json, the id as eight upper-case hexadecimal digits):
//
//   {"id": "0xA9B4FFFE", "value": 0,
//    "objects": [{"model_id": "0x0200A003", "origin": [x, y, z], "orientation": [w, x, y, z]}],
//    "buildings": [{"model_id": ..., "origin": ..., "orientation": ..., "value_a": 1,
//                   "value_b": 0, "entries": [[1, 2], [3]]}],
//    "extra_map": [[key, value], ...] or null}
//
// DIDs are written as hexadecimal text; numbers are accepted for them as well.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "vantrel/dat/error.hpp"
#include "vantrel/dat/landblock.hpp"

namespace vantrel::app {

// Writes DIR/landblock/IIIIIIII.json, creating the folder.
[[nodiscard]] std::expected<void, dat::DatError> write_landblock_file(
    const std::filesystem::path& dir, const dat::LandblockInfo& info);

// Reads one landblock file, a regular file of at most max_document_bytes (limits.hpp) opened
// without blocking; the error text names the file and what is wrong in it.
[[nodiscard]] std::expected<dat::LandblockInfo, std::string> read_landblock_file(
    const std::filesystem::path& file);

// Every landblock file under DIR/landblock, ascending by id.
[[nodiscard]] std::vector<std::filesystem::path> list_landblock_files(const std::filesystem::path& dir);

}  // namespace vantrel::app
