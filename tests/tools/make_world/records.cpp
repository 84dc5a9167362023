// The world maker's shared pieces: the weighted pick, the record writer, the asset listing.
#include <algorithm>
#include <cstdio>

#include "make_world.hpp"
#include "vantrel/app/directory_source.hpp"

namespace make_world {

namespace dat = vantrel::dat;

// Sums the weights, draws r = below(total) and walks the list, subtracting each weight until r
// falls inside one, so entry i wins in proportion to weights[i] and a zero weight is never chosen.
// Example: weights {40, 7, 18} give a total of 65, and r = 45 passes 40, leaves 5, and picks index
// 1. The last index is returned only if r is not under the total.
std::size_t Rng::pick(std::span<const std::uint32_t> weights) {
  std::uint32_t total = 0;
  for (std::uint32_t w : weights) total += w;
  std::uint32_t r = below(total);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (r < weights[i]) return i;
    r -= weights[i];
  }
  return weights.size() - 1;
}

// The file is written before the lock is taken, so threads write in parallel and the mutex guards
// only the tally and the flag. Bytes are counted even when a write fails, and only the first
// failure is printed.
void RecordWriter::put(std::uint32_t did, std::span<const std::uint8_t> bytes) {
  const bool written = vantrel::app::write_record_file(dir_, dat::portal_namespace, did, bytes).has_value();
  const std::lock_guard lock(mutex_);
  bytes_ += bytes.size();
  if (!written && ok_) {
    std::fprintf(stderr, "make_world: cannot write record 0x%08X under %s\n", did, dir_.c_str());
    ok_ = false;
  }
}

bool RecordWriter::ok() const {
  const std::lock_guard lock(mutex_);
  return ok_;
}

std::uint64_t RecordWriter::bytes_written() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::vector<fs::path> files_ending(const fs::path& dir, std::string_view extension) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Stops quietly at the first iteration error and keeps what it found so far; the extension is
  // matched with its dot, as in ".png".
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == extension) files.push_back(it->path());
  }
  // Sorting gives the same order on every run, whatever order the directory walk yields.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace make_world
