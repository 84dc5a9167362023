/*
 * Turns readable hex text into bytes for tests, and copies the front of a byte span. hex reads
 * digits in pairs, high digit first, and skips separators between any two digits.
 */
#include "vantrel/test_support/bytes.hpp"

#include <stdexcept>

namespace vantrel::test {

namespace {
// Returns 0..15 for a hex digit of either case and -1 for anything else, so hex can tell
// separators from bad characters.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Example: "0a 1B" gives {0x0A, 0x1B}; "0 a" also gives {0x0A}, because a pending high digit
// survives skipped separators.
Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    const int v = nibble(c);
    if (v < 0) {
      if (c == ' ' || c == ',' || c == '\n' || c == '\t') continue;
      throw std::invalid_argument("hex: bad character");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A pending high digit means an odd count of digits, which throws instead of being dropped.
  if (high >= 0) throw std::invalid_argument("hex: odd number of digits");
  return out;
}

// Copies the first n bytes of b into a new buffer; n must not exceed b.size().
Bytes prefix(std::span<const std::uint8_t> b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

}  // namespace vantrel::test
