#pragma once
// A ResourceSource over a folder of record files: the record with namespace NS and DID D is the
// file DIR/NS/DDDDDDDD.bin (D as eight upper-case hexadecimal digits).
//
// A missing file is NotFound; a file that cannot be opened or read is PathError with the path and
// the system's error; a namespace that could leave DIR ("..", an absolute path, a backslash, an
// empty component) is InvalidNamespace, and a file whose real location (symbolic links resolved)
// lies outside DIR is PathError with "permission denied". Files larger than max_record_bytes,
// empty files (no record is empty) and anything that is not a regular file (a FIFO, a device) are
// refused as Corruption naming the file rather than read; a file is opened without blocking, so
// nothing named like a record can hold a caller.
//
// The folder is opened once, by the constructor; each record is opened relative to it with
// openat2's RESOLVE_BENEATH (and RESOLVE_NO_MAGICLINKS), so that no path is resolved twice per
// read and no link can lead out. Where the kernel lacks openat2, where the folder could not be
// opened, and for a link that openat2 refuses (an absolute one, even to a file inside), the
// record's real location is resolved and checked as described above.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/app/limits.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::app {

class DirectorySource final : public dat::ResourceSource {
 public:
  static constexpr std::uintmax_t max_record_bytes = max_record_file_bytes;

  // The folder must exist; it is resolved once, here.
  explicit DirectorySource(const std::filesystem::path& root);

  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

  // The path of a record file, or InvalidNamespace.
  [[nodiscard]] std::expected<std::filesystem::path, dat::DatError> path_of(
      const dat::FileKey& key) const;

  // Every DID held under a namespace, ascending (files that are not DDDDDDDD.bin are ignored);
  // none when the folder cannot be listed.
  [[nodiscard]] std::vector<std::uint32_t> list(std::string_view namespace_) const;
  // The same, or "cannot list PATH: <system error>" when the namespace's folder cannot be listed.
  [[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> list_checked(std::string_view namespace_) const;

  [[nodiscard]] std::expected<dat::Bytes, dat::DatError> get_file_by_key(
      const dat::FileKey& key) const override;
  // The size of a regular record file, without reading it.
  [[nodiscard]] std::optional<std::uint64_t> record_size(const dat::FileKey& key) const override;

 private:
  // The real location of a record file (links resolved), or NotFound, PathError.
  [[nodiscard]] std::expected<std::filesystem::path, dat::DatError> real_path_of(const dat::FileKey& key) const;
  // A descriptor of the record file opened with `flags` (closed by the caller), or NotFound,
  // PathError.
  [[nodiscard]] std::expected<int, dat::DatError> open_record(const dat::FileKey& key, int flags) const;

  std::filesystem::path root_;
  std::shared_ptr<const int> root_fd_;  // the folder (O_PATH), shared by copies; -1 when not open
};

// The whole of a regular file of at most max_bytes, opened without blocking and checked before a
// byte is read; "FILE is not a regular file" for a FIFO, a device or a folder, "FILE is N bytes,
// more than the M allowed", or "cannot read FILE: <system error>".
[[nodiscard]] std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& file,
                                                                       std::uintmax_t max_bytes);

// Writes bytes as DIR/NS/DDDDDDDD.bin, creating folders as needed.
[[nodiscard]] std::expected<void, dat::DatError> write_record_file(
    const std::filesystem::path& root, std::string_view namespace_, std::uint32_t did,
    std::span<const std::uint8_t> bytes);

}  // namespace vantrel::app
