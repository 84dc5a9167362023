/*
 * Checks web::append_gfx_tris_with_tex_swaps, which turns a GfxObj's polygons into triangles that
 * carry placed positions, uvs, a normal and a surface DID. Each polygon is fanned around its first
 * corner, and degenerate triangles and malformed polygons are dropped. When a polygon's negative
 * side qualifies, a reversed back face follows each front triangle. Surface DIDs pass through the
 * swap list, and corners are rotated by the quaternion and then shifted by the origin. Meshes come
 * from MeshBuilder, and most calls go through emit, which starts from an empty list.
 */
#include "vantrel/web/gfx_tris.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vantrel/test_support/mesh_builder.hpp"

using namespace vantrel;
using common::Quaternion;
using common::Vector3;
using test::Face;
using test::MeshBuilder;
using test::one_triangle_mesh;
using web::SwapPair;
using web::Tri;

namespace {

using P = std::array<float, 3>;
using Corners = std::array<P, 3>;
using Uvs = std::array<std::array<float, 2>, 3>;

// Components are ordered w, x, y, z: the placement cases use {h, 0, 0, h} as a quarter turn about
// z.
constexpr Quaternion identity{1, 0, 0, 0};

// Starts from an empty list so each test sees only this mesh's triangles; the defaults are no
// swaps, the zero origin and no rotation.
std::vector<Tri> emit(const dat::GfxObj& g, std::vector<SwapPair> swaps = {},
                      Vector3 origin = {}, Quaternion q = identity) {
  std::vector<Tri> out;
  web::append_gfx_tris_with_tex_swaps(out, g, origin, q, swaps);
  return out;
}

// Unit square corners 0..3 with uvs equal to their positions (vertex 0 has a second uv), and
// vertex 4 on the x axis beyond 1. Surfaces: 0xAABB0001, 0xAABB0002, 0.
MeshBuilder square() {
  // Face fields name surfaces by index into this list: index 2 is the one whose DID is 0, and
  // index 3 or more lies past the end.
  return MeshBuilder()
      .surface(0xAABB0001)
      .surface(0xAABB0002)
      .surface(0)
      .vertex(0, {0, 0, 0}, {{0, 0}, {0.5f, 0.5f}})
      .vertex(1, {1, 0, 0}, {{1, 0}})
      .vertex(2, {1, 1, 0}, {{1, 1}})
      .vertex(3, {0, 1, 0}, {{0, 1}})
      .vertex(4, {2, 0, 0}, {{2, 0}});
}

// The second argument becomes the DID of the mesh's only surface, checked against surface_did in
// the first test.
MeshBuilder one_triangle() { return one_triangle_mesh(0x01000001, 0xAABBCCDD); }

// Rotated results go through sqrt(0.5) products that are not exact in float, so they are compared
// within 1e-6 per component.
void expect_near(const P& got, const P& want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "component " << i;
}

}  // namespace

// At identity with no swaps nothing changes, so exact equality holds; the normal (0, 0, 1) is the
// cross product of the edges (1, 0, 0) and (0, 1, 0).
TEST(GfxTris, OneTriangleAtIdentityKeepsItsCoordinatesAndSurface) {
  const auto out = emit(one_triangle().build());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].pos, (Corners{P{0, 0, 0}, P{1, 0, 0}, P{0, 1, 0}}));
  EXPECT_EQ(out[0].uv, (Uvs{{{0, 0}, {1, 0}, {0, 1}}}));
  EXPECT_EQ(out[0].normal, (P{0, 0, 1}));
  EXPECT_EQ(out[0].surface_did, 0xAABBCCDDu);
}

// The swap list is searched for the first pair whose source matches, and its target is used
// without another search. The last case would give 0x22222222 if swaps chained, and the second
// case shows that a list with no match leaves the DID alone.
TEST(GfxTris, SwapsApplyOnceByFirstMatch) {
  struct Case {
    std::vector<SwapPair> swaps;
    std::uint32_t want;
  };
  for (const Case& c : {Case{{{0xAABBCCDD, 0x11223344}}, 0x11223344},
                        Case{{{0xDEADBEEF, 0x99887766}}, 0xAABBCCDD},
                        Case{{{0xAABBCCDD, 0x11111111}, {0xAABBCCDD, 0x22222222}}, 0x11111111},
                        Case{{{0xAABBCCDD, 0x11111111}, {0x11111111, 0x22222222}}, 0x11111111}}) {
    SCOPED_TRACE(c.want);
    const auto out = emit(one_triangle().build(), c.swaps);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].surface_did, c.want);
  }
}

