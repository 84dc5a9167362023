// The seed corpus of the surface pixel fuzzer, made from the test builders in the harness's input
// layout (settings byte, overlays, six record lengths, the records). Each seed resolves to pixels
// when its records are served directly. With VANTREL_WRITE_FUZZ_SEEDS=1 the test rewrites the
// seeds; otherwise it checks that the committed ones are these bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "vantrel/test_support/fuzz_seed.hpp"
#include "vantrel/test_support/texture_builder.hpp"
#include "vantrel/web/surface_pixels.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
using vantrel::web::PaletteOverlay;

namespace {

// Where each of a seed's six records is served, in the records array's order: surface, surface
// texture, texture, then palettes 1 to 3.
constexpr std::array<std::uint32_t, 6> record_dids = {0x08000001, 0x05000001, 0x06000001,
                                                       0x04000001, 0x04000002, 0x04000003};

struct Seed {
  const char* name;
  std::uint8_t base_choice;  // 0 none, 1-3 palettes 0x04000001..3
  std::vector<std::array<std::uint8_t, 3>> overlays;  // selector, offset, length
  std::array<Bytes, 6> records;

  // First byte: base_choice in the low two bits and the overlay count above them. p8_overlays
  // gives 2 | 2 << 2 = 0x0A. Then come three bytes per overlay, each record's length as u16, and
  // the record bytes in the same order.
  [[nodiscard]] Bytes input() const {
    ByteBuffer buf;
    buf.write_u8(static_cast<std::uint8_t>(base_choice | overlays.size() << 2));
    for (const auto& o : overlays) buf.write_bytes(o);
    for (const Bytes& r : records) buf.write_u16(static_cast<std::uint16_t>(r.size()));
    for (const Bytes& r : records) buf.write_bytes(r);
    return buf.take();
  }
};

// Every textured seed points at the same surface texture and palette DIDs, so record_dids resolves
// them.
Bytes textured(std::uint32_t flags) {
  Surface s;
  s.surface_type = flags;
  s.texture_refs = TextureRefs{0x05000001, 0x04000001};
  return encode(s);
}

Bytes surface_texture(std::vector<std::uint32_t> textures) {
  return encode(SurfaceTexture{0x05000001, 0, 0, std::move(textures)});
}

Bytes palette(std::uint32_t id, std::size_t n, std::uint32_t seed) {
  Palette p{id, {}};
  // Opaque colours from i * seed modulo 0xFFFFFF, so each seed value gives a different palette
  // without random numbers.
  for (std::uint32_t i = 0; i < n; ++i) p.colors.push_back(0xFF000000 | (i * seed) % 0xFFFFFF);
  return encode(p);
}

std::vector<Seed> seeds() {
  Bytes dxt;
  for (std::uint16_t c : {rgb565(2, 4, 2), rgb565(28, 56, 28), rgb565(4, 8, 4), rgb565(31, 0, 31)}) {
    const auto b = colour_block(c, rgb565(10, 20, 10), 0x1B1B1B1B);
    dxt.insert(dxt.end(), b.begin(), b.end());
  }
  Surface solid;
  solid.surface_type = 0x11;
  solid.color_value = 0x80FF2040;
  const Bytes pal_a = palette(0x04000001, 64, 0x10305);
  const Bytes pal_b = palette(0x04000002, 64, 0x20103);
  // Only four colours, so overlays and indices reaching past them exercise a short palette.
  const Bytes pal_c = palette(0x04000003, 4, 0x7F7F7F);
  return {
      {"p8_overlays.bin", 2, {{3, 8, 4}, {1, 10, 2}},
       {textured(0x2), surface_texture({0x06000001}),
        encode(make_texture(PixelFormatKind::P8, 4, 4, {0, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 63},
                            0x04000001)),
        pal_a, pal_b, pal_c}},
      {"index16.bin", 0, {{3, 0, 255}},
       {textured(0x4), surface_texture({0x06000001}),
        encode(make_texture(PixelFormatKind::Index16, 2, 2, {0, 0, 1, 0, 2, 0, 40, 0}, 0x04000001)), pal_a,
        {}, pal_c}},
      {"dxt1.bin", 0, {}, {textured(0x2), surface_texture({0x06000001}),
                          encode(make_texture(PixelFormatKind::Dxt1, 8, 8, dxt)), {}, {}, {}}},
      {"last_of_two_no_maps.bin", 1, {},
       {textured(0x42), surface_texture({0x06000007, 0x06000001}),
        encode(make_texture(PixelFormatKind::A8R8G8B8, 2, 2,
                            {1, 2, 3, 255, 200, 100, 50, 255, 9, 9, 9, 9, 250, 250, 250, 255})),
        {}, {}, {}}},
      {"solid.bin", 0, {}, {encode(solid), {}, {}, {}, {}, {}}},
  };
}

}  // namespace

TEST(SurfacePixelsFuzzSeeds, CommittedSeedsResolveToPixels) {
  const char* root = std::getenv("VANTREL_SOURCE_DIR");
  // Seeds live under the source tree, so without its root the test skips rather than fails.
  if (root == nullptr) GTEST_SKIP() << "VANTREL_SOURCE_DIR not set";
  const bool write = std::getenv("VANTREL_WRITE_FUZZ_SEEDS") != nullptr;
  for (const Seed& s : seeds()) {
    SCOPED_TRACE(s.name);
    InMemorySource source;
    for (std::size_t i = 0; i < record_dids.size(); ++i) {
      if (!s.records[i].empty()) source.insert(record_dids[i], s.records[i]);
    }
    std::vector<PaletteOverlay> overlays;
    for (const auto& o : s.overlays) {
      // The low two bits of the selector pick palette 1 to 3. Zero picks 0x04000009, which no seed
      // serves.
      const std::uint32_t pick = o[0] & 3u;
      overlays.push_back({pick == 0 ? 0x04000009u : 0x04000000u | pick, o[1], o[2]});
    }
    // base_choice 0 means no override; 1 to 3 name the served palettes.
    const std::uint32_t base = s.base_choice == 0 ? 0 : 0x04000000u | s.base_choice;
    EXPECT_FALSE(vantrel::web::fetch_entity_surface_pixels_impl(source, record_dids[0], base, overlays)
                     .pixels.empty());

    const Bytes bytes = s.input();
    // Keeps every seed under 64 KiB.
    ASSERT_LT(bytes.size(), 64u * 1024);
    const auto stored = committed_fuzz_seed(root, "surface_pixels_fuzz", s.name, bytes, write);
    ASSERT_TRUE(stored) << "missing seed; run with VANTREL_WRITE_FUZZ_SEEDS=1";
    EXPECT_EQ(*stored, bytes);
  }
}
