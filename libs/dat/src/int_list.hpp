#pragma once
// Lists of little-endian integers inside records (polygon corners, uv indices, BSP polygon
// lists): read in one checked step, written element by element.

#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"

namespace vantrel::dat::detail {

// Reads count integers of type T into out (replacing its contents). The whole list is checked
// against the remaining bytes before anything is allocated, so a count larger than the data is a
// short read at the list's first byte and never a large reservation; the cursor does not move then.
template <class List, std::integral T = typename List::value_type>
[[nodiscard]] WriteResult read_int_list(ByteCursor& cur, std::uint64_t count, List& out) {
  // count * sizeof(T) cannot wrap: count comes from at most a 32-bit field.
  if (count > cur.remaining() / sizeof(T)) return std::unexpected(ReadError::short_read(cur.position()));
  VANTREL_TRY(const auto bytes, cur.read_bytes(static_cast<std::size_t>(count) * sizeof(T)));
  out.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::make_unsigned_t<T> v = 0;
    for (std::size_t b = 0; b < sizeof(T); ++b) {
      v = static_cast<std::make_unsigned_t<T>>(v | (std::make_unsigned_t<T>(bytes[i * sizeof(T) + b]) << (8 * b)));
    }
    out[i] = static_cast<T>(v);
  }
  return {};
}

template <std::integral T>
void write_int_list(ByteBuffer& buf, std::span<const T> values) {
  for (const T v : values) buf.write_le(static_cast<std::make_unsigned_t<T>>(v));
}

}  // namespace vantrel::dat::detail
