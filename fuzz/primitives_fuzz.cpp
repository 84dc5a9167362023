// Compressed integers and the value types on hostile bytes: no read past the end, and whatever
// reads back writes out to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantrel/dat/graphics.hpp"
#include "vantrel/dat/utils.hpp"

using namespace vantrel::dat;

namespace {

template <class T>
void round_trip(std::span<const std::uint8_t> bytes) {
  ByteCursor cur(bytes);
  auto v = read_record<T>(cur);
  if (!v) {
    if (cur.position() != 0) std::abort();  // a failed record rewinds to its start
    return;
  }
  ByteBuffer out;
  if (!write_record(out, *v)) std::abort();
  if (out.size() != cur.position()) std::abort();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.bytes()[i] != bytes[i]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ByteCursor cur(bytes);
  while (cur.remaining() > 0) {
    auto v = read_compressed_u32(cur);
    if (!v) break;
    if (*v >= compressed_u32_limit) std::abort();
  }
  round_trip<Frame>(bytes);
  round_trip<Plane>(bytes);
  round_trip<Sphere>(bytes);
  return 0;
}
