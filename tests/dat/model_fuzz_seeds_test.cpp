// The seed corpora of the model, animation and motion table fuzzers are made here from the test
// builders. With VANTREL_WRITE_FUZZ_SEEDS=1 the test rewrites them; otherwise it checks that the
// committed seeds still decode, so the fuzzers start from valid records.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/test_support/fuzz_seed.hpp"
#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;

namespace {

// harness and name form the seed's place under the committed corpus, and bytes is its expected
// content.
struct Seed {
  const char* harness;
  const char* name;
  Bytes bytes;
};

// An animation frame input starts with one part-count byte, followed by the frame. decodes splits
// it the same way.
Bytes with_part_count(std::uint8_t part_count, const AnimationFrame& f) {
  ByteBuffer buf;
  buf.write_u8(part_count);
  EXPECT_TRUE(f.write(buf).has_value());
  return buf.take();
}

// The hook list holds one hook for each type from 0 to max_animation_hook_type, with type 5 built
// through short_variable_hook, and one long variable hook added at the end.
std::vector<Seed> seeds() {
  std::vector<AnimationHook> every_type;
  for (std::uint32_t t = 0; t <= max_animation_hook_type; ++t) {
    every_type.push_back(t == 5 ? short_variable_hook() : fixed_hook(t, 1));
  }
  every_type.push_back(long_variable_hook());
  Animation hooked = animation(0x03000001, 2, 3, true);
  hooked.part_frames[1].hooks = {short_variable_hook(), fixed_hook(1, 1)};
  return {
      {"setup_model_fuzz", "empty.bin", pack(setup_model(0x02000001, {}))},
      {"setup_model_fuzz", "rich1.bin", pack(rich_setup_model(0x02000002, 1))},
      {"setup_model_fuzz", "rich3.bin", pack(rich_setup_model(0x02000003, 3))},
      {"animation_frame_fuzz", "two_parts.bin", with_part_count(2, tagged_pose(2, 1.0f))},
      {"animation_frame_fuzz", "every_hook.bin", with_part_count(0, tagged_pose(0, 0.0f, every_type))},
      {"animation_frame_fuzz", "one_part_hooks.bin",
       with_part_count(1, tagged_pose(1, 2.0f, {long_variable_hook(), fixed_hook(13, -1)}))},
      {"animation_fuzz", "roots_and_hooks.bin", encode(hooked)},
      {"animation_fuzz", "plain.bin", encode(animation(0x03000002, 1, 2))},
      {"motion_table_fuzz", "sample.bin", encode(sample_motion_table())},
      {"motion_table_fuzz", "empty.bin", encode(motion_table(0x09000002, 0x3D, {}, {}))},
  };
}

// Each seed is dispatched to its harness's reader by name. Any other harness is read as an
// animation frame, which needs at least the part-count byte, so empty input is rejected.
bool decodes(const std::string& harness, const Bytes& b) {
  ByteCursor cur(b);
  if (harness == "setup_model_fuzz") return SetupModel::unpack(cur).has_value();
  if (harness == "animation_fuzz") return Animation::read(cur).has_value();
  if (harness == "motion_table_fuzz") return MotionTable::read(cur).has_value();
  if (b.empty()) return false;
  // Step past the part-count byte and pass its value to the frame reader.
  cur.seek(1);
  return AnimationFrame::read(cur, b[0]).has_value();
}

}  // namespace

TEST(ModelFuzzSeeds, CommittedSeedsDecode) {
  const char* root = std::getenv("VANTREL_SOURCE_DIR");
  // Without the source directory there are no committed seeds to compare, so the test is skipped.
  if (root == nullptr) GTEST_SKIP() << "VANTREL_SOURCE_DIR not set";
  const bool write = std::getenv("VANTREL_WRITE_FUZZ_SEEDS") != nullptr;
  for (const Seed& s : seeds()) {
    SCOPED_TRACE(std::string(s.harness) + "/" + s.name);
    ASSERT_TRUE(decodes(s.harness, s.bytes));
    // Each generated seed must be under 64 KiB.
    ASSERT_LT(s.bytes.size(), 64u * 1024);
    // The stored seed is fetched, or rewritten when the write variable is set. Whatever comes back
    // must decode as well.
    const auto stored = committed_fuzz_seed(root, s.harness, s.name, s.bytes, write);
    ASSERT_TRUE(stored) << "missing seed; run with VANTREL_WRITE_FUZZ_SEEDS=1";
    EXPECT_TRUE(decodes(s.harness, *stored));
  }
}
