#pragma once
// Fetching one record under "eor/portal" and decoding it from byte 0, for operations that treat
// any failure (source error, missing record, decode error) as an absent record.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::web::detail {

// decode(ByteCursor&) -> ReadResult<T>. The bytes are dropped before returning.
template <class Decode>
[[nodiscard]] auto fetch_decoded(const dat::ResourceSource& source, std::uint32_t did,
                                 Decode&& decode)
    -> std::optional<typename std::invoke_result_t<Decode, dat::ByteCursor&>::value_type> {
  auto bytes = dat::fetch_portal(source, did);
  if (!bytes) return std::nullopt;
  dat::ByteCursor cur(*bytes);
  auto record = decode(cur);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace vantrel::web::detail
