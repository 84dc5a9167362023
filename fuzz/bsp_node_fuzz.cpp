// BSP trees on hostile bytes. The first byte picks the tree kind (modulo 3); the rest is the
// tree. No read past the end, no stack exhaustion on deep trees; a tree that reads writes back
// to exactly the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantrel/dat/physics.hpp"

using namespace vantrel::dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<BspTreeKind>(data[0] % 3);
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  ByteCursor cur(bytes);
  auto node = BspNode::read(cur, kind);
  if (!node) return 0;
  ByteBuffer out;
  if (!node->write(out, kind)) std::abort();
  if (out.size() != cur.position()) std::abort();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.bytes()[i] != bytes[i]) std::abort();
  }
  // Deep comparison runs on every tree (NaN planes make a tree unequal to itself, so the result
  // is not checked).
  volatile bool same = *node == *node;
  (void)same;
  return 0;
}
