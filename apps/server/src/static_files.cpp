#include "vantrel/app/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "vantrel/app/limits.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

ApiOutcome read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(ApiFailure{404, "unknown path"});
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(ApiFailure{500, fmt::format("cannot read {}", file.filename().string())});
  return ApiBody{std::move(bytes), std::string(content_type_of(file))};
}

// The key of a file's contents: its path, size and modification time, so an edited file is read
// afresh. nullopt when the path is no longer a regular file (a link is not followed).
std::optional<std::vector<std::uint32_t>> file_version(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return std::vector<std::uint32_t>{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32),
                                    static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(seconds >> 32),
                                    static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The real locations of static files by request path. Resolving a path walks each of its
// components (a system call each), so a location found once is kept; its file is checked on every
// request all the same (file_version), and one that is gone or no longer a regular file is
// resolved afresh. Holds locations that exist only, at most remembered_static_files of them.
class ResolvedFiles {
 public:
  std::optional<fs::path> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto it = files_.find(key);
    return it == files_.end() ? std::nullopt : std::optional(it->second);
  }
  void remember(const std::string& key, const fs::path& file) {
    const std::lock_guard lock(mutex_);
    if (files_.size() >= remembered_static_files) files_.clear();
    files_.insert_or_assign(key, file);
  }
  void forget(const std::string& key) {
    const std::lock_guard lock(mutex_);
    files_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, fs::path> files_;
};

std::string_view label_of(const std::vector<std::string>& segments) {
  if (segments.empty() || segments[0] == "viewer") return "viewer";
  if (segments[0] == "node_modules" && segments.size() > 1 && segments[1] == "three") return "three";
  return "other";
}

}  // namespace

Route static_route(const std::vector<std::string>& segments, std::string_view raw_path, const fs::path& static_root) {
  const std::string_view label = label_of(segments);
  std::string joined;
  for (const auto& s : segments) {
    joined += '/';
    joined += s;
  }
  const std::string_view path = joined.empty() ? std::string_view("/") : std::string_view(joined);
  static ResolvedFiles resolved;
  std::string memo_key = static_root.native();
  memo_key += '\n';
  memo_key += path;
  std::optional<fs::path> file = resolved.find(memo_key);
  std::optional<std::vector<std::uint32_t>> version;
  if (file) {
    version = file_version(*file);
    if (!version) {
      resolved.forget(memo_key);
      file.reset();
    }
  }
  if (!file) {
    file = resolve_static_path(path, static_root);
    if (file) version = file_version(*file);
    if (!file || !version) return Route{label, ApiFailure{404, fmt::format("unknown path {}", raw_path)}};
    resolved.remember(memo_key, *file);
  }
  ApiJob job;
  job.operation = "file:" + file->string();
  job.key = std::move(*version);
  job.max_age = label == "three" ? three_max_age : viewer_max_age;
  job.work = [f = std::move(*file)] { return read_file(f); };
  return Route{label, std::move(job)};
}

std::optional<fs::path> resolve_static_path(std::string_view path, const fs::path& static_root) {
  fs::path folder;
  std::string_view rest;
  const auto starts = [&](std::string_view prefix) {
    if (path.substr(0, prefix.size()) != prefix) return false;
    rest = path.substr(prefix.size());
    return rest.empty() || rest.front() == '/';
  };
  if (path == "/") {
    folder = static_root / "viewer";
    rest = "/index.html";
  } else if (starts("/viewer")) {
    folder = static_root / "viewer";
    if (rest.empty() || rest == "/") rest = "/index.html";
  } else if (starts("/node_modules/three")) {
    folder = static_root / "node_modules" / "three";
  } else {
    return std::nullopt;
  }
  fs::path relative;
  for (std::size_t pos = 1; pos <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', pos), rest.size());
    const std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('\\') != std::string_view::npos) return std::nullopt;
    relative /= fs::path(std::string(part));
  }
  if (relative.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(base / relative, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // The file's real location must lie inside the folder (a link may point anywhere).
  const auto [mismatch, unused] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (mismatch != base.end()) return std::nullopt;
  return file;
}

std::string_view content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".glb") return "model/gltf-binary";
  return "application/octet-stream";
}

}  // namespace vantrel::app
