#include "vantrel/dat/memory_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vantrel::dat {

namespace {

constexpr std::size_t min_bytes = std::size_t{1} << 20;

#if defined(__linux__)
// MADV_POPULATE_WRITE, from Linux 5.14; older headers lack the name.
constexpr int populate_write = 23;
#endif

}  // namespace

void populate_pages(void* p, std::size_t n) noexcept {
#if defined(__linux__)
  if (p == nullptr || n < min_bytes) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Every page the range touches; the first and last may hold other data, which is unchanged.
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n + page - 1) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, populate_write);  // advice: failure is harmless
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace vantrel::dat
