#pragma once
// What the world maker's parts share: a seeded random stream, the DID ranges of each record kind,
// the decoded images of the texture package and the meshes of the mesh package, and the record
// writer. Everything is a function of the seed and the assets: the same seed, assets and counts
// write the same bytes, however many threads convert the textures.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/common/math.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace make_world {

namespace fs = std::filesystem;

// splitmix64: one 64-bit state, the same numbers on every platform (the standard distributions
// are not specified bit for bit, so none is used).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // A stream of its own for item `index` of kind `kind`, independent of the order items are made.
  Rng(std::uint64_t seed, std::uint32_t kind, std::uint64_t index)
      : state_(seed ^ (std::uint64_t{kind} << 56) ^ (index * 0x9E3779B97F4A7C15ull)) {
    next();
  }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) (n > 0); the bias of the modulo is below 2^-32 for the n used here.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  // Uniform in [0, 1).
  float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }
  float between(float lo, float hi) { return lo + (hi - lo) * unit(); }
  bool chance(float p) { return unit() < p; }
  // An index into weights, each chosen in proportion to its weight.
  std::size_t pick(std::span<const std::uint32_t> weights);

 private:
  std::uint64_t state_;
};

// The first DID of each record kind; item i of a kind is base + i.
inline constexpr std::uint32_t mesh_base = 0x01100000;
inline constexpr std::uint32_t setup_base = 0x02100000;
inline constexpr std::uint32_t animation_base = 0x03100000;
inline constexpr std::uint32_t palette_base = 0x04100000;
inline constexpr std::uint32_t surface_texture_base = 0x05100000;
inline constexpr std::uint32_t texture_base = 0x06100000;
inline constexpr std::uint32_t surface_base = 0x08100000;
inline constexpr std::uint32_t motion_table_base = 0x09100000;
// The deliberately broken records sit apart, at 0x..1FFF01 and on.
inline constexpr std::uint32_t broken_low = 0x001FFF00;

// Writes records under DIR/eor/portal from any thread; remembers the first failure.
class RecordWriter {
 public:
  explicit RecordWriter(fs::path dir) : dir_(std::move(dir)) {}
  void put(std::uint32_t did, std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool ok() const;
  [[nodiscard]] const fs::path& dir() const { return dir_; }
  [[nodiscard]] std::uint64_t bytes_written() const;

 private:
  fs::path dir_;
  mutable std::mutex mutex_;
  bool ok_ = true;
  std::uint64_t bytes_ = 0;
};

// The regular files under dir whose names end in extension (".png"), sorted by path.
[[nodiscard]] std::vector<fs::path> files_ending(const fs::path& dir, std::string_view extension);

// An RGBA8 image, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool has_alpha = false;  // some pixel is not opaque
};

// Every PNG under dir (sorted by path) that decodes, as RGBA8; files that do not are skipped.
[[nodiscard]] std::vector<Image> load_images(const fs::path& dir);

// How many surfaces of each format were written.
struct SurfaceCounts {
  std::uint64_t dxt1 = 0, dxt3 = 0, dxt5 = 0, p8 = 0, rgb = 0, argb = 0, solid = 0;
  std::uint64_t pixels = 0;
};

// The longest side a surface may have (64 to 1024 pixels are drawn; --max-side lowers it).
inline constexpr int largest_surface_side = 1024;

// Writes `count` surfaces (surface, surface texture, texture and, for P8, a palette each) cut
// from the images, none with a side above max_side (halved until it fits), on `jobs` threads.
[[nodiscard]] SurfaceCounts write_surfaces(RecordWriter& out, std::span<const Image> images, std::uint32_t count,
                                           std::uint64_t seed, int max_side, unsigned jobs);

// A triangle mesh in its own units.
struct TriMesh {
  std::vector<vantrel::common::Vector3> positions;
  std::vector<std::array<std::uint32_t, 3>> tris;
};

// Every OFF file under dir (sorted by path) with at least min_tris triangles once its faces are
// fanned, scaled into a unit box centred on the origin; files that do not parse are skipped.
[[nodiscard]] std::vector<TriMesh> load_off_meshes(const fs::path& dir, std::size_t min_tris);

// The mesh simplified by clustering its vertices on a grid until it has at most max_tris
// triangles (unchanged when it has no more).
[[nodiscard]] TriMesh simplify(const TriMesh& mesh, std::size_t max_tris);

// A part of a model: its triangles around their centroid (origin), which places it.
struct Piece {
  TriMesh mesh;  // positions relative to origin
  vantrel::common::Vector3 origin;
};

// The mesh cut into k pieces by halving along the longest side of the triangles' centres.
[[nodiscard]] std::vector<Piece> cut(const TriMesh& mesh, std::uint32_t k);

// The mesh record of a piece at `scale` (metres per unit): normals from the faces, texture
// coordinates by projecting each vertex on the plane its normal faces most, one surface per
// height band of the piece.
[[nodiscard]] vantrel::dat::Bytes mesh_record(std::uint32_t did, const Piece& piece, float scale,
                                              std::span<const std::uint32_t> surfaces);

}  // namespace make_world
