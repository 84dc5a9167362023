#pragma once
// Byte helpers for tests: hex literals and fresh copies, so that AddressSanitizer sees a read one
// byte past a prefix.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::test {

using dat::Bytes;

// "7F 80 80" -> {0x7F, 0x80, 0x80}; spaces, commas and line breaks are ignored.
[[nodiscard]] Bytes hex(std::string_view text);

// The first n bytes of b, copied to a vector of exactly n bytes.
[[nodiscard]] Bytes prefix(std::span<const std::uint8_t> b, std::size_t n);

[[nodiscard]] inline Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The messages of a read error's context frames, innermost first.
[[nodiscard]] inline std::vector<std::string> frame_messages(const dat::ReadError& e) {
  std::vector<std::string> out;
  for (const auto& f : e.context()) out.push_back(f.message);
  return out;
}

}  // namespace vantrel::test
