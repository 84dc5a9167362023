// Writes the record folder of the viewer's foreign-surface test: the built-in sample world, plus
// the sample's brick surface stored a second time under a DID whose top byte is not the surface
// type's, and a mesh drawn with each. A mesh's surface list may name a surface by any DID, so
// both meshes must look the same; a third mesh names a surface the folder does not hold.
//
//   foreign_surface_world DIR
//
//   0x0AA0B4E9  the bytes of the sample's brick surface 0x0800A003
//   0x0100B0E9  an 8 x 8 grid drawn with 0x0AA0B4E9
//   0x0100B008  the same grid drawn with 0x0800A003
//   0x0100B000  the same grid drawn with 0x0800FFFF, which the folder does not hold
#include <cstdio>
#include <filesystem>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/test_support/mesh_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace dat = vantrel::dat;

constexpr std::uint32_t foreign_surface = 0x0AA0B4E9;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: foreign_surface_world DIR\n", stderr);
    return 2;
  }
  const fs::path dir = argv[1];
  if (auto written = vantrel::app::write_sample_world(dir); !written) {
    std::fprintf(stderr, "foreign_surface_world: %s\n", written.error().message().c_str());
    return 1;
  }
  const vantrel::app::DirectorySource source(dir);
  const auto brick = source.get_file_by_key({dat::portal_namespace, vantrel::app::sample::surface_brick});
  if (!brick) {
    std::fprintf(stderr, "foreign_surface_world: %s\n", brick.error().message().c_str());
    return 1;
  }
  bool ok = static_cast<bool>(vantrel::app::write_record_file(dir, dat::portal_namespace, foreign_surface, *brick));
  for (const auto& [mesh, surface] : {std::pair{0x0100B0E9u, foreign_surface},
                                      std::pair{0x0100B008u, vantrel::app::sample::surface_brick},
                                      std::pair{0x0100B000u, 0x0800FFFFu}}) {
    const auto bytes = vantrel::test::grid_mesh(mesh, 8, surface).bytes();
    ok = ok && vantrel::app::write_record_file(dir, dat::portal_namespace, mesh, bytes);
  }
  if (!ok) {
    std::fputs("foreign_surface_world: cannot write the records\n", stderr);
    return 1;
  }
  return 0;
}
