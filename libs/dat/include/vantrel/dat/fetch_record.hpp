#pragma once
// One typed way to get a record: fetch its bytes under "eor/portal" and decode them from byte 0
// with the record's own reader.
//
//   auto mesh = dat::fetch_record<dat::GfxObj>(source, 0x01000001);
//   if (!mesh) return ...;  // mesh.error(): the source's DatError, or BinRead for a decode error

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::dat {

// A record kind read from a whole record's bytes by a static T::unpack(cursor) or T::read(cursor)
// (unpack when it has both), returning ReadResult<T> or std::expected<T, DatError>.
template <class T>
concept WholeRecord = requires(ByteCursor& cur) { T::unpack(cur); } ||
                      requires(ByteCursor& cur) { T::read(cur); };

// Decodes a T from bytes, starting at byte 0; bytes after the record are ignored. A reader's
// ReadError becomes DatError::BinRead carrying it unchanged (kind, position, context frames); a
// reader that already reports a DatError (Texture) passes it through.
template <WholeRecord T>
[[nodiscard]] std::expected<T, DatError> decode_record(std::span<const std::uint8_t> bytes) {
  ByteCursor cur(bytes);
  auto record = [&] {
    if constexpr (requires { T::unpack(cur); }) {
      return T::unpack(cur);
    } else {
      return T::read(cur);
    }
  }();
  if (!record) return std::unexpected(DatError(std::move(record).error()));
  return *std::move(record);
}

// Fetches record did under "eor/portal" (one request to the source) and decodes it as
// decode_record does. A source error (NotFound for a missing record, ...) is returned unchanged
// and nothing is decoded. The record's bytes are released before returning.
template <WholeRecord T>
[[nodiscard]] std::expected<T, DatError> fetch_record(const ResourceSource& source, std::uint32_t did) {
  const auto bytes = fetch_portal(source, did);
  if (!bytes) return std::unexpected(bytes.error());
  return decode_record<T>(*bytes);
}

}  // namespace vantrel::dat
