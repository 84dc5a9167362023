#pragma once
// Fresh memory for large outputs. A buffer just taken from the operating system has no pages yet:
// its first write to each 4 KiB page traps into the kernel, and on virtual machines each such
// trap can cost microseconds, more than decoding the page's pixels. Asking the kernel to map the
// whole range at once is an order of magnitude cheaper, and mapping it in 2 MiB pages cheaper
// again.
//
// The outputs stay plain std::vector (the library's functions return them): the advice is given
// on the vector's own block after reserve() and before anything is written to it. glibc serves
// blocks of this size from fresh mappings (or from the top of the heap), so the advice reaches
// pages that have not been touched yet.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::dat {

// Maps the pages of [p, p + n) writable before they are first written, in one request instead of
// one fault per page; the contents do not change. Ranges of 4 MiB and more are first advised
// MADV_HUGEPAGE where aligned to the huge page size, so that their fresh pages come as
// transparent huge pages (where the kernel offers them to advised ranges: THP "madvise" or
// "always"), which cost a fraction of 512 small pages to map and zero. Only advice: it does
// nothing for ranges under 1 MiB (where the request would cost more than it saves when the
// memory is already mapped), on kernels without the request (Linux before 5.14) or on other
// systems.
void populate_pages(void* p, std::size_t n) noexcept;

// v resized to n elements (value-initialised when it grows), its new storage mapped first with
// populate_pages; capacity is kept when it suffices.
template <class T>
void resize_populated(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) {
    std::vector<T> fresh;
    fresh.reserve(n);
    populate_pages(fresh.data(), n * sizeof(T));
    fresh.assign(v.begin(), v.end());
    v.swap(fresh);
  }
  v.resize(n);
}

// A copy of v whose storage is mapped with populate_pages before the bytes are copied.
template <class T>
[[nodiscard]] std::vector<T> populated_copy(const std::vector<T>& v) {
  std::vector<T> out;
  out.reserve(v.size());
  populate_pages(out.data(), v.size() * sizeof(T));
  out.assign(v.begin(), v.end());
  return out;
}

}  // namespace vantrel::dat
