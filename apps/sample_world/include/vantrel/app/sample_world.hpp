#pragma once
// The built-in sample world: records made by the project's own code (meshes, multi-part models
// with an idle pose and a walking cycle, surfaces, textures in every supported pixel format,
// palettes) served from memory, plus a decoded landblock that places the models. It is what the
// tools run on when no --source folder is given.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/app/world.hpp"
#include "vantrel/dat/landblock.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::app {

// The DIDs of the sample world. Every record lives in the 0x..00A0xx range of its type, clear of
// the surfaces that the built-in override table names.
namespace sample {

// Models. The setups carry placement frame 0 (their rest pose); the meshes stand alone.
inline constexpr std::uint32_t figure = 0x0200A001;    // 11 parts, idle and walk cycles
inline constexpr std::uint32_t building = 0x0200A002;  // walls, roof, door
inline constexpr std::uint32_t tree = 0x0200A003;      // trunk, foliage cards
inline constexpr std::uint32_t lamp = 0x0200A004;      // post, lantern; two lights
inline constexpr std::uint32_t crate = 0x0100A020;     // a single mesh
inline constexpr std::uint32_t rock = 0x0100A021;      // a single mesh, snow on top
inline constexpr std::uint32_t pond = 0x0100A022;      // a single mesh: water, sand, dirt

// The figure's parts, in part order (index = position in the setup's part list).
inline constexpr std::uint32_t figure_part_count = 11;
// pelvis, torso, head, upper arm L, lower arm L, upper arm R, lower arm R, upper leg L,
// lower leg L, upper leg R, lower leg R.

// Motion: the figure's table has one stance whose default command is idle.
inline constexpr std::uint32_t motion_table = 0x0900A001;
inline constexpr std::uint32_t stance = 0x3D;
inline constexpr std::uint32_t idle_command = 0x41000003;  // cycle key 0x003D0003
inline constexpr std::uint32_t walk_command = 0x45000005;  // cycle key 0x003D0005
inline constexpr std::uint32_t idle_animation = 0x0300A001;
inline constexpr std::uint32_t walk_animation = 0x0300A002;
inline constexpr std::uint32_t idle_frames = 30;
inline constexpr std::uint32_t walk_frames = 32;  // two steps, at 30 frames per second
inline constexpr float framerate = 30.0f;
// Walk hooks: type 1 (footstep sound, payload the u32 sound id) at the foot contact frames,
// left foot on frame 8 and right foot on frame 24; type 5 (short form) on frame 0.
inline constexpr std::uint32_t left_contact_frame = 8;
inline constexpr std::uint32_t right_contact_frame = 24;
inline constexpr std::uint32_t footstep_sound_left = 0x0A00A001;
inline constexpr std::uint32_t footstep_sound_right = 0x0A00A002;

// Recolouring the figure's cloth (a P8 texture): its own palette is cloth_palette; an entity may
// name cloth_palette_alt as base palette override and splice cloth_palette_overlay over the
// stripe colours (offset cloth_stripe_offset, length cloth_stripe_length).
inline constexpr std::uint32_t cloth_palette = 0x0400A001;          // blue, white stripes
inline constexpr std::uint32_t cloth_palette_alt = 0x0400A002;      // green, white stripes
inline constexpr std::uint32_t cloth_palette_overlay = 0x0400A003;  // four gold colours
inline constexpr std::uint8_t cloth_stripe_offset = 16;
inline constexpr std::uint8_t cloth_stripe_length = 4;
inline constexpr std::uint32_t dirt_palette = 0x0400A004;  // 1024 earth tones (INDEX16)

// Surfaces (textured unless noted).
inline constexpr std::uint32_t surface_stone = 0x0800A001;
inline constexpr std::uint32_t surface_snow = 0x0800A002;
inline constexpr std::uint32_t surface_brick = 0x0800A003;
inline constexpr std::uint32_t surface_roof = 0x0800A004;
inline constexpr std::uint32_t surface_planks = 0x0800A005;
inline constexpr std::uint32_t surface_planks_inner = 0x0800A006;  // door and eaves undersides
inline constexpr std::uint32_t surface_leaves = 0x0800A007;
inline constexpr std::uint32_t surface_leaves_back = 0x0800A008;
inline constexpr std::uint32_t surface_bark = 0x0800A009;
inline constexpr std::uint32_t surface_water = 0x0800A00A;  // translucent (0x10)
inline constexpr std::uint32_t surface_metal = 0x0800A00B;
inline constexpr std::uint32_t surface_glass = 0x0800A00C;  // solid colour, translucent (0x10)
inline constexpr std::uint32_t surface_sand = 0x0800A00D;   // no maps (0x40)
inline constexpr std::uint32_t surface_dirt = 0x0800A00E;
inline constexpr std::uint32_t surface_cloth = 0x0800A00F;
inline constexpr std::uint32_t surface_skin = 0x0800A010;     // solid colour
inline constexpr std::uint32_t surface_leather = 0x0800A011;  // solid colour
inline constexpr std::uint32_t surface_window = 0x0800A012;   // solid colour, no maps (0x40)
inline constexpr std::uint32_t surface_iron = 0x0800A013;     // solid colour

// The landblock that places the models.
inline constexpr std::uint32_t landblock = 0xA9B4FFFE;

}  // namespace sample

struct SampleModel {
  std::uint32_t did = 0;
  std::string name;  // "figure", "building", "tree", "lamp", "crate", ...
};

struct SampleWorld {
  dat::InMemorySource source;
  dat::LandblockInfo landblock;
  std::vector<SampleModel> models;      // setups and meshes worth showing, in a stable order
  std::vector<std::uint32_t> surfaces;  // every Surface DID of the world, ascending
};

// The sample world, built on first use (once per process) and read-only afterwards.
[[nodiscard]] const SampleWorld& sample_world();

// The sample world as the tool and the server serve it (shared, never copied).
[[nodiscard]] World sample_world_view();

// The sample world's surface override document (apps/sample_world/overrides.json): it labels the
// house's brick (surface_brick) Stone and its roof tiles (surface_roof) Tile, where the pixel
// classifier says Dirt and Wood. The tools use it when given --overrides.
[[nodiscard]] std::string_view sample_overrides_document() noexcept;

// Writes the world as a directory source: DIR/eor/portal/DDDDDDDD.bin for every record, the
// landblock as DIR/landblock/IIIIIIII.json (landblock_file.hpp) and the override document as
// DIR/overrides.json.
[[nodiscard]] std::expected<void, dat::DatError> write_sample_world(const std::filesystem::path& dir);

}  // namespace vantrel::app
