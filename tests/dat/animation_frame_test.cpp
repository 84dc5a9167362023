// AnimationFrame: the part poses and hooks shared by animations and model placements; hook
// payloads and padding, refused hook types, truncations and the writer's refusals.
#include "vantrel/dat/file_type/animation_frame.hpp"

#include <gtest/gtest.h>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/short_read.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;

namespace {

// Only the part poses, with no hook count. Each pose takes 28 bytes, as the sizes counted below
// assume.
Bytes frame_bytes(std::uint32_t part_count) {
  ByteBuffer buf;
  for (std::uint32_t p = 0; p < part_count; ++p) (void)write_value(buf, frame_at(1, 2, 3));
  return buf.take();
}

// Writes the frame and expects the writer to accept it.
Bytes written(const AnimationFrame& f) {
  ByteBuffer buf;
  EXPECT_TRUE(f.write(buf).has_value());
  return buf.take();
}

}  // namespace

TEST(AnimationFrame, TwoPartsAndNoHooksTakeSixtyBytes) {
  // Two 28-byte poses plus a 4-byte hook count of zero make 60 bytes.
  const Bytes bytes = concat({frame_bytes(2), hex("00000000")});
  ASSERT_EQ(bytes.size(), 60u);
  ByteCursor cur(bytes);
  auto f = AnimationFrame::read(cur, 2).value();
  EXPECT_EQ(cur.position(), 60u);
  EXPECT_EQ(f.frames, (std::vector<Frame>{frame_at(1, 2, 3), frame_at(1, 2, 3)}));
  EXPECT_TRUE(f.hooks.empty());
}

TEST(AnimationFrame, HooksKeepPayloadAndPaddingAndWriteBack) {
  struct Case {
    const char* name;
    Bytes hook;            // type, direction, payload, padding
    std::size_t data_size;
  };
  // The payload is everything after the 8-byte type and direction. For type 5 its length depends
  // on the word: 0x1234 gives 4 bytes and 0x8000 gives 8.
  const Case cases[] = {
      {"type 1", hex("01000000 00000000  0A000000"), 4},
      {"type 5, word 0x1234", hex("05000000 01000000  01 3412 00"), 4},
      {"type 5, word 0x8000", hex("05000000 FFFFFFFF  01 0080 0700 000000"), 8},
      {"type 0", hex("00000000 00000000"), 0},
      {"type 4", hex("04000000 00000000"), 0},
      {"type 17", hex("11000000 02000000"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook, then a type 0 hook to show where the next one starts.
    const Bytes bytes = concat({frame_bytes(1), hex("02000000"), c.hook, hex("00000000 00000000")});
    ByteCursor cur(bytes);
    auto f = AnimationFrame::read(cur, 1);
    ASSERT_TRUE(f.has_value()) << f.error().to_string();
    ASSERT_EQ(f->hooks.size(), 2u);
    EXPECT_EQ(f->hooks[0].data, Bytes(c.hook.begin() + 8, c.hook.end()));
    EXPECT_EQ(f->hooks[0].data.size(), c.data_size);
    EXPECT_EQ(cur.position(), bytes.size());
    // The writer must reproduce the input exactly, padding included.
    EXPECT_EQ(written(*f), bytes);
  }
}

TEST(AnimationFrame, EveryAcceptedHookTypeRoundTrips) {
  for (std::uint32_t type = 0; type <= max_animation_hook_type; ++type) {
    SCOPED_TRACE(type);
    // Type 5 is built in its long form. Every other type takes a fixed payload.
    AnimationHook hook = type == 5 ? long_variable_hook() : fixed_hook(type, -7);
    const AnimationFrame f = tagged_pose(3, 1.0f, {hook, hook});
    const Bytes bytes = written(f);
    // Three poses of 28 bytes, the 4-byte hook count, then each hook's 8-byte header plus its
    // payload.
    EXPECT_EQ(bytes.size(), 3 * 28 + 4 + 2 * (8 + hook.data.size()));
    ByteCursor cur(bytes);
    EXPECT_EQ(AnimationFrame::read(cur, 3).value(), f);
  }
}

TEST(AnimationFrame, UnknownHookTypeFailsJustAfterTheHeader) {
  // A hook count of 2: a type 0 hook, then a hook of type 0x1B.
  const Bytes bytes = concat({frame_bytes(2), hex("02000000  00000000 00000000  1B000000 00000000")});
  ByteCursor cur(bytes);
  auto f = AnimationFrame::read(cur, 2);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind(), ReadError::Kind::Message);
  EXPECT_EQ(f.error().text(), "Unsupported AnimationHook type: 0x0000001B");
  // 56 bytes of poses, 4 of count, the first 8-byte hook and the second hook's 8-byte header give
  // 76. The error points past the refused hook's header, not at its type field.
  EXPECT_EQ(f.error().position(), 2 * 28 + 4 + 8 + 8u);
  EXPECT_TRUE(f.error().context().empty());
}

TEST(AnimationFrame, EveryPrefixIsAShortReadWithFrameContextOnlyInsideFrames) {
  const Bytes bytes = written(tagged_pose(2, 1.0f, {fixed_hook(3, 1), short_variable_hook()}));
  expect_every_prefix_short(
      bytes, [](ByteCursor& cur) { return AnimationFrame::read(cur, 2); },
      [](std::size_t n, const ReadError& e) {
        const auto frames = context_messages(e);
        // Prefixes shorter than the two 56 bytes of poses end inside a Frame. The second context
        // entry names the field being read.
        if (n < 2 * 28) {
          ASSERT_EQ(frames.size(), 2u);
          EXPECT_TRUE(frames[1] == "While parsing field 'origin' in Frame" ||
                      frames[1] == "While parsing field 'orientation' in Frame");
        } else {
          EXPECT_TRUE(frames.empty());
        }
      });
}

TEST(AnimationFrame, HugeCountsEndInAShortRead) {
  struct Case {
    std::uint32_t part_count;
    Bytes bytes;
  };
  // Either count far exceeding the bytes present must end as a short read: two billion-odd parts,
  // or a hook count of 0xFFFFFFFF.
  for (const Case& c : {Case{0xFFFFFFFF, frame_bytes(2)},
                        Case{0, hex("FFFFFFFF 00000000 00000000")}}) {
    ByteCursor cur(c.bytes);
    auto f = AnimationFrame::read(cur, c.part_count);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().kind(), ReadError::Kind::ShortRead);
  }
}

TEST(AnimationFrame, WriterRefusesHooksThatWouldNotReadBack) {
  const AnimationHook bad[] = {
      AnimationHook{27, 0, {}},
      AnimationHook{1, 0, {1, 2, 3}},                 // type 1 takes 4 bytes
      AnimationHook{5, 0, {0x01, 0x00, 0x80, 0, 0}},  // long form needs 8 bytes with padding
      AnimationHook{5, 0, {0x01}},
  };
  for (const AnimationHook& hook : bad) {
    SCOPED_TRACE(hook.hook_type);
    ByteBuffer buf;
    auto r = tagged_pose(1, 0.0f, {hook}).write(buf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
    // The writer checks the hooks before emitting anything, so a refused frame leaves the buffer
    // empty.
    EXPECT_EQ(buf.size(), 0u);
  }
}
