// SetupModel on hostile bytes: no read past the end, no allocation beyond the input, and every
// model that reads back packs to a canonical form that is a fixed point of unpack and pack.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantrel/dat/file_type/setup_model.hpp"

using namespace vantrel::dat;

namespace {

std::array<std::size_t, 256> histogram(std::span<const std::uint8_t> bytes) {
  std::array<std::size_t, 256> h{};
  for (const std::uint8_t b : bytes) ++h[b];
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ByteCursor cur(bytes);
  auto model = SetupModel::unpack(cur);
  if (!model) return 0;
  const std::size_t consumed = cur.position();

  ByteBuffer out;
  if (!model->pack(out)) std::abort();  // whatever was read can be written
  // Duplicate keys collapse, so the canonical form is never longer than what was read.
  if (out.size() > consumed) std::abort();
  if (out.size() == consumed) {
    // Same length: the same entries, at most in another (sorted) order.
    if (histogram(out.bytes()) != histogram(bytes.first(consumed))) std::abort();
  }

  ByteCursor again(out.bytes());
  auto back = SetupModel::unpack(again);
  if (!back || again.position() != out.size()) std::abort();
  ByteBuffer out2;
  if (!back->pack(out2) || out2.bytes() != out.bytes()) std::abort();
  return 0;
}
