// The override parser on hostile text: it never fails and never throws, every entry it keeps has
// a field, and parsing is deterministic. Its warnings go to standard error, silenced here.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "vantrel/web/surface_overrides.hpp"

using namespace vantrel::web;

namespace {

// Sends standard error to /dev/null while it lives, so that warnings do not flood the fuzzer's
// output; libFuzzer's own reports (written after it is gone) still reach the terminal.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDERR_FILENO);
      close(null_fd);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

bool same(const OverrideEntry& a, const OverrideEntry& b) {
  const auto same_float = [](const std::optional<float>& x, const std::optional<float>& y) {
    if (x.has_value() != y.has_value()) return false;
    return !x || (std::isnan(*x) && std::isnan(*y)) || *x == *y;
  };
  return a.category == b.category && same_float(a.roughness, b.roughness) &&
         same_float(a.normal_scale, b.normal_scale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  OverrideTable table, again;
  {
    const QuietStderr quiet;
    table = parse_overrides_str(text);
    again = parse_overrides_str(text);
  }
  for (const auto& [did, entry] : table) {
    if (!entry.category && !entry.roughness && !entry.normal_scale) std::abort();
    if (entry.category && static_cast<std::uint8_t>(*entry.category) > 12) std::abort();
    const OverrideEntry* found = lookup(table, did);
    if (found != &entry) std::abort();
  }
  if (again.size() != table.size()) std::abort();
  for (const auto& [did, entry] : table) {
    const auto it = again.find(did);
    if (it == again.end() || !same(it->second, entry)) std::abort();
  }
  return 0;
}
