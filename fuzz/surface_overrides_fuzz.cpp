// The override parser on hostile text: it never fails and never throws, every entry it keeps has
// a field, and parsing is deterministic. Its warnings go to standard error, silenced here.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>
#include <fcntl.h>

#include "vantrel/web/surface_overrides.hpp"

using namespace vantrel::web;

namespace {

// Sends standard error to /dev/null once, so that warnings do not flood the fuzzer's output.
void silence_stderr() {
  static const bool done = [] {
    const int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    return true;
  }();
  (void)done;
}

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
  if (std::getenv("VANTREL_FUZZ_VERBOSE") == nullptr) silence_stderr();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto table = parse_overrides_str(text);
  for (const auto& [did, entry] : table) {
    if (!entry.category && !entry.roughness && !entry.normal_scale) std::abort();
    if (entry.category && static_cast<std::uint8_t>(*entry.category) > 12) std::abort();
    const OverrideEntry* found = lookup(table, did);
    if (found != &entry) std::abort();
  }
  const auto again = parse_overrides_str(text);
  if (again.size() != table.size()) std::abort();
  for (const auto& [did, entry] : table) {
    const auto it = again.find(did);
    if (it == again.end() || !same(it->second, entry)) std::abort();
  }
  return 0;
}
