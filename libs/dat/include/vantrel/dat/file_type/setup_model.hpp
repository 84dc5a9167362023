#pragma once
// The multi-part model record (its placements are AnimationFrames, declared in
// animation_frame.hpp).
//
// SetupModel, in record order (little-endian, no alignment):
//   u32 id, u32 flags, u32 N, N x u32 part DIDs,
//   [N x u32 parent indices   when flags & 0x01]
//   [N x Vector3 scales       when flags & 0x02]
//   u32 count + count x (i32 key, LocationType)       first_locations
//   u32 count + count x (i32 key, LocationType)       second_locations
//   i32 count + count x (i32 id, AnimationFrame(N))   placement_frames
//   u32 count + count x CylSphere, u32 count + count x Sphere,
//   4 x u32 extra_values, 2 x Sphere,
//   u32 count + count x (i32 key, LightInfo)          lights
//   5 x u32 default DIDs (0 = absent)

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/file_type/animation_frame.hpp"
#include "vantrel/dat/graphics.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

// A named attachment point: a part and its placement. 32 bytes.
struct LocationType {
  std::int32_t part_id = 0;
  Frame frame;
  friend bool operator==(const LocationType&, const LocationType&) = default;
};

// A collision cylinder. 20 bytes.
struct CylSphere {
  Vector3 origin;
  float radius = 0.0f;
  float height = 0.0f;
  friend bool operator==(const CylSphere&, const CylSphere&) = default;
};

// A light source attached to the model; color is 0xAARRGGBB. 44 bytes.
struct LightInfo {
  Frame viewer_space_location;
  std::uint32_t color = 0;
  float intensity = 0.0f;
  float falloff = 0.0f;
  float cone_angle = 0.0f;
  friend bool operator==(const LightInfo&, const LightInfo&) = default;
};

// One placement of the whole model: one Frame per part, plus hooks.
struct PlacementType {
  AnimationFrame anim_frame;
  friend bool operator==(const PlacementType&, const PlacementType&) = default;
};

template <>
struct RecordLayout<LocationType> {
  static constexpr std::string_view name = "LocationType";
  static constexpr std::tuple fields{field("part_id", &LocationType::part_id),
                                     field("frame", &LocationType::frame)};
  static constexpr std::source_location location = std::source_location::current();
};

template <>
struct RecordLayout<CylSphere> {
  static constexpr std::string_view name = "CylSphere";
  static constexpr std::tuple fields{field("origin", &CylSphere::origin),
                                     field("radius", &CylSphere::radius),
                                     field("height", &CylSphere::height)};
  static constexpr std::source_location location = std::source_location::current();
};

template <>
struct RecordLayout<LightInfo> {
  static constexpr std::string_view name = "LightInfo";
  static constexpr std::tuple fields{
      field("viewer_space_location", &LightInfo::viewer_space_location),
      field("color", &LightInfo::color), field("intensity", &LightInfo::intensity),
      field("falloff", &LightInfo::falloff), field("cone_angle", &LightInfo::cone_angle)};
  static constexpr std::source_location location = std::source_location::current();
};

// The multi-part model record (DIDs with top byte 0x02).
struct SetupModel {
  static constexpr std::uint32_t has_parent_indices = 0x01;
  static constexpr std::uint32_t has_default_scales = 0x02;

  std::uint32_t id = 0;
  std::uint32_t flags = 0;               // bits other than 0x01 and 0x02 are carried through
  std::vector<std::uint32_t> parts;      // one GfxObj DID per part, in part order
  std::vector<std::uint32_t> parent_indices;  // one per part when flags & 0x01, else empty
  std::vector<Vector3> default_scales;        // one per part when flags & 0x02, else empty
  std::map<std::int32_t, LocationType> first_locations;
  std::map<std::int32_t, LocationType> second_locations;
  std::map<std::int32_t, PlacementType> placement_frames;
  std::vector<CylSphere> cyl_spheres;
  std::vector<Sphere> spheres;
  std::array<std::uint32_t, 4> extra_values{};  // raw 32-bit patterns
  Sphere extra_sphere_1;
  Sphere extra_sphere_2;
  std::map<std::int32_t, LightInfo> lights;
  std::optional<std::uint32_t> default_animation;
  std::optional<std::uint32_t> default_extra_1;
  std::optional<std::uint32_t> default_motion_table;
  std::optional<std::uint32_t> default_extra_2;
  std::optional<std::uint32_t> default_extra_3;

  friend bool operator==(const SetupModel&, const SetupModel&) = default;

  // Reads one record from the cursor's position; bytes after it are left unread. A stream that
  // ends early is a short read carrying the context frames of the nested value that was cut
  // ("While parsing field 'cone_angle' in LightInfo", ...); a negative placement count fails
  // with "SetupModel 0x{:08X} declared negative placement count {}" just after the count; an
  // unknown hook type in a placement frame fails as AnimationFrame::read does. A repeated map
  // key replaces the earlier entry. Counts never reserve more than the remaining bytes hold.
  [[nodiscard]] static ReadResult<SetupModel> unpack(ByteCursor& cur);

  // Appends the record: map entries in ascending signed key order, absent default DIDs as 0, so
  // equal models pack to identical bytes. Refuses, writing nothing, a model that would not read
  // back as itself: parent_indices or default_scales whose length is not the part count (when
  // their flag bit is set) or not 0 (when it is clear), a placement frame without exactly one
  // Frame per part, more than 2^31-1 placements, or a hook that AnimationFrame::write refuses.
  [[nodiscard]] WriteResult pack(ByteBuffer& buf) const;
};

}  // namespace vantrel::dat
