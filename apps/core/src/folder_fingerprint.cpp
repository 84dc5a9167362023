/*
 * Summarises a world folder's portal record folder and landblock folder as a count of regular
 * files, their total bytes and the newest modification time, and reads and writes kept answers,
 * files recognised by a leading prefix. keep_answer writes a temporary file beside the target and
 * renames it over the target, and it refuses to replace an existing file that does not begin with
 * the owned prefix.
 */
#include "vantrel/app/folder_fingerprint.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

void add_folder(const fs::path& folder, FolderFingerprint& fp) {
  std::error_code ec;
  // An error opening or advancing the listing ends the scan quietly, so a missing folder adds
  // nothing to the fingerprint.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Links, folders and entries whose size or time cannot be read are skipped without being
    // counted.
    std::error_code entry_ec;
    // The entry itself, not what a link leads to.
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular || entry_ec) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (entry_ec) continue;
    const auto mtime = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    ++fp.files;
    fp.bytes += size;
    // The file clock is converted to the system clock so that the time counts nanoseconds since
    // the Unix epoch.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                        .count();
    fp.newest_mtime_ns = std::max<std::int64_t>(fp.newest_mtime_ns, ns);
  }
}

}  // namespace

FolderFingerprint fingerprint_folder(const fs::path& dir) {
  FolderFingerprint fp;
  add_folder(dir / fs::path(std::string(dat::portal_namespace)), fp);
  add_folder(dir / "landblock", fp);
  return fp;
}

std::optional<std::string> read_kept_answer(const fs::path& file, std::string_view prefix, std::uintmax_t max_bytes) {
  auto text = read_regular_file(file, max_bytes);
  // A file that cannot be read, is not regular, is too large or lacks the prefix gives nothing,
  // with no way to tell these apart.
  if (!text || !text->starts_with(prefix)) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> keep_answer(const fs::path& file, std::string_view bytes, std::string_view owned_prefix) {
  std::error_code exists_ec;
  // Anything already at the path, a link included, must begin with owned_prefix; a file shorter
  // than the prefix fails the read and is refused as well.
  if (fs::symlink_status(file, exists_ec).type() != fs::file_type::not_found) {
    std::ifstream in(file, std::ios::binary);
    std::string head(owned_prefix.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (!in || head != owned_prefix) return std::unexpected(fmt::format("{} is there and is not a kept answer", file.string()));
  }
  fs::path temporary = file;
  // The process id in the name keeps two processes that write the same answer from sharing one
  // temporary file.
  temporary += fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check lets a failure while flushing be caught too.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return std::unexpected(fmt::format("cannot write {}", temporary.string()));
    }
  }
  std::error_code ec;
  // The rename replaces the file in one step, so a reader sees either the old answer or the whole
  // new one.
  fs::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(fmt::format("cannot write {}: {}", file.string(), ec.message()));
  }
  return {};
}

}  // namespace vantrel::app
