#pragma once
// What tells one state of a record folder from another without reading its records: how many
// record and landblock files it holds, their total size and the newest modification time among
// them. An answer about the whole folder (its index) is kept in a file beside the records under
// this fingerprint, and used again only while the folder still has it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::app {

struct FolderFingerprint {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t newest_mtime_ns = 0;  // nanoseconds since the epoch
  friend bool operator==(const FolderFingerprint&, const FolderFingerprint&) = default;
};

// The fingerprint of the regular files under DIR/eor/portal and DIR/landblock (links are not
// followed; what cannot be listed or looked at counts as absent).
[[nodiscard]] FolderFingerprint fingerprint_folder(const std::filesystem::path& dir);

// The kept answer in file when it is a regular file of at most max_bytes that begins with prefix
// (the fingerprint it was kept under, as its answer writes it); nothing otherwise.
[[nodiscard]] std::optional<std::string> read_kept_answer(const std::filesystem::path& file, std::string_view prefix,
                                                          std::uintmax_t max_bytes);

// Writes bytes to file through a temporary file beside it and a rename, so that a reader sees the
// old file or the new one, never a part. A file already there that does not begin with
// owned_prefix is someone else's and is left as it is (an error). The error text names the file.
[[nodiscard]] std::expected<void, std::string> keep_answer(const std::filesystem::path& file, std::string_view bytes,
                                                           std::string_view owned_prefix);

}  // namespace vantrel::app
