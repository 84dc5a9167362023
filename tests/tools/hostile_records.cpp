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
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hostile_records DIR\n");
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
