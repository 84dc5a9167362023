// Meshes from the mesh package: OFF files read, simplified to a game's triangle counts, cut into
// parts around their own centres, and written as mesh records with normals, texture coordinates
// and surfaces.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>

#include "make_world.hpp"
#include "vantrel/test_support/mesh_builder.hpp"

namespace make_world {

using vantrel::common::Vector3;

namespace {

// The next line that holds something other than a comment, or nothing at the end.
std::optional<std::string> content_line(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    // Everything from a '#' to the end of the line is a comment, so a line holding only a comment
    // or only blanks is skipped like an empty one.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
  }
  return std::nullopt;
}

// OFF: a header word ending in "OFF" (colours and normals may follow each vertex, a colour each
// face), the counts (on the header line or the next), the vertices, the faces, fanned.
std::optional<TriMesh> read_off(const fs::path& file) {
  std::ifstream in(file);
  auto header = content_line(in);
  if (!header) return std::nullopt;
  std::istringstream head(*header);
  std::string word;
  head >> word;
  // Any header word whose last three letters are "OFF" passes, so variants with per-vertex extras
  // are read the same way; the extras are later ignored.
  if (word.size() < 3 || word.substr(word.size() - 3) != "OFF") return std::nullopt;
  long nv = -1, nf = -1;
  // When the header line carries no counts, they must be on the next content line; failing both,
  // the file is rejected.
  if (!(head >> nv >> nf)) {
    auto counts = content_line(in);
    if (!counts) return std::nullopt;
    std::istringstream c(*counts);
    if (!(c >> nv >> nf)) return std::nullopt;
  }
  // Empty meshes and counts beyond these limits are rejected before anything is reserved.
  if (nv <= 0 || nf <= 0 || nv > 5'000'000 || nf > 10'000'000) return std::nullopt;
  TriMesh m;
  m.positions.reserve(static_cast<std::size_t>(nv));
  for (long i = 0; i < nv; ++i) {
    auto line = content_line(in);
    if (!line) return std::nullopt;
    // Only the first three numbers of a vertex line are read, so any colour or normal after them
    // is dropped.
    char* end = line->data();
    Vector3 p;
    p.x = std::strtof(end, &end);
    p.y = std::strtof(end, &end);
    p.z = std::strtof(end, &end);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
    m.positions.push_back(p);
  }
  for (long f = 0; f < nf; ++f) {
    auto line = content_line(in);
    // A file that ends before its declared face count keeps the faces read so far rather than
    // failing; a bad vertex index, by contrast, rejects the whole file.
    if (!line) break;
    std::istringstream face(*line);
    long n = 0;
    face >> n;
    std::vector<std::uint32_t> corners;
    for (long k = 0; k < n; ++k) {
      long v = -1;
      if (!(face >> v) || v < 0 || v >= nv) return std::nullopt;
      corners.push_back(static_cast<std::uint32_t>(v));
    }
    // Faces are fanned from their first corner: corners 0..4 give (0,1,2), (0,2,3) and (0,3,4). A
    // face with fewer than three corners adds nothing.
    for (std::size_t k = 2; k < corners.size(); ++k) m.tris.push_back({corners[0], corners[k - 1], corners[k]});
  }
  // Into a unit box centred on the origin, the longest side 1.
  Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (const Vector3& p : m.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // Example: x in [2, 6], y in [0, 1], z in [0, 2] gives side 4, and x maps to (x - 4) / 4, in
  // [-0.5, 0.5]. simplify depends on this range to place vertices in grid cells.
  const float side = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  // Written as a negation so that a NaN side is rejected as well as a flat or single-point mesh.
  if (!(side > 0)) return std::nullopt;
  for (Vector3& p : m.positions) {
    p = {(p.x - (lo.x + hi.x) / 2) / side, (p.y - (lo.y + hi.y) / 2) / side, (p.z - (lo.z + hi.z) / 2) / side};
  }
  return m;
}

float axis_of(Vector3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

Vector3 centre(const TriMesh& m, const std::array<std::uint32_t, 3>& t) {
  const Vector3 a = m.positions[t[0]], b = m.positions[t[1]], c = m.positions[t[2]];
  return {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
}

// The vertices of the triangles [first, last) of m, renumbered, around their centroid.
Piece piece_of(const TriMesh& m, std::span<const std::array<std::uint32_t, 3>> tris) {
  Piece p;
  // Each source vertex is copied once, numbered in the order the triangles first reach it.
  std::map<std::uint32_t, std::uint32_t> renumbered;
  for (const auto& t : tris) {
    std::array<std::uint32_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto [it, added] = renumbered.emplace(t[k], static_cast<std::uint32_t>(p.mesh.positions.size()));
      if (added) p.mesh.positions.push_back(m.positions[t[k]]);
      out[k] = it->second;
    }
    p.mesh.tris.push_back(out);
  }
  Vector3 sum{};
  for (const Vector3& v : p.mesh.positions) sum = sum + v;
  // The max keeps an empty piece from dividing by zero; its origin stays at zero.
  const auto n = static_cast<float>(std::max<std::size_t>(p.mesh.positions.size(), 1));
  p.origin = {sum.x / n, sum.y / n, sum.z / n};
  for (Vector3& v : p.mesh.positions) v = v - p.origin;
  return p;
}

// The triangles are taken by value because each call sorts and splits its own list. Fewer than k
// pieces come out when there are fewer triangles than k: k = 8 over 3 triangles yields 3.
void cut_into(const TriMesh& m, std::vector<std::array<std::uint32_t, 3>> tris, std::uint32_t k, std::vector<Piece>& out) {
  if (k <= 1 || tris.size() < 2) {
    out.push_back(piece_of(m, tris));
    return;
  }
  Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (const auto& t : tris) {
    const Vector3 c = centre(m, t);
    lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
    hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
  }
  const Vector3 extent = hi - lo;
  // Ties prefer x, then y, so equal extents always choose the same axis.
  const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
  // A stable sort keeps triangles with equal centres in input order, so the same mesh always cuts
  // the same way.
  std::stable_sort(tris.begin(), tris.end(), [&](const auto& a, const auto& b) {
    return axis_of(centre(m, a), axis) < axis_of(centre(m, b), axis);
  });
  const std::uint32_t k1 = k / 2;
  // The split follows the part counts: k = 3 over 10 triangles gives k1 = 1 and split 3, one part
  // of 3 triangles and 7 left for two more. The clamp leaves at least one triangle on each side.
  const std::size_t split = std::clamp<std::size_t>(tris.size() * k1 / k, 1, tris.size() - 1);
  cut_into(m, {tris.begin(), tris.begin() + static_cast<std::ptrdiff_t>(split)}, k1, out);
  cut_into(m, {tris.begin() + static_cast<std::ptrdiff_t>(split), tris.end()}, k - k1, out);
}

}  // namespace

std::vector<TriMesh> load_off_meshes(const fs::path& dir, std::size_t min_tris) {
  std::vector<TriMesh> out;
  for (const fs::path& f : files_ending(dir, ".off")) {
    if (auto m = read_off(f); m && m->tris.size() >= min_tris) out.push_back(std::move(*m));
  }
  return out;
}

TriMesh simplify(const TriMesh& mesh, std::size_t max_tris) {
  if (mesh.tris.size() <= max_tris) return mesh;
  // Vertices that share a cell of a grid of g^3 cells become their mean; triangles with two
  // corners in one cell go. A coarser grid until few enough are left.
  for (int g = 96; g >= 4; g = g * 4 / 5) {
    const auto cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    std::vector<std::int32_t> vertex_of_cell(cells, -1);
    std::vector<std::uint32_t> cell_vertex(mesh.positions.size());
    TriMesh out;
    std::vector<float> weight;
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
      const Vector3 p = mesh.positions[i];
      // Positions lie in [-0.5, 0.5], so (v + 0.5) * g falls in [0, g]; the clamp folds v = 0.5
      // into the last cell (g = 4: 4 becomes 3).
      const auto cell_on = [g](float v) { return static_cast<std::size_t>(std::clamp(static_cast<int>((v + 0.5f) * static_cast<float>(g)), 0, g - 1)); };
      const std::size_t cell = (cell_on(p.x) * static_cast<std::size_t>(g) + cell_on(p.y)) * static_cast<std::size_t>(g) + cell_on(p.z);
      // The first vertex in a cell creates its output vertex; the positions are summed here and
      // divided by their count below to give the mean.
      if (vertex_of_cell[cell] < 0) {
        vertex_of_cell[cell] = static_cast<std::int32_t>(out.positions.size());
        out.positions.push_back({});
        weight.push_back(0);
      }
      const auto v = static_cast<std::size_t>(vertex_of_cell[cell]);
      cell_vertex[i] = static_cast<std::uint32_t>(v);
      out.positions[v] = {out.positions[v].x + p.x, out.positions[v].y + p.y, out.positions[v].z + p.z};
      weight[v] += 1;
    }
    for (std::size_t v = 0; v < out.positions.size(); ++v) {
      out.positions[v] = {out.positions[v].x / weight[v], out.positions[v].y / weight[v], out.positions[v].z / weight[v]};
    }
    for (const auto& t : mesh.tris) {
      const std::array<std::uint32_t, 3> c{cell_vertex[t[0]], cell_vertex[t[1]], cell_vertex[t[2]]};
      // A triangle whose corners merged into fewer than three cells has collapsed and is dropped.
      if (c[0] != c[1] && c[1] != c[2] && c[0] != c[2]) out.tris.push_back(c);
    }
    if (out.tris.size() <= max_tris) return out;
  }
  // When even the 4-cell grid leaves too many, the original mesh is kept with its triangle list
  // cut to max_tris; its vertices are all kept.
  TriMesh tiny = mesh;
  tiny.tris.resize(max_tris);
  return tiny;
}

std::vector<Piece> cut(const TriMesh& mesh, std::uint32_t k) {
  std::vector<Piece> out;
  cut_into(mesh, mesh.tris, k, out);
  return out;
}

vantrel::dat::Bytes mesh_record(std::uint32_t did, const Piece& piece, float scale,
                                std::span<const std::uint32_t> surfaces) {
  const TriMesh& m = piece.mesh;
  // Unnormalised cross products are summed, so larger faces weigh more in each vertex normal.
  std::vector<Vector3> normals(m.positions.size());
  for (const auto& t : m.tris) {
    const Vector3 n = vantrel::common::cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
    for (std::uint32_t v : t) normals[v] = {normals[v].x + n.x, normals[v].y + n.y, normals[v].z + n.z};
  }
  vantrel::test::MeshBuilder b(did);
  for (std::uint32_t s : surfaces) b.surface(s);
  float lo = 1e30f, hi = -1e30f;
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    Vector3 n = normals[i];
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A vertex with no usable face gets a normal pointing straight up.
    n = len > 0 ? Vector3{n.x / len, n.y / len, n.z / len} : Vector3{0, 0, 1};
    const Vector3 p{m.positions[i].x * scale, m.positions[i].y * scale, m.positions[i].z * scale};
    lo = std::min(lo, p.z);
    hi = std::max(hi, p.z);
    // The texture repeats once a metre on the plane the normal faces most.
    const float ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
    // Ties prefer the x-facing plane, then y. A vertex facing mostly up is mapped by its x and y
    // in metres.
    const vantrel::dat::Vec2Duv uv = ax >= ay && ax >= az ? vantrel::dat::Vec2Duv{p.y, p.z}
                                     : ay >= az           ? vantrel::dat::Vec2Duv{p.x, p.z}
                                                          : vantrel::dat::Vec2Duv{p.x, p.y};
    b.vertex(static_cast<std::uint16_t>(i), p, {uv}, n);
  }
  const auto bands = static_cast<float>(std::max<std::size_t>(surfaces.size(), 1));
  for (std::size_t f = 0; f < m.tris.size(); ++f) {
    const auto& t = m.tris[f];
    // The face height is scaled like lo and hi, which were measured on the scaled positions.
    const float z = (m.positions[t[0]].z + m.positions[t[1]].z + m.positions[t[2]].z) * scale / 3;
    const float at = hi > lo ? (z - lo) / (hi - lo) : 0;
    // Example: three surfaces with lo = 0 and hi = 3. A face at z = 1.5 gives 0.5 * 3 = 1.5, so
    // band 1; at z = 3, 3 is capped at band 2.
    const auto band = static_cast<std::int16_t>(std::min(bands - 1, std::floor(at * bands)));
    vantrel::test::Face face;
    face.pos_surface = band;
    b.polygon(static_cast<std::uint16_t>(f), {static_cast<std::int16_t>(t[0]), static_cast<std::int16_t>(t[1]), static_cast<std::int16_t>(t[2])},
              face);
  }
  // Positions are already relative to the piece's centroid, so the record is centred at zero.
  b.center({0, 0, 0});
  return b.bytes();
}

}  // namespace make_world
