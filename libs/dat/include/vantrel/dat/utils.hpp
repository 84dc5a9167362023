#pragma once
// The compressed 32-bit integer: an unsigned value below 2^30 in 1, 2 or 4 bytes.
//
//   b0 0x00-0x7F  1 byte   b0
//   b0 0x80-0xBF  2 bytes  ((b0 & 0x3F) << 8) | b1                       (big-endian pair)
//   b0 0xC0-0xFF  4 bytes  ((b0 & 0x3F) << 24) | (b1 << 16) | (b2 | b3 << 8)
//                          (two high bytes, then the low 16 bits as a little-endian word)

#include <cstdint>

#include "vantrel/dat/byte_cursor.hpp"

namespace vantrel::dat {

inline constexpr std::uint32_t compressed_u32_limit = 0x40000000;

// Reads any of the three forms (a long form of a small value decodes to that value). A stream
// that ends inside the value is a short read; the position stays after the last byte read.
[[nodiscard]] ReadResult<std::uint32_t> read_compressed_u32(ByteCursor& cur);

// Writes the shortest form. Values of 2^30 or more are refused with the message
// "u32 value too large for compressed format (>30 bits)" at the buffer's position, writing
// nothing.
[[nodiscard]] WriteResult write_compressed_u32(ByteBuffer& buf, std::uint32_t value);

}  // namespace vantrel::dat
