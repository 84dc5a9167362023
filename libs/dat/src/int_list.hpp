#pragma once
// Lists of little-endian integers inside records (polygon corners, uv indices, BSP polygon
// lists): read in one checked step, written element by element.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include <boost/container/container_fwd.hpp>

#include "vantrel/dat/byte_cursor.hpp"

namespace vantrel::dat::detail {

// Copies n bytes. Lists in records are mostly a few bytes long, where a general copy (a library
// call, or a string instruction with a long start-up) costs more than the copy: up to 32 bytes
// are moved as two overlapping fixed-size pieces.
inline void copy_short(void* dst_v, const std::uint8_t* src, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(dst_v);
  const auto pieces = [&]<std::size_t k>() {
    std::memcpy(dst, src, k);
    std::memcpy(dst + n - k, src + n - k, k);
  };
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    pieces.template operator()<16>();
  } else if (n >= 8) {
    pieces.template operator()<8>();
  } else if (n >= 4) {
    pieces.template operator()<4>();
  } else if (n != 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Replaces out's contents with count integers of type T decoded from src, whose bytes the caller
// has checked are all there.
template <class List, std::integral T = typename List::value_type>
inline void decode_int_list(const std::uint8_t* src, std::size_t count, List& out) {
  // Boost containers can grow without zeroing elements that are overwritten at once.
  if constexpr (requires { out.resize(count, boost::container::default_init); }) {
    out.resize(count, boost::container::default_init);
  } else {
    out.resize(count);
  }
  if constexpr (sizeof(T) == 1 || std::endian::native == std::endian::little) {
    copy_short(out.data(), src, count * sizeof(T));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = static_cast<T>(load_le<std::make_unsigned_t<T>>(src + i * sizeof(T)));
    }
  }
}

// Reads count integers of type T into out (replacing its contents). The whole list is checked
// against the remaining bytes before anything is allocated, so a count larger than the data is a
// short read at the list's first byte and never a large reservation; the cursor does not move then.
template <class List, std::integral T = typename List::value_type>
[[nodiscard]] ReadStatus read_int_list(ByteCursor& cur, std::uint64_t count, List& out) {
  // count * sizeof(T) cannot wrap: count comes from at most a 32-bit field.
  if (count > cur.remaining() / sizeof(T)) return std::unexpected(ReadError::short_read(cur.position()));
  VANTREL_TRY(const auto bytes, cur.read_bytes(static_cast<std::size_t>(count) * sizeof(T)));
  decode_int_list(bytes.data(), static_cast<std::size_t>(count), out);
  return {};
}

template <std::integral T>
void write_int_list(ByteBuffer& buf, std::span<const T> values) {
  for (const T v : values) buf.write_le(static_cast<std::make_unsigned_t<T>>(v));
}

}  // namespace vantrel::dat::detail
