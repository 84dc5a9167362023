#include "vantrel/dat/memory_pages.hpp"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <system_error>
#endif

namespace vantrel::dat {

namespace {

constexpr std::size_t min_bytes = std::size_t{1} << 20;
constexpr std::size_t huge_min_bytes = std::size_t{4} << 20;

#if defined(__linux__)
// MADV_POPULATE_WRITE, from Linux 5.14; older headers lack the name.
constexpr int populate_write = 23;

// The size of a transparent huge page (2 MiB on x86-64), or 0 when the kernel has none.
std::size_t huge_page_bytes() noexcept {
  const int fd = ::open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  std::size_t bytes = 0;
  if (n <= 0 || std::from_chars(text, text + n, bytes).ec != std::errc{}) return 0;
  return bytes != 0 && (bytes & (bytes - 1)) == 0 ? bytes : 0;
}
#endif

}  // namespace

void populate_pages(void* p, std::size_t n) noexcept {
#if defined(__linux__)
  if (p == nullptr || n < min_bytes) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  if (n >= huge_min_bytes) {
    // The huge-page-aligned part of the range (all but under one huge page at either end of a
    // malloc block, whose start is only 4 KiB-aligned), advised before the populate request
    // below first touches it, so that its pages come as huge pages: one fault and one zeroing
    // per 2 MiB instead of 512. Other data in the block's pages is unchanged either way.
    static const std::size_t huge = huge_page_bytes();
    if (huge != 0) {
      const std::uintptr_t begin = (at + huge - 1) & ~(huge - 1);
      const std::uintptr_t end = (at + n) & ~(huge - 1);
      if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
  }
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Every page the range touches; the first and last may hold other data, which is unchanged.
  const std::uintptr_t begin = at & ~(page - 1);
  const std::uintptr_t end = (at + n + page - 1) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, populate_write);  // advice: failure is harmless
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace vantrel::dat
