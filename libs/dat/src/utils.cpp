/*
 * Encodes and decodes unsigned 32-bit values in one, two or four bytes, with the first byte's top
 * two bits choosing the length.
 */
#include "vantrel/dat/utils.hpp"

namespace vantrel::dat {

ReadResult<std::uint32_t> read_compressed_u32(ByteCursor& cur) {
  VANTREL_TRY(const std::uint32_t b0, cur.read_u8());
  if (b0 < 0x80) return b0;
  VANTREL_TRY(const std::uint32_t b1, cur.read_u8());
  // Two-byte form: 0x81 then 0x23 decodes to 0x123.
  if ((b0 & 0x40) == 0) return ((b0 & 0x3F) << 8) | b1;
  VANTREL_TRY(const std::uint32_t low, cur.read_u16());
  return ((b0 & 0x3F) << 24) | (b1 << 16) | low;
}

WriteResult write_compressed_u32(ByteBuffer& buf, std::uint32_t value) {
  if (value >= compressed_u32_limit) {
    return std::unexpected(ReadError::message(
        buf.position(), "u32 value too large for compressed format (>30 bits)"));
  }
  if (value < 0x80) {
    buf.write_u8(static_cast<std::uint8_t>(value));
  } else if (value < 0x4000) {
    buf.write_u8(static_cast<std::uint8_t>((value >> 8) | 0x80));
    buf.write_u8(static_cast<std::uint8_t>(value & 0xFF));
  } else {
    // For 0x4000 this writes 0xC0 and 0x00, then 0x4000 as a u16, which the reader's four-byte
    // branch rebuilds.
    buf.write_u8(static_cast<std::uint8_t>((value >> 24) | 0xC0));
    buf.write_u8(static_cast<std::uint8_t>((value >> 16) & 0xFF));
    buf.write_u16(static_cast<std::uint16_t>(value & 0xFFFF));
  }
  return {};
}

}  // namespace vantrel::dat
