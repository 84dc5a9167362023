#include "vantrel/app/directory_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>

#include <fmt/format.h>

namespace vantrel::app {

namespace fs = std::filesystem;
using dat::DatError;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A namespace is a relative path of plain components ("eor/portal").
bool safe_namespace(std::string_view ns) {
  if (ns.empty() || ns.front() == '/' || ns.back() == '/') return false;
  if (ns.find('\\') != std::string_view::npos || ns.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= ns.size()) {
    const std::size_t end = std::min(ns.find('/', start), ns.size());
    const std::string_view part = ns.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// Closes a descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A descriptor that names a file without opening it (for fstat), where the system has one.
#if defined(O_PATH)
constexpr int path_only = O_PATH;
#else
constexpr int path_only = O_RDONLY | O_NONBLOCK;
#endif

// Set once openat2 has answered ENOSYS, so that an old kernel pays for the failed call once.
constinit std::atomic<bool> no_openat2{false};

// openat2(dir, relative, flags) refusing any step out of dir (a "..", an absolute path or link,
// a link leading out) and /proc-style magic links; -1 with errno set on failure, ENOSYS where
// the system has no openat2. glibc 2.36 has no wrapper, hence the raw call.
int open_beneath(int dir, const char* relative, int flags) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, relative, &how, sizeof how));
#else
  (void)dir;
  (void)relative;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// openat2 failures that the resolving path decides instead: no openat2 (ENOSYS, or a filter's
// EPERM, or flags it does not know), a link that openat2 refuses but that may stay inside the
// folder (EXDEV: an absolute link; ELOOP: a magic link), so that every case keeps the resolving
// path's answer and text.
bool resolve_instead(int error) {
  return error == ENOSYS || error == EXDEV || error == ELOOP || error == EPERM || error == EINVAL ||
         error == E2BIG;
}

}  // namespace

DirectorySource::DirectorySource(const fs::path& root) {
  std::error_code ec;
  root_ = fs::weakly_canonical(fs::absolute(root), ec);
  if (ec) root_ = fs::absolute(root);
  const int fd = ::open(root_.c_str(), path_only | O_DIRECTORY | O_CLOEXEC);
  root_fd_ = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    if (*p >= 0) ::close(*p);
    delete p;
  });
}

std::expected<fs::path, DatError> DirectorySource::path_of(const dat::FileKey& key) const {
  if (!safe_namespace(key.namespace_)) {
    return std::unexpected(DatError::InvalidNamespace{std::string(key.namespace_)});
  }
  return root_ / fs::path(std::string(key.namespace_)) / fmt::format("{:08X}.bin", key.file_id);
}

std::vector<std::uint32_t> DirectorySource::list(std::string_view namespace_) const {
  return list_checked(namespace_).value_or(std::vector<std::uint32_t>{});
}

std::expected<std::vector<std::uint32_t>, std::string> DirectorySource::list_checked(std::string_view namespace_) const {
  std::vector<std::uint32_t> out;
  if (!safe_namespace(namespace_)) return out;
  const fs::path dir = root_ / fs::path(std::string(namespace_));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", dir.string(), ec.message()));
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 12 || !name.ends_with(".bin")) continue;
    const std::string digits = name.substr(0, 8);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); })) {
      continue;
    }
    out.push_back(static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<fs::path, DatError> DirectorySource::real_path_of(const dat::FileKey& key) const {
  auto path = path_of(key);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::path real = fs::canonical(*path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      return std::unexpected(DatError::NotFound{key.file_id});
    }
    return std::unexpected(DatError::PathError{*path, ec});
  }
  if (!inside(root_, real)) {  // a symbolic link pointing out of the folder
    return std::unexpected(
        DatError::PathError{*path, std::make_error_code(std::errc::permission_denied)});
  }
  return real;
}

std::expected<int, DatError> DirectorySource::open_record(const dat::FileKey& key, int flags) const {
  if (!safe_namespace(key.namespace_)) {
    return std::unexpected(DatError::InvalidNamespace{std::string(key.namespace_)});
  }
  if (*root_fd_ >= 0 && !no_openat2.load(std::memory_order_relaxed)) {
    const std::string relative = fmt::format("{}/{:08X}.bin", key.namespace_, key.file_id);
    const int fd = open_beneath(*root_fd_, relative.c_str(), flags);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == ENOENT) return std::unexpected(DatError::NotFound{key.file_id});
    if (error == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
    if (!resolve_instead(error)) {
      return std::unexpected(DatError::PathError{*path_of(key), std::error_code(error, std::system_category())});
    }
  }
  const auto real = real_path_of(key);
  if (!real) return std::unexpected(real.error());
  const int fd = ::open(real->c_str(), flags);
  if (fd < 0) return std::unexpected(DatError::PathError{*path_of(key), last_error()});
  return fd;
}

std::optional<std::uint64_t> DirectorySource::record_size(const dat::FileKey& key) const {
  const auto opened = open_record(key, path_only | O_CLOEXEC);
  if (!opened) return std::nullopt;
  const Fd f{*opened};
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<dat::Bytes, DatError> DirectorySource::get_file_by_key(const dat::FileKey& key) const {
  // Opened without blocking, so that a FIFO or a device named like a record cannot hold the
  // caller in open(); only a regular file is then read.
  const auto opened = open_record(key, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!opened) return std::unexpected(opened.error());
  const Fd f{*opened};
  const auto path_of_key = [&] { return *path_of(key); };
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(DatError::PathError{path_of_key(), last_error()});
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(DatError::PathError{path_of_key(), std::make_error_code(std::errc::is_a_directory)});
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(DatError::Corruption{fmt::format("record file {} is not a regular file", path_of_key().string())});
  }
  if (st.st_size == 0) {
    return std::unexpected(DatError::Corruption{fmt::format("record file {} is empty", path_of_key().string())});
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_record_bytes) {
    return std::unexpected(DatError::Corruption{
        fmt::format("record file {} is {} bytes, more than the {} allowed", path_of_key().string(),
                    st.st_size, max_record_bytes)});
  }
  dat::Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DatError::Io{last_error()});
    }
    if (n == 0) break;  // the file shrank while we read it: return what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::expected<std::string, std::string> read_regular_file(const fs::path& file, std::uintmax_t max_bytes) {
  const auto failed = [&](std::error_code ec) {
    return std::unexpected(fmt::format("cannot read {}: {}", file.string(), ec.message()));
  };
  const Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return failed(last_error());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return failed(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", file.string()));
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(
        fmt::format("{} is {} bytes, more than the {} allowed", file.string(), st.st_size, max_bytes));
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(f.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

std::expected<void, DatError> write_record_file(const fs::path& root, std::string_view namespace_,
                                                std::uint32_t did,
                                                std::span<const std::uint8_t> bytes) {
  if (!safe_namespace(namespace_)) {
    return std::unexpected(DatError::InvalidNamespace{std::string(namespace_)});
  }
  const fs::path dir = root / fs::path(std::string(namespace_));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(DatError::PathError{dir, ec});
  const fs::path path = dir / fmt::format("{:08X}.bin", did);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(DatError::PathError{path, last_error()});
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::unexpected(DatError::PathError{path, last_error()});
  return {};
}

}  // namespace vantrel::app
