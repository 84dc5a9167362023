#pragma once
// Counted lists inside records: a count (stored before the list, or known from elsewhere in the
// record), then that many elements. Every list of every record is read by the functions here
// (maps keyed by a stored key, such as a model's lights, are filled entry by entry by their
// record's reader and reserve nothing), under one set of rules:
//
//   - Storage is never reserved for more elements than the remaining bytes can hold at the
//     element's smallest encoded size, so a corrupt count ends in a short read where the data
//     ends, never in a large allocation.
//   - A stored signed count that is negative is refused before anything is reserved.
//   - Elements are read in record order and the first failure is returned as the element's
//     reader gave it (a bare short read, or one with the frames of the nested record).
//   - Lists of integers (polygon corners, uv indices, BSP polygon lists) are the exception that
//     is read all or nothing: the whole list is checked against the remaining bytes first, and a
//     list cut short is a short read at its first byte with the cursor unmoved.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/container/container_fwd.hpp>
#include <fmt/format.h>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat::detail {

// Reserves room in out for count elements, but never for more than the remaining bytes can hold
// at min_bytes each (min_bytes 0: no bound but the count).
template <class List>
void reserve_bounded(List& out, std::uint64_t count, const ByteCursor& cur, std::uint64_t min_bytes) {
  const std::uint64_t fit = min_bytes == 0 ? count : cur.remaining() / min_bytes;
  out.reserve(static_cast<std::size_t>(count < fit ? count : fit));
}

// Appends count elements to out, each constructed in place and then filled by
// read_one(cur, element) -> ReadStatus, which lets a list of large values (vertices, polygons)
// be read without moving each one into the list. Stops at the first failure and returns it; out
// then holds the elements read so far plus the failed one.
template <class List, class ReadOne>
[[nodiscard]] ReadStatus append_list(ByteCursor& cur, std::uint64_t count, std::uint64_t min_bytes,
                                     List& out, ReadOne&& read_one) {
  reserve_bounded(out, count, cur, min_bytes);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto r = read_one(cur, out.emplace_back()); !r) return r;
  }
  return {};
}

// The read_one of append_list for a value that read_value<T> reads.
template <class T>
[[nodiscard]] ReadStatus read_value_into(ByteCursor& cur, T& out) {
  VANTREL_TRY(out, read_value<T>(cur));
  return {};
}

// count elements, each read by read_one(cur) -> ReadResult<T>; each takes at least min_bytes.
template <class T, class ReadOne>
[[nodiscard]] ReadResult<std::vector<T>> read_list(ByteCursor& cur, std::uint64_t count,
                                                   std::uint64_t min_bytes, ReadOne&& read_one) {
  std::vector<T> out;
  const auto status = append_list(cur, count, min_bytes, out, [&](ByteCursor& c, T& element) -> ReadStatus {
    VANTREL_TRY(element, read_one(c));
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return out;
}

// count values of a plain number or field-by-field record type, read as read_value<T> reads
// them. A fixed-size type whose count fits in the remaining bytes cannot fail and is decoded in
// one pass; otherwise the list is read element by element, so a list cut short fails in the
// element that ran out, with that element's context frames.
template <class T>
[[nodiscard]] ReadResult<std::vector<T>> read_list(ByteCursor& cur, std::uint64_t count) {
  constexpr std::size_t size = fixed_size<T>();
  static_assert(size > 0, "read_list: read_value reads only fixed-size values");
  if (count <= cur.remaining() / size) {
    std::vector<T> out(static_cast<std::size_t>(count));
    const std::uint8_t* p = cur.bytes().data() + cur.position();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = decode_fixed<T>(p + size * i);
    cur.seek(cur.position() + size * out.size());
    return out;
  }
  return read_list<T>(cur, count, size, [](ByteCursor& c) { return read_value<T>(c); });
}

// An unsigned 32-bit count, then read_list<T>. A short count is a bare short read.
template <class T>
[[nodiscard]] ReadResult<std::vector<T>> read_counted_list(ByteCursor& cur) {
  VANTREL_TRY(const std::uint32_t count, cur.read_u32());
  return read_list<T>(cur, count);
}

// A signed 32-bit count, then read_list<T>, read as the named field of the record that r reads:
// any failure gets the frame "While parsing field '<name>' in <Record>" and moves the cursor back
// to the record's start. A negative count fails with the message "negative list count <n>",
// positioned just after the count.
template <class T>
[[nodiscard]] ReadResult<std::vector<T>> read_list_field(RecordReader& r, std::string_view name) {
  ByteCursor& cur = r.cursor();
  VANTREL_TRY(const std::int32_t count, r.field(name, [&] { return cur.read_i32(); }));
  if (count < 0) return std::unexpected(r.fail(name, fmt::format("negative list count {}", count)));
  return r.field(name, [&] { return read_list<T>(cur, static_cast<std::uint64_t>(count)); });
}

// Writes every value of list as write_value writes it, without a count; stops at the first
// value that is refused.
template <class T>
[[nodiscard]] WriteResult write_list(ByteBuffer& buf, const std::vector<T>& list) {
  for (const T& v : list) {
    if (auto r = write_value(buf, v); !r) return r;
  }
  return {};
}

// An unsigned 32-bit count, then write_list; the caller has checked that the size fits.
template <class T>
[[nodiscard]] WriteResult write_counted_list(ByteBuffer& buf, const std::vector<T>& list) {
  buf.write_u32(static_cast<std::uint32_t>(list.size()));
  return write_list(buf, list);
}

// The most elements a list with a signed 32-bit count can hold.
inline constexpr std::uint64_t max_signed_count = 0x7FFFFFFF;

// A signed 32-bit count, then write_list: the list that read_list_field reads. The caller has
// checked the size against max_signed_count.
template <class T>
[[nodiscard]] WriteResult write_list_field(ByteBuffer& buf, const std::vector<T>& list) {
  buf.write_i32(static_cast<std::int32_t>(list.size()));
  return write_list(buf, list);
}

// Copies n bytes. Integer lists in records are mostly a few bytes long, where a general copy (a
// library call, or a string instruction with a long start-up) costs more than the copy: up to
// 32 bytes are moved as two overlapping fixed-size pieces.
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

// Reads count integers of type T into out (replacing its contents), all or nothing: a count
// larger than the remaining bytes hold is a short read at the list's first byte, with the cursor
// unmoved and nothing allocated.
template <class List, std::integral T = typename List::value_type>
[[nodiscard]] ReadStatus read_int_list(ByteCursor& cur, std::uint64_t count, List& out) {
  // count * sizeof(T) cannot wrap: count comes from at most a 32-bit field.
  if (count > cur.remaining() / sizeof(T)) return std::unexpected(ReadError::short_read(cur.position()));
  VANTREL_TRY(const auto bytes, cur.read_bytes(static_cast<std::size_t>(count) * sizeof(T)));
  decode_int_list(bytes.data(), static_cast<std::size_t>(count), out);
  return {};
}

// Writes the integers of values, without a count.
template <std::integral T>
void write_int_list(ByteBuffer& buf, std::span<const T> values) {
  for (const T v : values) buf.write_le(static_cast<std::make_unsigned_t<T>>(v));
}

}  // namespace vantrel::dat::detail