// The four corners fan into (0, 1, 2) and (0, 2, 3), and each front triangle is followed at once
// by its back face. The back takes corners in the order 0, 2, 1, and neg_uvs picks uv 1 of vertex
// 0, (0.5, 0.5), and uv 0 for the rest. For j = 0 that gives vertices 0, 2, 1 with uvs (0.5, 0.5),
// (1, 1), (1, 0).
TEST(GfxTris, BackFaceFollowsItsFrontWithReversedCornersAndNegatedNormal) {
  const auto g = square()
                     .polygon(1, {0, 1, 2, 3}, Face{.pos_surface = 0, .sides_type = 2,
                                                    .neg_surface = 1, .neg_uvs = {1, 0, 0, 0}})
                     .build();
  const auto out = emit(g);
  ASSERT_EQ(out.size(), 4u);
  const Corners front[] = {{P{0, 0, 0}, P{1, 0, 0}, P{1, 1, 0}},
                           {P{0, 0, 0}, P{1, 1, 0}, P{0, 1, 0}}};
  const Uvs back_uvs[] = {{{{0.5f, 0.5f}, {1, 1}, {1, 0}}}, {{{0.5f, 0.5f}, {0, 1}, {1, 1}}}};
  for (std::size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const Tri& f = out[2 * j];
    const Tri& b = out[2 * j + 1];
    EXPECT_EQ(f.pos, front[j]);
    EXPECT_EQ(f.surface_did, 0xAABB0001u);
    EXPECT_EQ(f.normal, (P{0, 0, 1}));
    EXPECT_EQ(b.pos, (Corners{front[j][0], front[j][2], front[j][1]}));
    EXPECT_EQ(b.uv, back_uvs[j]);
    EXPECT_EQ(b.surface_did, 0xAABB0002u);
    // Negating (0, 0, 1) gives -0.0 in x and y; float == treats that as equal to 0.0, so the signs
    // written here do not affect the check.
    EXPECT_EQ(b.normal, (P{-0.0f, -0.0f, -1}));
  }
}

// A back face needs all of these: sides_type 2, draw flag 0x08 clear, a negative surface index in
// range, a non-zero DID after swaps that differs from the front's DID after swaps, and negative uv
// indices. Each case breaks one condition on a three-corner polygon, so a count of 1 means front
// only.
TEST(GfxTris, BackFaceNeedsEveryConditionOfTheNegativeSide) {
  struct Case {
    const char* name;
    Face face;
    std::vector<SwapPair> swaps;
    std::size_t tris;
  };
  const std::vector<Case> cases = {
      {"distinct surfaces", {.pos_surface = 0, .sides_type = 2, .neg_surface = 1}, {}, 2},
      {"same surface both sides", {.pos_surface = 0, .sides_type = 2, .neg_surface = 0}, {}, 1},
      {"swap maps both onto one", {.pos_surface = 0, .sides_type = 2, .neg_surface = 1},
       {{0xAABB0002, 0xAABB0001}}, 1},
      {"swap to zero", {.pos_surface = 0, .sides_type = 2, .neg_surface = 1},
       {{0xAABB0002, 0}}, 1},
      {"sides type 1", {.pos_surface = 0, .sides_type = 1, .neg_surface = 1}, {}, 1},
      {"no negative data flag",
       {.pos_surface = 0, .sides_type = 2, .neg_surface = 1, .draw_flags = 0x08}, {}, 1},
      {"negative surface index", {.pos_surface = 0, .sides_type = 2, .neg_surface = -1}, {}, 1},
      {"negative surface past the end", {.pos_surface = 0, .sides_type = 2, .neg_surface = 3},
       {}, 1},
      {"negative surface DID 0", {.pos_surface = 0, .sides_type = 2, .neg_surface = 2}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = emit(square().polygon(1, {0, 1, 2}, c.face).build(), c.swaps);
    EXPECT_EQ(out.size(), c.tris);
  }
  // Without negative uv indices (a polygon stored by hand), no back face either.
  dat::Polygon p =
      test::make_polygon({0, 1, 2}, {.pos_surface = 0, .sides_type = 2, .neg_surface = 1});
  p.neg_uv_indices.clear();
  EXPECT_EQ(emit(square().raw_polygon(1, p).build()).size(), 1u);
  // Negative uv indices shorter than the corners give (0, 0) for the missing corners.
  p.neg_uv_indices = {1};
  const auto out = emit(square().raw_polygon(1, p).build());
  ASSERT_EQ(out.size(), 2u);
  // Corner 0 uses negative uv index 1 of vertex 0. Corners with no index get (0, 0), not the
  // vertex's first uv, which differs from the out-of-range fallback tested below.
  EXPECT_EQ(out[1].uv, (Uvs{{{0.5f, 0.5f}, {0, 0}, {0, 0}}}));
}

// The fan of five corners is (0, 1, 4), (0, 4, 2) and (0, 2, 3); only the first has zero area.
TEST(GfxTris, FanSkipsDegenerateTrianglesAlone) {
  // Corners 0, 1, 4 lie on the x axis: the first fan triangle is dropped, the rest stay.
  const auto out = emit(square().polygon(1, {0, 1, 4, 2, 3}).build());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].pos, (Corners{P{0, 0, 0}, P{2, 0, 0}, P{1, 1, 0}}));
  EXPECT_EQ(out[1].pos, (Corners{P{0, 0, 0}, P{1, 1, 0}, P{0, 1, 0}}));
}

