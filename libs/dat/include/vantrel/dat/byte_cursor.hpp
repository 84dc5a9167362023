#pragma once
// A bounded little-endian reader over a record's bytes, and the growable buffer that writers
// append to. Every read compares the request with the bytes that remain before touching memory,
// so no read ever reaches past the end; a short stream yields ReadError::short_read and leaves the
// position where the failing read began.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "vantrel/dat/error.hpp"

namespace vantrel::dat {

namespace detail {

// The little-endian integer at p, which may be unaligned. On a little-endian host this is one
// plain load; elsewhere the bytes are assembled by shifts.
template <std::unsigned_integral T>
[[gnu::always_inline]] inline T load_le(const std::uint8_t* p) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  } else {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = T(v | T(T(p[i]) << (8 * i)));
    return v;
  }
}

}  // namespace detail

class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] std::size_t position() const noexcept { return pos_; }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  // Moves to an absolute position; positions beyond the end are clamped to the end.
  void seek(std::size_t pos) noexcept { pos_ = pos < bytes_.size() ? pos : bytes_.size(); }

  template <std::unsigned_integral T>
  [[nodiscard]] ReadResult<T> read_le() noexcept {
    if (remaining() < sizeof(T)) return std::unexpected(ReadError::short_read(pos_));
    const T v = detail::load_le<T>(bytes_.data() + pos_);  // no alignment assumed
    pos_ += sizeof(T);
    return v;
  }

  [[nodiscard]] ReadResult<std::uint8_t> read_u8() noexcept { return read_le<std::uint8_t>(); }
  [[nodiscard]] ReadResult<std::uint16_t> read_u16() noexcept { return read_le<std::uint16_t>(); }
  [[nodiscard]] ReadResult<std::uint32_t> read_u32() noexcept { return read_le<std::uint32_t>(); }
  [[nodiscard]] ReadResult<std::uint64_t> read_u64() noexcept { return read_le<std::uint64_t>(); }
  [[nodiscard]] ReadResult<std::int8_t> read_i8() noexcept { return signed_of(read_u8()); }
  [[nodiscard]] ReadResult<std::int16_t> read_i16() noexcept { return signed_of(read_u16()); }
  [[nodiscard]] ReadResult<std::int32_t> read_i32() noexcept { return signed_of(read_u32()); }
  [[nodiscard]] ReadResult<float> read_f32() noexcept {
    auto bits = read_u32();
    if (!bits) return std::unexpected(std::move(bits).error());
    return std::bit_cast<float>(*bits);
  }

  // The next n bytes as a view into the input (valid while the input lives).
  [[nodiscard]] ReadResult<std::span<const std::uint8_t>> read_bytes(std::size_t n) noexcept {
    if (remaining() < n) return std::unexpected(ReadError::short_read(pos_));
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // Skips n bytes, failing (without moving) when fewer remain.
  [[nodiscard]] ReadStatus skip(std::size_t n) noexcept {
    if (remaining() < n) return std::unexpected(ReadError::short_read(pos_));
    pos_ += n;
    return {};
  }

 private:
  template <class U>
  static ReadResult<std::make_signed_t<U>> signed_of(ReadResult<U> r) noexcept {
    if (!r) return std::unexpected(std::move(r).error());
    return static_cast<std::make_signed_t<U>>(*r);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Growable output with a position. Writing at a position beyond the end first fills the gap with
// zero bytes; writing inside the buffer overwrites.
class ByteBuffer {
 public:
  [[nodiscard]] std::size_t position() const noexcept { return pos_; }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  void seek(std::size_t pos) noexcept { pos_ = pos; }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::vector<std::uint8_t> take() noexcept {
    pos_ = 0;
    return std::move(bytes_);
  }
  void reserve(std::size_t n) { bytes_.reserve(n); }

  void write_bytes(std::span<const std::uint8_t> data);

  template <std::unsigned_integral T>
  void write_le(T v) {
    std::uint8_t tmp[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) tmp[i] = static_cast<std::uint8_t>(v >> (8 * i));
    write_bytes(tmp);
  }
  void write_u8(std::uint8_t v) { write_le(v); }
  void write_u16(std::uint16_t v) { write_le(v); }
  void write_u32(std::uint32_t v) { write_le(v); }
  void write_u64(std::uint64_t v) { write_le(v); }
  void write_i8(std::int8_t v) { write_le(static_cast<std::uint8_t>(v)); }
  void write_i16(std::int16_t v) { write_le(static_cast<std::uint16_t>(v)); }
  void write_i32(std::int32_t v) { write_le(static_cast<std::uint32_t>(v)); }
  void write_f32(float v) { write_le(std::bit_cast<std::uint32_t>(v)); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace vantrel::dat
