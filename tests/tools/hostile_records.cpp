// Writes the record folders of scripts/test-hostile.sh: small inputs that name large amounts of
// work, each built with the library's own writers. The script makes the large files sparse
// itself (a valid record followed by zeros, which readers never look at).
//
//   hostile_records DIR   writes DIR/eor/portal/*.bin, DIR/landblock/12340000.json and
//                         DIR-outside/landblock/22220000.json (a landblock file outside DIR)
//
// DIDs (see the script for what each case asks of them):
//   0x08000101 -> 0x05000101 -> 0x06000101   a 16384 x 16384 DXT1 texture without data (65 bytes)
//   0x02000301  100,000 parts naming mesh 0x01000301 (about 500 KB: one triangle, many vertices)
//   0x02000302  100 parts naming mesh 0x01000302 (the script makes it a sparse 250 MB file)
//   0x02000303  parts naming meshes 0x01000303 and 0x01000304 (sparse 200 MB files each)
//   0x08000305 -> 0x05000305 -> 0x06000305   a 1 x 1 P8 texture whose palette 0x04000305 the
//               script makes a sparse 200 MB file
//   0x02000401  4,100 parts naming a 253-triangle fan mesh 0x01000401 (about 1M triangles)
//   0x08000601 -> 0x05000601 -> 0x06000601   a 16384 x 16384 DXT1 texture holding exactly half its
//               blocks (64 MiB, made sparse by the script)
//   0x08000602 -> 0x05000602 -> 0x06000602   a 16383 x 16383 Grey8 texture with all its bytes
//               (268 MB, made sparse by the script)
//   0x02000701  6,000 parts naming a one-triangle mesh 0x01000701, with the motion table
//               0x09000701 whose default cycle plays 0x03000701: 1,597 frames placing no part
//
//   hostile_records --answers DIR   writes only the records of large answers that the server
//                                   attacks (scripts/test-attacks.sh) ask for, into DIR:
//   0x08000502 -> 0x05000502 -> 0x06000502   a 1024 x 1024 P8 texture of noise (about 11 MB as a
//               surface document) over the palette 0x04000503; the palette 0x04000502 gives each
//               overlay 0x04000502:0:N its own colours
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/landblock_file.hpp"
#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/dat/landblock.hpp"
#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace dat = vantrel::dat;
namespace test = vantrel::test;

bool ok = true;

void put(const fs::path& dir, std::uint32_t did, const dat::Bytes& bytes) {
  if (!vantrel::app::write_record_file(dir, dat::portal_namespace, did, bytes)) {
    std::fprintf(stderr, "hostile_records: cannot write 0x%08X\n", did);
    ok = false;
  }
}

// Surface did -> surface texture 0x05.. -> texture (same low bytes as the surface).
void textured_surface(const fs::path& dir, std::uint32_t surface_did, const dat::Texture& texture) {
  const std::uint32_t low = surface_did & 0x00FFFFFF;
  dat::Surface s;
  s.surface_type = 0x02;
  s.texture_refs = dat::TextureRefs{0x05000000 | low, 0};
  put(dir, surface_did, test::encode(s));
  put(dir, 0x05000000 | low, test::encode(dat::SurfaceTexture{0x05000000 | low, 0, 0, {texture.id}}));
  put(dir, texture.id, test::encode(texture));
}

dat::Bytes one_triangle(std::uint32_t did) { return test::one_triangle_mesh(did, 0x08000001).bytes(); }

// 256 colours of a 32-bit mix of seed and index.
dat::Palette noise_palette(std::uint32_t id, std::uint32_t seed) {
  dat::Palette p{id, {}};
  for (std::uint32_t i = 0; i < 256; ++i) p.colors.push_back(0xFF000000u | (((i * 2654435761u) ^ seed) & 0xFFFFFFu));
  return p;
}

