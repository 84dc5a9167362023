/*
 * Builds SetupModel, Animation and MotionTable values in code and turns them into record bytes
 * with the library's writers, throwing std::invalid_argument when a writer refuses. Poses are
 * tagged so frames can be told apart: part p's frame sits at x = tag, y = p. serve inserts a
 * record into an InMemorySource under its own id, and CountingSource logs each requested file id
 * before passing the request on.
 */
#include "vantrel/test_support/model_builder.hpp"

#include <stdexcept>

namespace vantrel::test {

using namespace dat;

// The orientation is always {1, 0, 0, 0}; only the position varies.
Frame frame_at(float x, float y, float z) { return Frame{{x, y, z}, {1, 0, 0, 0}}; }

// Example: part_count 2 with tag 3 gives frames at (3, 0, 0) and (3, 1, 0).
AnimationFrame tagged_pose(std::uint32_t part_count, float tag, std::vector<AnimationHook> hooks) {
  AnimationFrame f;
  for (std::uint32_t p = 0; p < part_count; ++p) {
    f.frames.push_back(frame_at(tag, static_cast<float>(p), 0));
  }
  f.hooks = std::move(hooks);
  return f;
}

// The type indexes the size table and the payload is that many copies of fill, e.g. type 3 gives
// 28 bytes. Types past the table throw, as does 5, whose payloads come from the two variable-hook
// functions below.
AnimationHook fixed_hook(std::uint32_t type, std::int32_t direction, std::uint8_t fill) {
  // Payload sizes of the fixed types; all are multiples of 4, so no padding.
  static constexpr std::uint8_t sizes[] = {0,  4, 4, 28, 0, 0,  4,  16, 12, 16, 12, 16, 8, 40,
                                           4,  4, 4, 0,  4, 8, 12, 16, 12, 8,  12, 4,  40};
  if (type >= std::size(sizes) || type == 5) throw std::invalid_argument("fixed_hook: bad type");
  return AnimationHook{type, direction, Bytes(sizes[type], fill)};
}

// Both type-5 hooks carry fixed payloads, 4 and 8 bytes, with directions 1 and -1.
AnimationHook short_variable_hook() { return AnimationHook{5, 1, {0x01, 0x34, 0x12, 0x00}}; }

AnimationHook long_variable_hook() {
  return AnimationHook{5, -1, {0x01, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00, 0x00}};
}

SetupModel setup_model(std::uint32_t id, std::vector<std::uint32_t> parts) {
  SetupModel m;
  m.id = id;
  m.parts = std::move(parts);
  return m;
}

// Parts are 0x01000100 + p; each part's parent is the previous part and part 0 gets 0xFFFFFFFF.
// Example: part_count 3 gives parents {0xFFFFFFFF, 0, 1} and y scales 1, 2, 3.
SetupModel rich_setup_model(std::uint32_t id, std::uint32_t part_count) {
  std::vector<std::uint32_t> parts;
  for (std::uint32_t p = 0; p < part_count; ++p) parts.push_back(0x01000100 + p);
  SetupModel m = setup_model(id, std::move(parts));
  m.flags = 0x103;  // parent indices, scales, and a bit carried through
  for (std::uint32_t p = 0; p < part_count; ++p) {
    m.parent_indices.push_back(p == 0 ? 0xFFFFFFFF : p - 1);
    m.default_scales.push_back({1.0f, 1.0f + static_cast<float>(p), 0.5f});
  }
  // Location and light keys include negative values and are inserted out of order.
  m.first_locations[-2] = LocationType{7, frame_at(1, 2, 3)};
  m.first_locations[5] = LocationType{-1, frame_at(4, 5, 6)};
  m.second_locations[0] = LocationType{0, frame_at(0, 0, 1)};
  m.placement_frames[0].anim_frame = tagged_pose(part_count, 0.0f);
  // Placement frame 1 carries five hooks mixing fixed and variable payloads, including a type-0
  // hook with an empty payload.
  m.placement_frames[1].anim_frame = tagged_pose(
      part_count, 1.0f,
      {fixed_hook(1, 1), short_variable_hook(), long_variable_hook(), fixed_hook(13, -1),
       fixed_hook(0, 0)});
  m.cyl_spheres = {CylSphere{{0, 0, 1}, 0.5f, 2.0f}, CylSphere{{1, 0, 0}, 0.25f, 1.0f}};
  m.spheres = {Sphere{{0, 0, 1}, 1.5f}};
  m.extra_values = {0x3F800000, 0xFFFFFFFF, 0, 42};
  m.extra_sphere_1 = Sphere{{0, 0, 0.5f}, 1.0f};
  m.extra_sphere_2 = Sphere{{0, 0, 0.75f}, 2.0f};
  m.lights[3] = LightInfo{frame_at(1, 2, 3), 0xFFFFFFFF, 1.5f, 10.0f, 0.0f};
  m.lights[1] = LightInfo{frame_at(-1, 0, 5), 0xFFFF0000, 0.8f, 5.0f, 0.5f};
  m.lights[-4] = LightInfo{frame_at(0, 0, 0), 0x00808080, 1.0f, 1.0f, 1.0f};
  m.default_animation = 0x03000001;
  m.default_extra_1 = 0x0A000001;
  m.default_motion_table = 0x09000001;
  m.default_extra_2 = 0x0B000001;
  m.default_extra_3 = 0x0C000001;
  return m;
}

Bytes pack(const SetupModel& model) {
  ByteBuffer buf;
  if (!model.pack(buf)) throw std::invalid_argument("pack: model refused");
  return buf.take();
}

// Frame i is tagged i; root frames exist only when root_frames is set, one per frame. Example: 2
// parts and 4 frames give 4 poses of 2 frames each.
Animation animation(std::uint32_t id, std::uint32_t part_count, std::uint32_t num_frames,
                    bool root_frames) {
  Animation a;
  a.id = id;
  a.part_count = part_count;
  a.num_frames = num_frames;
  a.has_root_frames = root_frames;
  for (std::uint32_t i = 0; i < num_frames; ++i) {
    const auto tag = static_cast<float>(i);
    a.part_frames.push_back(tagged_pose(part_count, tag));
    if (root_frames) a.root_frames.push_back(frame_at(tag, 0, 0));
  }
  return a;
}

Bytes encode(const Animation& animation) {
  ByteBuffer buf;
  if (!animation.write(buf)) throw std::invalid_argument("encode: animation refused");
  return buf.take();
}

AnimRange anim_range(std::uint32_t did, std::int32_t start, std::int32_t end, float framerate) {
  return AnimRange{did, start, end, framerate};
}

MotionData motion_data(std::vector<AnimRange> anims) {
  MotionData d;
  d.anims = std::move(anims);
  return d;
}

MotionTable motion_table(std::uint32_t id, std::uint32_t default_stance,
                         std::map<std::uint32_t, std::uint32_t> stance_defaults,
                         MotionDataMap cycles) {
  MotionTable t;
  t.id = id;
  t.default_stance = default_stance;
  t.stance_defaults = std::move(stance_defaults);
  t.cycles = std::move(cycles);
  return t;
}

// Both stances default to the same motion. The 0x3D cycle sets a header byte, flags and both
// vectors; the aux map holds a cycle with no animations, and the nested maps hold one entry under
// 0x3D0000 and none under 0x3C0000.
MotionTable sample_motion_table() {
  MotionData with_vectors = motion_data({anim_range(0x03000001, 0, 9, 30.0f), anim_range(0x03000002)});
  with_vectors.header_byte = 0x42;
  with_vectors.flags = 0x03;
  with_vectors.first_vector = Vector3{1, 2, 3};
  with_vectors.second_vector = Vector3{4, 5, 6};
  MotionTable t = motion_table(0x09000001, 0x3D, {{0x3D, 0x41000003}, {0x3C, 0x41000003}},
                               {{cycle_key(0x3D, 3), with_vectors},
                                {cycle_key(0x3C, 3), motion_data({anim_range(0x03000003)})}});
  t.aux_map[0x10] = motion_data({});
  t.nested_maps[0x3D0000] = {{5, motion_data({anim_range(0x03000004)})}};
  t.nested_maps[0x3C0000] = {};
  return t;
}

Bytes encode(const MotionTable& table) {
  ByteBuffer buf;
  if (!table.write(buf)) throw std::invalid_argument("encode: motion table refused");
  return buf.take();
}

void serve(InMemorySource& source, const SetupModel& model) { source.insert(model.id, pack(model)); }
void serve(InMemorySource& source, const Animation& animation) {
  source.insert(animation.id, encode(animation));
}
void serve(InMemorySource& source, const MotionTable& table) { source.insert(table.id, encode(table)); }

// The id is logged before forwarding, so repeats and failed lookups are counted too.
std::expected<Bytes, DatError> CountingSource::get_file_by_key(const FileKey& key) const {
  requested_.push_back(key.file_id);
  return inner_.get_file_by_key(key);
}

}  // namespace vantrel::test