TEST(GfxTris, DegenerateThresholdIsTheSquaredLengthOneTrillionth) {
  // Base 1e-6 and height h: the cross product's squared length is 1e-12 * h^2, below the
  // threshold for h = 0.5 and above it for h = 2.
  for (const auto& [height, tris] : {std::pair{0.5f, 0u}, std::pair{2.0f, 1u}}) {
    SCOPED_TRACE(height);
    const auto g = MeshBuilder()
                       .vertex(0, {0, 0, 0})
                       .vertex(1, {1e-6f, 0, 0})
                       .vertex(2, {0, height, 0})
                       .polygon(1, {0, 1, 2})
                       .build();
    EXPECT_EQ(emit(g).size(), tris);
  }
}

// A polygon of n corners gives n - 2 triangles, the j-th made of corners 0, j and j + 1; these
// points form a convex pentagon, so no triangle is dropped.
TEST(GfxTris, FiveCornersMakeAFanAroundCornerZero) {
  const auto g = MeshBuilder()
                     .vertex(0, {0, 0, 0})
                     .vertex(1, {2, 0, 0})
                     .vertex(2, {3, 1, 0})
                     .vertex(3, {1, 3, 0})
                     .vertex(4, {-1, 1, 0})
                     .polygon(1, {0, 1, 2, 3, 4})
                     .build();
  const auto out = emit(g);
  ASSERT_EQ(out.size(), 3u);
  const P v[] = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}};
  for (std::size_t j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(out[j - 1].pos, (Corners{v[0], v[j], v[j + 1]}));
    EXPECT_EQ(out[j - 1].surface_did, 0u);  // pos_surface 0 of an empty surface list
    EXPECT_EQ(out[j - 1].uv, Uvs{});        // vertices without uvs
  }
}

// Each bad polygon sits between two valid ones. An absent vertex, a negative index, fewer than
// three corners or draw flag 0x04 removes the whole polygon. The survivors are told apart by their
// second corner: (1, 0, 0) for polygon 1 and (1, 1, 0) for polygon 3.
TEST(GfxTris, MalformedPolygonsAreDroppedWholeAndTheOthersKept) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> corners;
    Face face;
  };
  for (const Case& c : {Case{"absent vertex", {0, 1, 9, 3}, {}},
                        Case{"negative vertex", {0, 1, 2, -1}, {}},
                        Case{"two corners", {0, 1}, {}},
                        Case{"no positive side", {0, 1, 2, 3}, {.draw_flags = 0x04}}}) {
    SCOPED_TRACE(c.name);
    const auto out = emit(
        square().polygon(1, {0, 1, 2}).polygon(2, c.corners, c.face).polygon(3, {0, 2, 3}).build());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].pos[1], (P{1, 0, 0}));
    EXPECT_EQ(out[1].pos[1], (P{1, 1, 0}));
  }
}

