#pragma once
// Meshes built in code, for tests, benchmarks and fuzz seeds:
//
//   const auto mesh = MeshBuilder()
//                         .surface(0x08000001)
//                         .vertex(0, {0, 0, 0}, {{0, 0}})
//                         .vertex(1, {1, 0, 0}, {{1, 0}})
//                         .vertex(2, {0, 1, 0}, {{0, 1}})
//                         .polygon(3, {0, 1, 2})
//                         .build();
//
// Adding a drawing polygon gives the mesh a drawing section (with a small drawing tree holding
// an internal node, a portal and leaves); adding a physics polygon gives it a physics section
// (with a small physics tree). Polygons get uv index lists of the length that their flags and
// sides type call for, so every built mesh packs to bytes that read back to the same mesh.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/test_support/bytes.hpp"

namespace vantrel::test {

// How one polygon is stored. Omitted uv index lists are all zeros.
struct Face {
  std::int16_t pos_surface = 0;
  std::int32_t sides_type = 0;
  std::int16_t neg_surface = 0;
  std::uint8_t draw_flags = 0;
  std::vector<std::uint8_t> pos_uvs = {};
  std::vector<std::uint8_t> neg_uvs = {};
};

// The polygon the builder stores for these corners and options.
[[nodiscard]] dat::Polygon make_polygon(std::vector<std::int16_t> corners, const Face& face = {});

class MeshBuilder {
 public:
  explicit MeshBuilder(std::uint32_t id = 0x01000001) : id_(id) {}

  MeshBuilder& surface(std::uint32_t did);
  // A vertex with the given texture coordinates (num_uvs follows the list).
  MeshBuilder& vertex(std::uint16_t index, common::Vector3 origin,
                      std::vector<dat::Vec2Duv> uvs = {}, common::Vector3 normal = {0, 0, 1});
  MeshBuilder& vertex_type(std::int32_t type);
  // A drawing polygon; a repeated id replaces the earlier one.
  MeshBuilder& polygon(std::uint16_t id, std::vector<std::int16_t> corners, const Face& face = {});
  // A drawing polygon stored exactly as given (lists need not match its counts).
  MeshBuilder& raw_polygon(std::uint16_t id, dat::Polygon p);
  MeshBuilder& physics_polygon(std::uint16_t id, std::vector<std::int16_t> corners,
                               const Face& face = {});
  // Gives the mesh a drawing section even without drawing polygons.
  MeshBuilder& drawing_section();
  // Stored flags; bits 0x01, 0x02 and 0x08 follow the sections whatever is given here.
  MeshBuilder& flags(std::uint32_t stored);
  MeshBuilder& trailing(std::uint32_t value);
  MeshBuilder& center(common::Vector3 c);

  [[nodiscard]] dat::GfxObj build() const;
  // The packed record of build().
  [[nodiscard]] Bytes bytes() const;

 private:
  std::uint32_t id_;
  std::uint32_t flags_ = 0;
  std::vector<std::uint32_t> surfaces_;
  dat::CVertexArray vertex_array_;
  dat::PolygonMap physics_polygons_;
  dat::PolygonMap drawing_polygons_;
  bool drawing_section_ = false;
  common::Vector3 center_{};
  std::optional<std::uint32_t> trailing_;
};

// One polygon over corners (0,0,0), (1,0,0), (0,1,0) with uvs (0,0), (1,0), (0,1), one-sided,
// drawn with surface.
[[nodiscard]] MeshBuilder one_triangle_mesh(std::uint32_t id, std::uint32_t surface);

// A side x side grid of vertices at (x, y, sin x cos y) with uvs (x, y), one quad polygon per
// cell ((side-1)^2 quads, two triangles each once emitted), all drawn with surface.
[[nodiscard]] MeshBuilder grid_mesh(std::uint32_t id, int side, std::uint32_t surface);

// Small trees of each kind, as the builder attaches them: the drawing tree is an internal node
// BPIN whose positive child is a PORT node over two leaves and whose negative child is a leaf;
// the physics tree is an internal node BPIn over one leaf. Both list the given polygon ids.
[[nodiscard]] dat::BspNode sample_drawing_tree(const std::vector<std::int16_t>& polygon_ids);
[[nodiscard]] dat::BspNode sample_physics_tree(const std::vector<std::int16_t>& polygon_ids);

}  // namespace vantrel::test