void large_answers(const fs::path& dir) {
  dat::Bytes indices(1024 * 1024);
  std::uint32_t x = 1;
  for (auto& b : indices) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  dat::Texture noise = test::make_texture(dat::PixelFormatKind::P8, 1024, 1024, std::move(indices), 0x04000503);
  noise.id = 0x06000502;
  textured_surface(dir, 0x08000502, noise);
  put(dir, 0x04000503, test::encode(noise_palette(0x04000503, 0x123456)));
  put(dir, 0x04000502, test::encode(noise_palette(0x04000502, 0xABCDEF)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--answers") {
    large_answers(argv[2]);
    return ok ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: hostile_records [--answers] DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];

  dat::Texture huge = test::make_texture(dat::PixelFormatKind::Dxt1, 16384, 16384, {});
  huge.id = 0x06000101;
  textured_surface(dir, 0x08000101, huge);

  // One triangle over 15,000 vertices: a large record that draws little.
  test::MeshBuilder wide(0x01000301);
  wide.surface(0x08000001);
  for (std::uint16_t i = 0; i < 15000; ++i) {
    wide.vertex(i, {static_cast<float>(i % 2 == 1 ? i : 0), static_cast<float>(i % 2 == 0 ? i : 0), 0}, {{0, 0}});
  }
  wide.polygon(0, {0, 1, 2});
  put(dir, 0x01000301, wide.bytes());
  put(dir, 0x02000301, test::pack(test::setup_model(0x02000301, std::vector<std::uint32_t>(100000, 0x01000301))));

  put(dir, 0x01000302, one_triangle(0x01000302));
  put(dir, 0x02000302, test::pack(test::setup_model(0x02000302, std::vector<std::uint32_t>(100, 0x01000302))));
  put(dir, 0x01000303, one_triangle(0x01000303));
  put(dir, 0x01000304, one_triangle(0x01000304));
  put(dir, 0x02000303, test::pack(test::setup_model(0x02000303, {0x01000303, 0x01000304})));

  dat::Texture indexed = test::make_texture(dat::PixelFormatKind::P8, 1, 1, {0}, 0x04000305);
  indexed.id = 0x06000305;
  textured_surface(dir, 0x08000305, indexed);
  put(dir, 0x04000305, test::encode(dat::Palette{0x04000305, {0xFF336699}}));

  test::MeshBuilder fan(0x01000401);
  fan.surface(0x08000001);
  std::vector<std::int16_t> corners;
  for (std::int16_t i = 0; i < 255; ++i) {
    const double a = 2 * 3.141592653589793 * i / 255;
    fan.vertex(static_cast<std::uint16_t>(i), {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0},
               {{0, 0}});
    corners.push_back(i);
  }
  fan.polygon(0, corners);
  put(dir, 0x01000401, fan.bytes());
  put(dir, 0x02000401, test::pack(test::setup_model(0x02000401, std::vector<std::uint32_t>(4100, 0x01000401))));
  dat::Surface grey;
  grey.surface_type = 0x01;
  grey.color_value = 0xFF808080;
  put(dir, 0x08000001, test::encode(grey));

  {
    // Exactly half the blocks of a 16384 x 16384 DXT1 image: enough to be converted.
    dat::Texture half = test::make_texture(dat::PixelFormatKind::Dxt1, 16384, 16384,
                                           dat::Bytes(std::size_t{16384} * 16384 / 16 * 8 / 2));
    half.id = 0x06000601;
    textured_surface(dir, 0x08000601, half);
  }
  {
    dat::Texture grey8 = test::make_texture(dat::PixelFormatKind::Grey8, 16383, 16383,
                                            dat::Bytes(std::size_t{16383} * 16383));
    grey8.id = 0x06000602;
    textured_surface(dir, 0x08000602, grey8);
  }
  put(dir, 0x01000701, one_triangle(0x01000701));
  dat::SetupModel crowd = test::setup_model(0x02000701, std::vector<std::uint32_t>(6000, 0x01000701));
  crowd.default_motion_table = 0x09000701;
  put(dir, 0x02000701, test::pack(crowd));
  put(dir, 0x03000701, test::encode(test::animation(0x03000701, 0, 1597)));
  put(dir, 0x09000701,
      test::encode(test::motion_table(0x09000701, 0x3D, {{0x3D, 0x45000005}},
                                      {{test::cycle_key(0x3D, 0x45000005), test::motion_data({test::anim_range(0x03000701)})}})));

  dat::LandblockInfo inside;
  inside.id = 0x12340000;
  inside.objects.push_back(dat::LandblockObject{0x02000301, test::frame_at(1, 2, 3)});
  dat::LandblockInfo outside;
  outside.id = 0x22220000;
  if (!vantrel::app::write_landblock_file(dir, inside) ||
      !vantrel::app::write_landblock_file(fs::path(dir.string() + "-outside"), outside)) {
    std::fprintf(stderr, "hostile_records: cannot write the landblock files\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
