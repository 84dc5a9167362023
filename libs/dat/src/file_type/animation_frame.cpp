/*
 * Reads and writes one AnimationFrame: part_count Frames, a u32 hook count, then the hooks. Each
 * hook is a u32 type, an i32 direction and a payload. The payload's length comes from a per-type
 * table and is padded to a multiple of 4. Type 5 is sized by peeking at its first word. Since
 * write copies each hook's stored data as is, check_hooks first recomputes the length the reader
 * would take from that data and refuses any mismatch.
 */
#include "vantrel/dat/file_type/animation_frame.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>

#include "../counted_list.hpp"
#include "animation_hooks.hpp"

namespace vantrel::dat {

namespace {

// Payload bytes of each hook type before padding; type 5 is variable (3 or 5) and read apart.
constexpr std::array<std::uint8_t, max_animation_hook_type + 1> hook_payload_size = {
    0, 4, 4, 28, 0, 0, 4, 16, 12, 16, 12, 16, 8, 40, 4, 4, 4, 0, 4, 8, 12, 16, 12, 8, 12, 4, 40};

constexpr std::uint32_t variable_hook_type = 5;
constexpr std::size_t hook_header_size = 8;

// Rounds up to a multiple of 4: a payload of 3 gets 1 pad byte, 5 gets 3, and 4 gets 0.
constexpr std::size_t padding_after(std::size_t payload) { return (4 - payload % 4) % 4; }

// Type 5: one byte, a u16 word, and a second u16 word when the first has bit 0x8000.
constexpr std::size_t variable_payload_size(std::uint16_t first_word) {
  // A first word of 0x8001 gives 5 + 3 padding = 8 data bytes; 0x0001 gives 3 + 1 = 4.
  return (first_word & 0x8000u) != 0 ? 5 : 3;
}

ReadResult<AnimationHook> read_hook(ByteCursor& cur) {
  AnimationHook hook;
  VANTREL_TRY(hook.hook_type, cur.read_u32());
  VANTREL_TRY(hook.direction, cur.read_i32());
  // Checked before the table is indexed, which keeps the index in range.
  if (hook.hook_type > max_animation_hook_type) {
    return std::unexpected(ReadError::message(
        cur.position(), fmt::format("Unsupported AnimationHook type: 0x{:08X}", hook.hook_type)));
  }
  const std::size_t payload_start = cur.position();
  std::size_t payload = hook_payload_size[hook.hook_type];
  // Peeks at the word, then seeks back so the data holds the whole payload from its first byte.
  if (hook.hook_type == variable_hook_type) {
    if (auto r = cur.skip(1); !r) return std::unexpected(std::move(r).error());
    VANTREL_TRY(const std::uint16_t word, cur.read_u16());
    payload = variable_payload_size(word);
    cur.seek(payload_start);
  }
  VANTREL_TRY(const auto bytes, cur.read_bytes(payload + padding_after(payload)));
  // The padding is kept in data, so write reproduces it byte for byte.
  hook.data.assign(bytes.begin(), bytes.end());
  return hook;
}

// The number of data bytes the reader takes for this hook, given its stored data; nullopt for
// a type the reader refuses or type 5 data too short to hold its first word.
std::optional<std::size_t> expected_hook_data_size(const AnimationHook& hook) {
  if (hook.hook_type > max_animation_hook_type) return std::nullopt;
  std::size_t payload = hook_payload_size[hook.hook_type];
  if (hook.hook_type == variable_hook_type) {
    if (hook.data.size() < 3) return std::nullopt;
    // Builds the word from data bytes 1 and 2, low byte first, the same bytes read_hook's peek
    // reads.
    payload = variable_payload_size(static_cast<std::uint16_t>(hook.data[1] | hook.data[2] << 8));
  }
  return payload + padding_after(payload);
}

}  // namespace

namespace detail {

WriteResult check_hooks(const AnimationFrame& frame, const ByteBuffer& buf) {
  for (const AnimationHook& hook : frame.hooks) {
    const auto want = expected_hook_data_size(hook);
    if (!want || *want != hook.data.size()) {
      return std::unexpected(ReadError::message(
          buf.position(), fmt::format("AnimationHook of type {} cannot be written with {} data bytes",
                                      hook.hook_type, hook.data.size())));
    }
  }
  // Needed because write stores the count as a u32 cast.
  if (frame.hooks.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ReadError::message(buf.position(), "too many AnimationHooks"));
  }
  return {};
}

}  // namespace detail

ReadResult<AnimationFrame> AnimationFrame::read(ByteCursor& cur, std::uint32_t part_count) {
  AnimationFrame out;
  VANTREL_TRY(out.frames, detail::read_list<Frame>(cur, part_count));
  VANTREL_TRY(const std::uint32_t hook_count, cur.read_u32());
  // hook_header_size is the least space one hook takes (type and direction) and is passed as the
  // per-element minimum.
  VANTREL_TRY(out.hooks, detail::read_list<AnimationHook>(cur, hook_count, hook_header_size, read_hook));
  return out;
}

WriteResult AnimationFrame::write(ByteBuffer& buf) const {
  // The check runs before anything is written, so a refused frame leaves buf untouched.
  if (auto r = detail::check_hooks(*this, buf); !r) return r;
  if (auto r = detail::write_list(buf, frames); !r) return r;
  buf.write_u32(static_cast<std::uint32_t>(hooks.size()));
  for (const AnimationHook& hook : hooks) {
    buf.write_u32(hook.hook_type);
    buf.write_i32(hook.direction);
    buf.write_bytes(hook.data);
  }
  return {};
}

}  // namespace vantrel::dat