TEST(GfxTris, OutOfRangeIndicesFallBack) {
  // uv index 5 of a vertex with one uv uses uv 0; pos_surface 7 gives DID 0.
  const auto out =
      emit(square().polygon(1, {0, 1, 2}, {.pos_surface = 7, .pos_uvs = {1, 5, 0}}).build());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].surface_did, 0u);
  // Corner 0's index 1 picks vertex 0's second uv, (0.5, 0.5), and corner 1's index 5 falls back
  // to vertex 1's only uv, (1, 0).
  EXPECT_EQ(out[0].uv, (Uvs{{{0.5f, 0.5f}, {1, 0}, {1, 1}}}));
}

// Output follows polygon id, not insertion order: ids 2, 5, 7 and 0xFFFF carry surfaces 0, 1, 2
// and 0, and the swap {0, 7} rewrites surface 2's DID 0.
TEST(GfxTris, PolygonsComeOutByAscendingId) {
  const auto out = emit(square()
                            .polygon(7, {0, 1, 2}, {.pos_surface = 2})
                            .polygon(2, {0, 1, 2}, {.pos_surface = 0})
                            .polygon(5, {0, 1, 2}, {.pos_surface = 1})
                            .polygon(0xFFFF, {0, 1, 2}, {.pos_surface = 0})
                            .build(),
                        {{0, 7}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].surface_did, 0xAABB0001u);
  EXPECT_EQ(out[1].surface_did, 0xAABB0002u);
  EXPECT_EQ(out[2].surface_did, 7u);  // DID 0 goes through the swaps too
  EXPECT_EQ(out[3].surface_did, 0xAABB0001u);  // id 0xFFFF: last, compared unsigned
}

// Each corner is rotated by q and then shifted by origin. In "turn then shift", (0, 1, 0) becomes
// (0, 0, 1) and then (0, 0, 3), which a shift before the turn would not give. The normal turns
// with the triangle but is not shifted.
TEST(GfxTris, PlacementRotatesThenTranslates) {
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Vector3 origin;
    Quaternion q;
    Corners pos;
    P normal;
  };
  for (const Case& c : {
           Case{"shift x by 5", {5, 0, 0}, identity, {P{5, 0, 0}, P{6, 0, 0}, P{5, 1, 0}},
                {0, 0, 1}},
           Case{"quarter turn about z", {}, {h, 0, 0, h}, {P{0, 0, 0}, P{0, 1, 0}, P{-1, 0, 0}},
                {0, 0, 1}},
           Case{"quarter turn about x", {}, {h, h, 0, 0}, {P{0, 0, 0}, P{1, 0, 0}, P{0, 0, 1}},
                {0, -1, 0}},
           Case{"turn then shift", {0, 0, 2}, {h, h, 0, 0}, {P{0, 0, 2}, P{1, 0, 2}, P{0, 0, 3}},
                {0, -1, 0}},
           // (0, 0, 0, 2) is not normalised: its matrix scales x and y by 1 - 2 * 4 = -7.
           Case{"no normalisation", {}, {0, 0, 0, 2}, {P{0, 0, 0}, P{-7, 0, 0}, P{0, -7, 0}},
                {0, 0, 1}},
       }) {
    SCOPED_TRACE(c.name);
    const auto out = emit(one_triangle().build(), {}, c.origin, c.q);
    ASSERT_EQ(out.size(), 1u);
    for (std::size_t k = 0; k < 3; ++k) expect_near(out[0].pos[k], c.pos[k]);
    expect_near(out[0].normal, c.normal);
  }
}

// A second call appends after the existing entry instead of clearing the list, so out[1] holds the
// shifted copy.
TEST(GfxTris, AppendsAfterWhatTheListHolds) {
  const auto g = one_triangle().build();
  std::vector<Tri> out;
  web::append_gfx_tris_with_tex_swaps(out, g, {}, identity, {});
  web::append_gfx_tris_with_tex_swaps(out, g, {5, 0, 0}, identity, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].pos[0], (P{0, 0, 0}));
  EXPECT_EQ(out[1].pos[0], (P{5, 0, 0}));
}
