#pragma once
// Fresh memory for large outputs. A buffer just taken from the operating system has no pages yet:
// its first write to each 4 KiB page traps into the kernel, and on virtual machines each such
// trap can cost microseconds, more than decoding the page's pixels. Asking the kernel to map the
// whole range at once is an order of magnitude cheaper.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::dat {

// Maps the pages of [p, p + n) writable before they are first written, in one request instead of
// one fault per page; the contents do not change. Only advice: it does nothing for ranges under
// 1 MiB (where the request would cost more than it saves when the memory is already mapped), on
// kernels without the request (Linux before 5.14) or on other systems.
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
