/*
 * Tunes glibc malloc so that freed memory stays in the process for reuse instead of returning to
 * the system.
 */
#include "vantrel/app/process_memory.hpp"

#include <malloc.h>

namespace vantrel::app {

void keep_freed_memory() noexcept {
  constexpr int mmap_threshold = 32 << 20;  // glibc's upper bound for this setting
  // Free memory at the heap top is kept until it exceeds 512 MiB.
  constexpr int trim_threshold = 512 << 20;
  (void)mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  (void)mallopt(M_TRIM_THRESHOLD, trim_threshold);
}

void keep_at_most_freed(std::size_t bytes) noexcept {
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
}

}  // namespace vantrel::app
