#pragma once
// The counted lists of the palette and surface-texture records: a signed 32-bit count, then that
// many little-endian 32-bit words.

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vantrel/dat/record.hpp"

namespace vantrel::dat::detail {

// Reads the list as the named field of the record being read by r. A negative count is refused as
// a failure of that field before anything is reserved; storage is reserved only for what the
// remaining bytes can hold, so a count beyond the data ends in a short read at the first missing
// word.
[[nodiscard]] inline ReadResult<std::vector<std::uint32_t>> read_u32_list(RecordReader& r,
                                                                          std::string_view name) {
  ByteCursor& cur = r.cursor();
  VANTREL_TRY(const std::int32_t count, r.field(name, [&] { return cur.read_i32(); }));
  if (count < 0) return std::unexpected(r.fail(name, fmt::format("negative list count {}", count)));
  return r.field(name, [&]() -> ReadResult<std::vector<std::uint32_t>> {
    std::vector<std::uint32_t> items;
    reserve_bounded(items, static_cast<std::uint64_t>(count), cur, sizeof(std::uint32_t));
    for (std::int32_t i = 0; i < count; ++i) {
      VANTREL_TRY(const std::uint32_t word, cur.read_u32());
      items.push_back(word);
    }
    return items;
  });
}

}  // namespace vantrel::dat::detail
