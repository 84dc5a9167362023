#include "meshopt_compress.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

namespace vantrel::app::gltf {

namespace {

using nlohmann::json;
template <class T>
using Result = std::expected<T, std::string>;

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t chunk_json = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t chunk_bin = 0x004E4942;   // "BIN\0"
constexpr int component_byte = 5120, component_short = 5122, component_unsigned_short = 5123,
              component_unsigned_int = 5125, component_float = 5126;
constexpr int target_array_buffer = 34962, target_element_array_buffer = 34963;
constexpr std::string_view meshopt_extension = "EXT_meshopt_compression";
constexpr std::string_view quantization_extension = "KHR_mesh_quantization";

std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Glb {
  json doc;
  std::span<const std::uint8_t> bin;
};

Result<Glb> read_glb(std::span<const std::uint8_t> b) {
  if (b.size() < 20 || get_u32(b, 0) != glb_magic || get_u32(b, 4) != 2 || get_u32(b, 8) != b.size()) {
    return std::unexpected(std::string("not a glTF 2.0 binary"));
  }
  const std::size_t json_bytes = get_u32(b, 12);
  if (get_u32(b, 16) != chunk_json || json_bytes > b.size() - 20) return std::unexpected(std::string("no JSON chunk"));
  Glb glb;
  glb.doc = json::parse(b.begin() + 20, b.begin() + 20 + static_cast<std::ptrdiff_t>(json_bytes), nullptr, false);
  if (glb.doc.is_discarded() || !glb.doc.is_object()) return std::unexpected(std::string("the JSON chunk does not parse"));
  const std::size_t at = 20 + json_bytes;
  if (b.size() - at >= 8 && get_u32(b, at + 4) == chunk_bin) {
    const std::size_t bin_bytes = get_u32(b, at);
    if (bin_bytes > b.size() - at - 8) return std::unexpected(std::string("the binary chunk is cut short"));
    glb.bin = b.subspan(at + 8, bin_bytes);
  }
  return glb;
}

std::vector<std::uint8_t> write_glb(const json& doc, const std::vector<std::uint8_t>& bin) {
  std::string text = doc.dump();
  while (text.size() % 4 != 0) text.push_back(' ');
  const std::size_t bin_bytes = (bin.size() + 3) & ~std::size_t{3};
  const std::size_t total = 12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin_bytes);
  std::vector<std::uint8_t> out;
  out.reserve(total);
  put_u32(out, glb_magic);
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(total));
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  put_u32(out, chunk_json);
  out.insert(out.end(), text.begin(), text.end());
  if (!bin.empty()) {
    put_u32(out, static_cast<std::uint32_t>(bin_bytes));
    put_u32(out, chunk_bin);
    out.insert(out.end(), bin.begin(), bin.end());
    out.resize(total, 0);
  }
  return out;
}

int components_of(const std::string& type) {
  static const std::map<std::string, int, std::less<>> n{{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}};
  const auto it = n.find(type);
  return it == n.end() ? 0 : it->second;
}

int component_bytes(int component_type) {
  switch (component_type) {
    case 5120:
    case 5121:
      return 1;
    case 5122:
    case 5123:
      return 2;
    case 5125:
    case 5126:
      return 4;
    default:
      return 0;
  }
}

// The plain file's accessors, read.
class Source {
 public:
  explicit Source(const Glb& glb) : doc_(glb.doc), bin_(glb.bin) {}

  [[nodiscard]] Result<std::vector<float>> floats(int accessor, int want_components) const {
    auto raw = elements(accessor, component_float, want_components);
    if (!raw) return std::unexpected(raw.error());
    std::vector<float> out(raw->count * static_cast<std::size_t>(want_components));
    for (std::size_t i = 0; i < raw->count; ++i) {
      std::memcpy(&out[i * static_cast<std::size_t>(want_components)], raw->at(i), 4 * static_cast<std::size_t>(want_components));
    }
    return out;
  }

  [[nodiscard]] Result<std::vector<std::uint32_t>> indices(int accessor) const {
    const json& a = doc_["accessors"].at(static_cast<std::size_t>(accessor));
    const int type = a.value("componentType", 0);
    auto raw = elements(accessor, type, 1);
    if (!raw) return std::unexpected(raw.error());
    std::vector<std::uint32_t> out(raw->count);
    for (std::size_t i = 0; i < raw->count; ++i) {
      const std::uint8_t* p = raw->at(i);
      out[i] = type == 5121 ? p[0] : type == 5123 ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 : get_u32({p, 4}, 0);
    }
    return out;
  }

 private:
  struct Raw {
    const std::uint8_t* base;
    std::size_t count;
    std::size_t stride;
    [[nodiscard]] const std::uint8_t* at(std::size_t i) const { return base + i * stride; }
  };

  [[nodiscard]] Result<Raw> elements(int accessor, int component_type, int want_components) const {
    const json& accessors = doc_["accessors"];
    if (accessor < 0 || static_cast<std::size_t>(accessor) >= accessors.size()) {
      return std::unexpected(fmt::format("accessor {} does not exist", accessor));
    }
    const json& a = accessors[static_cast<std::size_t>(accessor)];
    const int components = components_of(a.value("type", ""));
    const int bytes = component_bytes(a.value("componentType", 0));
    if (a.value("componentType", 0) != component_type || components != want_components || bytes == 0 ||
        !a.contains("bufferView")) {
      return std::unexpected(fmt::format("accessor {} is not of the exporter's form", accessor));
    }
    const json& v = doc_["bufferViews"].at(a["bufferView"].get<std::size_t>());
    const std::size_t count = a.value("count", std::size_t{0});
    const std::size_t element = static_cast<std::size_t>(bytes) * static_cast<std::size_t>(components);
    const std::size_t stride = v.value("byteStride", element);
    const std::size_t offset = v.value("byteOffset", std::size_t{0}) + a.value("byteOffset", std::size_t{0});
    const std::size_t length = v.value("byteLength", std::size_t{0});
    if (count == 0 || stride < element || length < (count - 1) * stride + element || offset > bin_.size() ||
        bin_.size() - offset < length) {
      return std::unexpected(fmt::format("accessor {} lies outside the binary chunk", accessor));
    }
    return Raw{bin_.data() + offset, count, stride};
  }

  const json& doc_;
  std::span<const std::uint8_t> bin_;
};

// How a view's bytes are encoded.
enum class Mode : std::uint8_t { Attributes, Triangles };
enum class Filter : std::uint8_t { None, Octahedral, Quaternion, Exponential };

std::string_view mode_name(Mode m) { return m == Mode::Attributes ? "ATTRIBUTES" : "TRIANGLES"; }
std::string_view filter_name(Filter f) {
  switch (f) {
    case Filter::Octahedral:
      return "OCTAHEDRAL";
    case Filter::Quaternion:
      return "QUATERNION";
    case Filter::Exponential:
      return "EXPONENTIAL";
    case Filter::None:
      break;
  }
  return "NONE";
}

// Where an accessor's elements went: a stream and the byte offset in its decoded view.
struct Place {
  std::size_t stream = 0;
  std::size_t offset = 0;
};

// The compact file's views, accessors and binary chunk. Elements of one kind (mode, filter,
// stride, target) from every primitive and track go into one stream, encoded as one view at the
// end: fewer views (each costs about 200 bytes of JSON) and longer runs for the codecs.
class Target {
 public:
  json views = json::array();
  json accessors = json::array();
  std::vector<std::uint8_t> bin;
  std::size_t fallback_bytes = 0;

  // A view of bytes as they are, in the binary chunk.
  int plain_view(std::span<const std::uint8_t> bytes) {
    align_bin();
    json v{{"buffer", 0}, {"byteLength", bytes.size()}};
    if (!bin.empty()) v["byteOffset"] = bin.size();
    bin.insert(bin.end(), bytes.begin(), bytes.end());
    views.push_back(std::move(v));
    return static_cast<int>(views.size() - 1);
  }

  // count elements of stride bytes (for Triangles: count u32 indices, stored stride bytes each)
  // appended to the stream of their kind. vertex: vertex attributes (their view names its stride).
  Place append(const void* data, std::size_t count, std::size_t stride, Mode mode, Filter filter, int target,
               bool vertex) {
    const auto key = std::tuple{mode, filter, stride, target, vertex};
    auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Stream& st) { return st.key == key; });
    if (it == streams_.end()) it = streams_.insert(streams_.end(), Stream{key, {}, {}, 0});
    const Place place{static_cast<std::size_t>(it - streams_.begin()), it->count * stride};
    if (mode == Mode::Triangles) {
      const auto* idx = static_cast<const std::uint32_t*>(data);
      it->indices.insert(it->indices.end(), idx, idx + count);
    } else {
      const auto* p = static_cast<const std::uint8_t*>(data);
      it->bytes.insert(it->bytes.end(), p, p + count * stride);
    }
    it->count += count;
    return place;
  }

  // An accessor over the elements at place (its bufferView and byteOffset are set by finish).
  int accessor(json a, Place place) {
    accessors.push_back(std::move(a));
    placed_.emplace_back(accessors.size() - 1, place);
    return static_cast<int>(accessors.size() - 1);
  }
  int accessor(json a) {
    accessors.push_back(std::move(a));
    return static_cast<int>(accessors.size() - 1);
  }

  // Encodes every stream into the binary chunk, each decoded into its place in the fallback
  // buffer, and points the accessors at them.
  Result<void> finish() {
    std::vector<int> view_of;
    for (const Stream& st : streams_) {
      const auto [mode, filter, stride, target, vertex] = st.key;
      std::vector<std::uint8_t> encoded;
      if (mode == Mode::Triangles) {
        encoded.resize(meshopt_encodeIndexBufferBound(st.count, st.count));
        encoded.resize(meshopt_encodeIndexBuffer(encoded.data(), encoded.size(), st.indices.data(), st.count));
      } else {
        encoded.resize(meshopt_encodeVertexBufferBound(st.count, stride));
        encoded.resize(meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), st.bytes.data(), st.count, stride));
      }
      if (encoded.empty()) return std::unexpected(std::string("meshoptimizer: the encoder had no room"));
      align_bin();
      const std::size_t at = bin.size();
      bin.insert(bin.end(), encoded.begin(), encoded.end());
      fallback_bytes = (fallback_bytes + 3) & ~std::size_t{3};
      json ext{{"buffer", 0}, {"byteOffset", at}, {"byteLength", encoded.size()}, {"byteStride", stride},
               {"count", st.count}, {"mode", mode_name(mode)}};
      if (filter != Filter::None) ext["filter"] = filter_name(filter);
      json v{{"buffer", 1}, {"byteLength", st.count * stride}};
      if (fallback_bytes != 0) v["byteOffset"] = fallback_bytes;
      if (vertex) v["byteStride"] = stride;
      if (target != 0) v["target"] = target;
      v["extensions"][meshopt_extension] = std::move(ext);
      fallback_bytes += st.count * stride;
      views.push_back(std::move(v));
      view_of.push_back(static_cast<int>(views.size() - 1));
    }
    for (const auto& [accessor, place] : placed_) {
      accessors[accessor]["bufferView"] = view_of[place.stream];
      if (place.offset != 0) accessors[accessor]["byteOffset"] = place.offset;
    }
    return {};
  }

 private:
  using Key = std::tuple<Mode, Filter, std::size_t, int, bool>;
  struct Stream {
    Key key;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> indices;
    std::size_t count = 0;
  };

  void align_bin() { bin.resize((bin.size() + 3) & ~std::size_t{3}, 0); }

  std::vector<Stream> streams_;
  std::vector<std::pair<std::size_t, Place>> placed_;
};

// The position quantization of one mesh: p = origin + step * q.
struct Grid {
  std::array<double, 3> origin{};
  double step = 1.0;
};

std::uint16_t quantize(float v, double origin, double step, int bits) {
  const double q = std::round((double{v} - origin) / step);
  return static_cast<std::uint16_t>(std::clamp(q, 0.0, double((1 << bits) - 1)));
}

// The uv quantization of one material: uv = offset + scale * q, q of its bits, the same for
// every texture of the material (KHR_texture_transform on each).
struct UvGrid {
  std::array<double, 2> offset{0.0, 0.0};
  std::array<double, 2> scale{1.0, 1.0};
  int bits = uv_min_bits;
};

// One vertex quantized: the unit of vertex de-duplication.
struct Quantized {
  std::array<std::uint16_t, 4> position;  // x, y, z, 0
  std::array<std::int8_t, 4> normal;      // octahedral x, y, 1, 0
  std::array<std::int8_t, 4> tangent;     // octahedral x, y, 1, handedness
  std::array<std::uint16_t, 2> uv;
};
static_assert(sizeof(Quantized) == 20);

// A float-valued number as the double of its shortest text (0.1f as 0.1, not
// 0.10000000149011612): a reader's float of it is the same float.
double shortest(double v) { return std::strtod(fmt::format("{}", static_cast<float>(v)).c_str(), nullptr); }

// Where a primitive's vertices go in the compact file's mesh: p' = rotation * p + offset
// (row-major). Identity for a primitive that keeps its part; a part's rest placement when the
// parts of a model without animations become one mesh.
struct Affine {
  std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 3> offset{0, 0, 0};
  bool identity = true;

  // The placement of a node's translation and rotation (a unit quaternion x, y, z, w).
  static Affine of_node(const json& node) {
    Affine a;
    const json t = node.value("translation", json{0.0, 0.0, 0.0});
    const json r = node.value("rotation", json{0.0, 0.0, 0.0, 1.0});
    const double x = r.at(0).get<double>(), y = r.at(1).get<double>(), z = r.at(2).get<double>(),
                 w = r.at(3).get<double>();
    a.rotation = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                  2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                  2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (std::size_t c = 0; c < 3; ++c) a.offset[c] = t.at(c).get<double>();
    a.identity = a.rotation == Affine{}.rotation && a.offset == Affine{}.offset;
    return a;
  }

  // Points (xyz at every `stride` floats) placed.
  void place_points(std::span<float> v, std::size_t stride) const { apply(v, stride, true); }
  // Directions (normals, tangents) turned, and made unit again.
  void place_directions(std::span<float> v, std::size_t stride) const { apply(v, stride, false); }

 private:
  void apply(std::span<float> v, std::size_t stride, bool point) const {
    for (std::size_t i = 0; i + 3 <= v.size(); i += stride) {
      const double x = v[i], y = v[i + 1], z = v[i + 2];
      std::array<double, 3> out{};
      for (std::size_t row = 0; row < 3; ++row) {
        out[row] = rotation[row * 3] * x + rotation[row * 3 + 1] * y + rotation[row * 3 + 2] * z +
                   (point ? offset[row] : 0.0);
      }
      if (!point) {
        const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        if (length > 0.0) {
          for (double& c : out) c /= length;
        }
      }
      for (std::size_t c = 0; c < 3; ++c) v[i + c] = static_cast<float>(out[c]);
    }
  }
};

// One source primitive of a compact primitive, and where its vertices go.
struct Piece {
  const json* prim;
  Affine place;
};

// The positions of a source primitive, placed.
Result<std::vector<float>> placed_positions(const Source& src, const Piece& piece) {
  auto positions = src.floats(piece.prim->at("attributes").at("POSITION").get<int>(), 3);
  if (positions && !piece.place.identity) piece.place.place_points(*positions, 3);
  return positions;
}

// A source primitive's vertices (placed) and triangles, checked to be of the exporter's form.
struct PieceData {
  std::vector<float> positions, normals, uvs, tangents;
  std::vector<std::uint32_t> indices;
};

Result<PieceData> read_piece(const Source& src, const Piece& piece) {
  const json& prim = *piece.prim;
  const json& attrs = prim.at("attributes");
  PieceData d;
  auto positions = placed_positions(src, piece);
  if (!positions) return std::unexpected(positions.error());
  d.positions = *std::move(positions);
  const std::size_t n = d.positions.size() / 3;
  const auto read = [&](const char* name, int components, std::vector<float>& into) -> Result<void> {
    if (!attrs.contains(name)) return {};
    auto v = src.floats(attrs[name].get<int>(), components);
    if (!v) return std::unexpected(v.error());
    if (v->size() != n * static_cast<std::size_t>(components)) {
      return std::unexpected(fmt::format("{} has another vertex count than POSITION", name));
    }
    into = *std::move(v);
    return {};
  };
  for (const auto& [name, components, into] : {std::tuple{"NORMAL", 3, &d.normals}, std::tuple{"TEXCOORD_0", 2, &d.uvs},
                                               std::tuple{"TANGENT", 4, &d.tangents}}) {
    if (auto r = read(name, components, *into); !r) return std::unexpected(r.error());
  }
  for (const auto& [name, value] : attrs.items()) {
    if (name != "POSITION" && name != "NORMAL" && name != "TEXCOORD_0" && name != "TANGENT") {
      return std::unexpected(fmt::format("attribute {} is not of the exporter's form", name));
    }
  }
  if (d.normals.empty() || d.uvs.empty()) return std::unexpected(std::string("a primitive without normals or uvs"));
  if (!prim.contains("indices")) return std::unexpected(std::string("a primitive without indices"));
  auto indices = src.indices(prim["indices"].get<int>());
  if (!indices) return std::unexpected(indices.error());
  d.indices = *std::move(indices);
  if (d.indices.size() % 3 != 0 ||
      std::any_of(d.indices.begin(), d.indices.end(), [&](std::uint32_t i) { return i >= n; })) {
    return std::unexpected(std::string("indices that are not a triangle list of the vertices"));
  }
  if (!piece.place.identity) {
    piece.place.place_directions(d.normals, 3);
    piece.place.place_directions(d.tangents, 4);
  }
  return d;
}

// Every primitive's vertices in one space: each attribute one accessor over all of them, each
// primitive's indices naming vertices of that space. A primitive's vertices are quantized, those
// that became equal merged, its triangles ordered for the vertex cache and its vertices in the
// order the triangles first use them; primitives follow one another, so the index codec meets
// nearly every vertex as "the next one".
class VertexSpace {
 public:
  // Reads the pieces of one primitive (their vertices placed, their triangles one list) and
  // quantizes them on the primitive's grid and its material's uv grid.
  Result<void> add(const Source& src, json& prim, std::span<const Piece> pieces, const Grid& grid,
                   const UvGrid& uv_grid) {
    std::vector<float> positions, normals, uvs, tangents;
    std::vector<std::uint32_t> indices;
    std::size_t with_tangents = 0;
    for (const Piece& piece : pieces) {
      auto read = read_piece(src, piece);
      if (!read) return std::unexpected(read.error());
      const auto base = static_cast<std::uint32_t>(positions.size() / 3);
      if (read->positions.size() / 3 > std::numeric_limits<std::uint32_t>::max() - base) {
        return std::unexpected(std::string("more vertices than 32-bit indices can name"));
      }
      for (const std::uint32_t i : read->indices) indices.push_back(i + base);
      if (!read->tangents.empty()) ++with_tangents;
      positions.insert(positions.end(), read->positions.begin(), read->positions.end());
      normals.insert(normals.end(), read->normals.begin(), read->normals.end());
      uvs.insert(uvs.end(), read->uvs.begin(), read->uvs.end());
      tangents.insert(tangents.end(), read->tangents.begin(), read->tangents.end());
    }
    if (with_tangents != 0 && with_tangents != pieces.size()) {
      return std::unexpected(std::string("primitives joined with and without tangents"));
    }
    const std::size_t n = positions.size() / 3;
    std::vector<float> four(n * 4, 0.0f);
    for (std::size_t i = 0; i < n; ++i) std::copy_n(&normals[i * 3], 3, &four[i * 4]);
    std::vector<std::array<std::int8_t, 4>> oct_normals(n), oct_tangents(n, {127, 0, 127, 127});
    meshopt_encodeFilterOct(oct_normals.data(), n, 4, normal_bits, four.data());
    if (!tangents.empty()) meshopt_encodeFilterOct(oct_tangents.data(), n, 4, normal_bits, tangents.data());
    std::vector<Quantized> q(n);
    for (std::size_t i = 0; i < n; ++i) {
      q[i].normal = oct_normals[i];
      q[i].tangent = oct_tangents[i];  // a placeholder no primitive names where there are no tangents
      for (std::size_t c = 0; c < 3; ++c) q[i].position[c] = quantize(positions[i * 3 + c], grid.origin[c], grid.step, position_bits);
      q[i].position[3] = 0;
      for (std::size_t c = 0; c < 2; ++c) q[i].uv[c] = quantize(uvs[i * 2 + c], uv_grid.offset[c], uv_grid.scale[c], uv_grid.bits);
    }
    // Vertices that quantized alike are one vertex; then the cache and fetch order.
    std::vector<std::uint32_t> remap(n);
    std::size_t unique = meshopt_generateVertexRemap(remap.data(), indices.data(), indices.size(), q.data(), n, sizeof(Quantized));
    meshopt_remapIndexBuffer(indices.data(), indices.data(), indices.size(), remap.data());
    std::vector<Quantized> merged(unique);
    meshopt_remapVertexBuffer(merged.data(), q.data(), n, sizeof(Quantized), remap.data());
    meshopt_optimizeVertexCache(indices.data(), indices.data(), indices.size(), unique);
    remap.assign(unique, 0);
    unique = meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), indices.size(), unique);
    meshopt_remapIndexBuffer(indices.data(), indices.data(), indices.size(), remap.data());
    q.assign(unique, Quantized{});
    meshopt_remapVertexBuffer(q.data(), merged.data(), merged.size(), sizeof(Quantized), remap.data());

    const auto base = static_cast<std::uint32_t>(vertices_.size());
    for (const Quantized& v : q) {
      vertices_.push_back(v);
      for (std::size_t c = 0; c < 3; ++c) {
        lo_[c] = std::min<int>(lo_[c], v.position[c]);
        hi_[c] = std::max<int>(hi_[c], v.position[c]);
      }
    }
    for (std::uint32_t& i : indices) i += base;
    prims_.push_back(Placed{&prim, std::move(indices), !tangents.empty()});
    return {};
  }

  // The accessors: one per attribute over the whole space, one per primitive for its indices.
  void emit(Target& t) {
    if (prims_.empty()) return;
    const std::size_t n = vertices_.size();
    const auto stream = [&](auto member) {
      using Field = std::remove_cvref_t<decltype(vertices_[0].*member)>;
      std::vector<Field> out(n);
      for (std::size_t i = 0; i < n; ++i) out[i] = vertices_[i].*member;
      return out;
    };
    const auto positions = stream(&Quantized::position);
    const int position = t.accessor(
        {{"componentType", component_unsigned_short}, {"count", n}, {"type", "VEC3"}, {"min", lo_}, {"max", hi_}},
        t.append(positions.data(), n, 8, Mode::Attributes, Filter::None, target_array_buffer, true));
    const auto octahedral = [&](const std::vector<std::array<std::int8_t, 4>>& packed, const char* type) {
      return t.accessor({{"componentType", component_byte}, {"normalized", true}, {"count", n}, {"type", type}},
                        t.append(packed.data(), n, 4, Mode::Attributes, Filter::Octahedral, target_array_buffer, true));
    };
    const int normal = octahedral(stream(&Quantized::normal), "VEC3");
    const auto uvs = stream(&Quantized::uv);
    const int uv = t.accessor({{"componentType", component_unsigned_short}, {"count", n}, {"type", "VEC2"}},
                              t.append(uvs.data(), n, 4, Mode::Attributes, Filter::None, target_array_buffer, true));
    const bool any_tangents = std::any_of(prims_.begin(), prims_.end(), [](const Placed& p) { return p.tangents; });
    const int tangent = any_tangents ? octahedral(stream(&Quantized::tangent), "VEC4") : -1;
    const bool wide = n > 0xFFFF;
    for (Placed& p : prims_) {
      json& attrs = (*p.prim)["attributes"];
      attrs["POSITION"] = position;
      attrs["NORMAL"] = normal;
      attrs["TEXCOORD_0"] = uv;
      if (p.tangents) attrs["TANGENT"] = tangent;
      (*p.prim)["indices"] =
          t.accessor({{"componentType", wide ? component_unsigned_int : component_unsigned_short},
                      {"count", p.indices.size()},
                      {"type", "SCALAR"}},
                     t.append(p.indices.data(), p.indices.size(), wide ? 4 : 2, Mode::Triangles, Filter::None,
                              target_element_array_buffer, false));
    }
  }

 private:
  struct Placed {
    json* prim;
    std::vector<std::uint32_t> indices;
    bool tangents;
  };

  std::vector<Quantized> vertices_;
  std::array<int, 3> lo_{65535, 65535, 65535}, hi_{0, 0, 0};
  std::vector<Placed> prims_;
};

// The uv grid of each material: the box of the uvs of every primitive that uses it.
// The largest width and height of the textures material draws with; nullopt when it has none or
// the size of one is not known.
std::optional<std::array<double, 2>> texels_of(const json& doc, int material,
                                               std::span<const std::array<std::uint32_t, 2>> texture_sizes) {
  if (material < 0 || !doc.contains("materials") || static_cast<std::size_t>(material) >= doc["materials"].size()) {
    return std::nullopt;
  }
  const json& m = doc["materials"][static_cast<std::size_t>(material)];
  std::array<double, 2> texels{0.0, 0.0};
  bool any = false;
  for (const json* info : {m.contains("pbrMetallicRoughness") ? &m["pbrMetallicRoughness"] : nullptr, &m}) {
    if (info == nullptr) continue;
    for (const char* slot : {"baseColorTexture", "normalTexture", "emissiveTexture"}) {
      if (!info->contains(slot)) continue;
      const auto index = (*info)[slot].value("index", std::size_t{0});
      if (index >= texture_sizes.size() || texture_sizes[index][0] == 0 || texture_sizes[index][1] == 0) return std::nullopt;
      for (std::size_t c = 0; c < 2; ++c) texels[c] = std::max(texels[c], double(texture_sizes[index][c]));
      any = true;
    }
  }
  return any ? std::optional(texels) : std::nullopt;
}

Result<std::map<int, UvGrid>> uv_grids(const Source& src, const json& doc,
                                       std::span<const std::array<std::uint32_t, 2>> texture_sizes) {
  std::map<int, std::array<double, 4>> box;  // material -> u0, v0, u1, v1
  for (const json& mesh : doc.value("meshes", json::array())) {
    for (const json& prim : mesh.value("primitives", json::array())) {
      if (!prim.contains("attributes") || !prim["attributes"].contains("TEXCOORD_0")) continue;
      auto uvs = src.floats(prim["attributes"]["TEXCOORD_0"].get<int>(), 2);
      if (!uvs) return std::unexpected(uvs.error());
      auto [it, fresh] = box.try_emplace(prim.value("material", -1), std::array<double, 4>{1e300, 1e300, -1e300, -1e300});
      for (std::size_t i = 0; i < uvs->size(); ++i) {
        it->second[i % 2] = std::min(it->second[i % 2], double{(*uvs)[i]});
        it->second[2 + i % 2] = std::max(it->second[2 + i % 2], double{(*uvs)[i]});
      }
    }
  }
  std::map<int, UvGrid> grids;
  for (const auto& [material, b] : box) {
    UvGrid g;
    if (const auto texels = texels_of(doc, material, texture_sizes)) {
      // Steps of at most half a texel: the box's span in texels, twice, within the bits' range.
      const double span = std::max((b[2] - b[0]) * (*texels)[0], (b[3] - b[1]) * (*texels)[1]);
      g.bits = 1;
      while (g.bits < 16 && double((1 << g.bits) - 1) < 2.0 * span) ++g.bits;
    } else {
      // uv_min_bits per repeat of the texture: a box of up to one repeat gets uv_min_bits, each
      // doubling one bit more (at most 16).
      const double repeats = std::max(b[2] - b[0], b[3] - b[1]);
      g.bits = uv_min_bits;
      while (g.bits < 16 && repeats > double(1 << (g.bits - uv_min_bits))) ++g.bits;
    }
    for (int c = 0; c < 2; ++c) {
      g.offset[c] = shortest(b[c]);
      const double step = shortest((b[2 + c] - g.offset[c]) / ((1 << g.bits) - 1));
      g.scale[c] = step > 0.0 && std::isfinite(step) ? step : 1.0;
    }
    grids[material] = g;
  }
  return grids;
}

// KHR_texture_transform on every texture of a material, from its uv grid; false when it has none.
bool add_uv_transform(json& material, const UvGrid& g) {
  json transform{{"offset", {g.offset[0], g.offset[1]}}, {"scale", {g.scale[0], g.scale[1]}}};
  bool any = false;
  const auto on = [&](json& info) {
    info["extensions"]["KHR_texture_transform"] = transform;
    any = true;
  };
  if (material.contains("pbrMetallicRoughness") && material["pbrMetallicRoughness"].contains("baseColorTexture")) {
    on(material["pbrMetallicRoughness"]["baseColorTexture"]);
  }
  if (material.contains("emissiveTexture")) on(material["emissiveTexture"]);
  if (material.contains("normalTexture")) on(material["normalTexture"]);
  return any;
}

// The grid of a compact mesh: the corner of the box of every piece's placed positions; its step
// spans the longest side in position_bits. (compact_glb then gives every mesh the largest step of
// all, the model's one precision.)
Result<Grid> mesh_grid(const Source& src, std::span<const Piece> pieces) {
  std::array<double, 3> lo{}, hi{};
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  for (const Piece& piece : pieces) {
    auto positions = placed_positions(src, piece);
    if (!positions) return std::unexpected(positions.error());
    for (std::size_t i = 0; i < positions->size(); ++i) {
      lo[i % 3] = std::min(lo[i % 3], double{(*positions)[i]});
      hi[i % 3] = std::max(hi[i % 3], double{(*positions)[i]});
    }
  }
  Grid g;
  double extent = 0.0;
  for (int c = 0; c < 3; ++c) {
    g.origin[c] = std::isfinite(lo[c]) ? double{static_cast<float>(lo[c])} : 0.0;
    if (std::isfinite(hi[c])) extent = std::max(extent, hi[c] - g.origin[c]);
  }
  // A float step, so that the node's scale in the file is the step used here.
  const float step = static_cast<float>(extent / ((1 << position_bits) - 1));
  g.step = step > 0.0f && std::isfinite(step) ? double{step} : 0.0;  // 0: a box without extent
  return g;
}

// The animation accessors: key times as they are; translations with a shared-exponent mantissa;
// rotations as quaternions.
Result<int> compact_track(const Source& src, Target& t, const json& old, int accessor, const std::string& path,
                          bool input) {
  if (input) {
    auto times = src.floats(accessor, 1);
    if (!times) return std::unexpected(times.error());
    json a{{"componentType", component_float}, {"count", times->size()}, {"type", "SCALAR"}};
    if (old.contains("min")) a["min"] = old["min"];
    if (old.contains("max")) a["max"] = old["max"];
    return t.accessor(std::move(a), t.append(times->data(), times->size(), 4, Mode::Attributes, Filter::None, 0, false));
  }
  if (path == "rotation") {
    auto q = src.floats(accessor, 4);
    if (!q) return std::unexpected(q.error());
    const std::size_t n = q->size() / 4;
    std::vector<std::int16_t> packed(n * 4);
    meshopt_encodeFilterQuat(packed.data(), n, 8, rotation_bits, q->data());
    return t.accessor({{"componentType", component_short}, {"normalized", true}, {"count", n}, {"type", "VEC4"}},
                      t.append(packed.data(), n, 8, Mode::Attributes, Filter::Quaternion, 0, false));
  }
  if (path == "translation" || path == "scale") {
    auto values = src.floats(accessor, 3);
    if (!values) return std::unexpected(values.error());
    const std::size_t n = values->size() / 3;
    std::vector<std::uint32_t> packed(n * 3);
    meshopt_encodeFilterExp(packed.data(), n, 12, translation_mantissa_bits, values->data());
    return t.accessor({{"componentType", component_float}, {"count", n}, {"type", "VEC3"}},
                      t.append(packed.data(), n, 12, Mode::Attributes, Filter::Exponential, 0, false));
  }
  return std::unexpected(fmt::format("an animation of {} is not of the exporter's form", path));
}

// A node's transform in fewer characters: floats by their shortest text, the identity rotation and
// the zero translation left out (they are the defaults).
void shorten_transform(json& node) {
  for (const char* key : {"translation", "rotation", "scale"}) {
    if (!node.contains(key)) continue;
    for (json& v : node[key]) v = shortest(v.get<double>());
  }
  if (node.contains("rotation") && node["rotation"] == json{0.0, 0.0, 0.0, 1.0}) node.erase("rotation");
  if (node.contains("translation") && node["translation"] == json{0.0, 0.0, 0.0}) node.erase("translation");
}

void add_extension(json& doc, std::string_view name, bool required) {
  for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
    if (!required && std::string_view(list) == "extensionsRequired") continue;
    json& l = doc[list];
    if (!l.is_array()) l = json::array();
    if (std::find(l.begin(), l.end(), name) == l.end()) l.push_back(name);
  }
}

// Materials alike but for their names become one, named as the first of them: a surface drawn
// double-sided by its rules is the same material whichever side its polygons were given.
void merge_same_materials(json& doc) {
  if (!doc.contains("materials") || !doc["materials"].is_array()) return;
  std::map<std::string, std::size_t> first;  // the material without its name -> its new index
  std::vector<std::size_t> index_of;
  json kept = json::array();
  for (const json& m : doc["materials"]) {
    json look = m;
    if (look.is_object()) look.erase("name");
    const auto [it, fresh] = first.try_emplace(look.dump(), kept.size());
    if (fresh) kept.push_back(m);
    index_of.push_back(it->second);
  }
  if (kept.size() == doc["materials"].size()) return;
  doc["materials"] = std::move(kept);
  if (!doc.contains("meshes")) return;
  for (json& mesh : doc["meshes"]) {
    if (!mesh.is_object() || !mesh.contains("primitives")) continue;
    for (json& prim : mesh["primitives"]) {
      if (!prim.contains("material") || !prim["material"].is_number_unsigned()) continue;
      const auto m = prim["material"].get<std::size_t>();
      if (m < index_of.size()) prim["material"] = index_of[m];
    }
  }
}

// The compact mesh of a still model: every part's primitives at the part's rest placement, one
// primitive per material (and attribute set), in the order the parts first use them.
struct Joined {
  json mesh;
  std::vector<std::vector<Piece>> pieces;  // of each primitive
  std::size_t parts = 0;                   // the model's part nodes
};

// A model without animations, its parts straight under the root (the form the exporter writes),
// draws the same as one mesh holding every part where it rests: the part nodes go, the JSON
// keeps one accessor of indices per material instead of one per part and material, and each
// material's triangles make one run for the codecs. nullopt for a file of another form, whose
// meshes stay as they are.
std::optional<Joined> join_still_parts(const json& doc) {
  if (doc.contains("animations") && !doc["animations"].empty()) return std::nullopt;
  if (!doc.contains("nodes") || !doc.contains("meshes") || !doc.contains("scenes")) return std::nullopt;
  const json& nodes = doc["nodes"];
  const json& scenes = doc["scenes"];
  if (scenes.size() != 1 || scenes[0].value("nodes", json::array()) != json{0} || nodes.empty()) return std::nullopt;
  const json& root = nodes[0];
  const json children = root.value("children", json::array());
  if (root.contains("mesh") || nodes.size() != children.size() + 1) return std::nullopt;
  Joined joined;
  joined.mesh = json{{"primitives", json::array()}};
  std::map<std::pair<int, bool>, std::size_t> group;  // (material, tangents) -> primitive
  std::set<std::size_t> seen;
  bool any_mesh = false;
  for (const json& c : children) {
    if (!c.is_number_unsigned()) return std::nullopt;
    const auto index = c.get<std::size_t>();
    if (index == 0 || index >= nodes.size() || !seen.insert(index).second) return std::nullopt;
    const json& node = nodes[index];
    // The exporter places a part by translation and rotation alone.
    for (const char* other : {"children", "matrix", "scale", "skin", "weights", "camera"}) {
      if (node.contains(other)) return std::nullopt;
    }
    const bool light = node.contains("extensions") && node["extensions"].contains("KHR_lights_punctual");
    if (!light) ++joined.parts;
    if (!node.contains("mesh")) continue;  // a light, or a part without triangles: kept as it is
    const auto mesh = node["mesh"].get<std::size_t>();
    if (mesh >= doc["meshes"].size()) return std::nullopt;
    const Affine place = Affine::of_node(node);
    any_mesh = true;
    for (const json& prim : doc["meshes"][mesh].at("primitives")) {
      if (prim.value("mode", 4) != 4 || prim.contains("targets") || !prim.contains("attributes")) return std::nullopt;
      const int material = prim.value("material", -1);
      const bool tangents = prim["attributes"].contains("TANGENT");
      auto [it, fresh] = group.try_emplace({material, tangents}, joined.pieces.size());
      if (fresh) {
        json out{{"attributes", json::object()}};
        if (material >= 0) out["material"] = material;
        joined.mesh["primitives"].push_back(std::move(out));
        joined.pieces.emplace_back();
      }
      joined.pieces[it->second].push_back(Piece{&prim, place});
    }
  }
  if (!any_mesh) return std::nullopt;
  return joined;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> compact_glb(
    std::span<const std::uint8_t> bytes, std::span<const std::array<std::uint32_t, 2>> texture_sizes) {
  // Index codec version 1 (decoded by every EXT_meshopt_compression reader): smaller than 0.
  static std::once_flag index_version;
  std::call_once(index_version, [] { meshopt_encodeIndexVersion(1); });
  auto glb = read_glb(bytes);
  if (!glb) return std::unexpected("compact glTF: " + glb.error());
  const Source src(*glb);
  json doc = glb->doc;
  Target t;
  bool transformed = false;
  try {
    merge_same_materials(doc);
    // The source's scene, meshes and materials as the compact file starts from them (doc changes
    // below; its accessors and views stay those of glb).
    const json shape = doc;
    // Meshes, each on a grid of its own, in one vertex space.
    auto uv = uv_grids(src, shape, texture_sizes);
    if (!uv) return std::unexpected("compact glTF: " + uv.error());
    json none = json::array();
    std::optional<Joined> joined = join_still_parts(shape);
    std::vector<std::vector<std::vector<Piece>>> pieces;  // of each compact mesh's primitives
    if (joined) {
      doc["meshes"] = json::array({std::move(joined->mesh)});
      pieces.push_back(std::move(joined->pieces));
    } else {
      for (const json& mesh : shape.contains("meshes") ? shape["meshes"] : none) {
        auto& of_mesh = pieces.emplace_back();
        for (const json& prim : mesh.at("primitives")) of_mesh.push_back({Piece{&prim, {}}});
      }
    }
    std::vector<Grid> grids;
    for (const auto& of_mesh : pieces) {
      std::vector<Piece> all;
      for (const auto& of_prim : of_mesh) all.insert(all.end(), of_prim.begin(), of_prim.end());
      auto grid = mesh_grid(src, all);
      if (!grid) return std::unexpected("compact glTF: " + grid.error());
      grids.push_back(*grid);
    }
    // One step for the whole model, as fine as its largest part needs: a small part gets no more
    // digits than the model can show, and its integers compress as well as the large part's.
    double step = 0.0;
    for (const Grid& g : grids) step = std::max(step, g.step);
    for (Grid& g : grids) g.step = step > 0.0 ? step : 1.0;
    VertexSpace space;
    for (std::size_t m = 0; m < pieces.size(); ++m) {
      json& prims = doc["meshes"][m]["primitives"];
      for (std::size_t p = 0; p < pieces[m].size(); ++p) {
        const auto g = uv->find(prims[p].value("material", -1));
        if (auto r = space.add(src, prims[p], pieces[m][p], grids[m], g != uv->end() ? g->second : UvGrid{}); !r) {
          return std::unexpected("compact glTF: " + r.error());
        }
      }
    }
    space.emit(t);
    for (const auto& [material, g] : *uv) {
      if (material < 0 || !doc.contains("materials") || static_cast<std::size_t>(material) >= doc["materials"].size()) continue;
      if (add_uv_transform(doc["materials"][static_cast<std::size_t>(material)], g)) transformed = true;
    }
    const auto grid_node = [&](std::size_t mesh) {
      const Grid& g = grids.at(mesh);
      json node{{"mesh", mesh}};
      node["translation"] = {shortest(g.origin[0]), shortest(g.origin[1]), shortest(g.origin[2])};
      const double s = shortest(g.step);
      node["scale"] = {s, s, s};
      return node;
    };
    if (joined) {
      // The root holds the one mesh's grid node, then what else it held (lights, parts without
      // triangles); its extras keep the model's count of parts.
      json nodes = json::array({doc["nodes"][0], grid_node(0)});
      nodes[0]["children"] = json::array({1});
      nodes[0]["extras"]["parts"] = joined->parts;
      for (const json& c : shape["nodes"][0]["children"]) {
        const json& child = shape["nodes"].at(c.get<std::size_t>());
        if (child.contains("mesh")) continue;
        nodes[0]["children"].push_back(nodes.size());
        nodes.push_back(child);
      }
      doc["nodes"] = std::move(nodes);
    } else if (doc.contains("nodes")) {
      // The node of each mesh hands it to a child that carries its grid: animations keep moving
      // the part node, and the child turns the integers back into the part's space.
      const std::size_t count = doc["nodes"].size();
      for (std::size_t i = 0; i < count; ++i) {
        json& node = doc["nodes"][i];
        if (!node.contains("mesh")) continue;
        json child = grid_node(node["mesh"].get<std::size_t>());
        node.erase("mesh");
        node["children"].push_back(doc["nodes"].size());
        doc["nodes"].push_back(std::move(child));
      }
    }
    if (doc.contains("nodes")) {
      for (json& node : doc["nodes"]) shorten_transform(node);
    }
    // Triangles are the default mode.
    for (json& mesh : doc.contains("meshes") ? doc["meshes"] : none) {
      for (json& prim : mesh["primitives"]) {
        if (prim.value("mode", 4) == 4) prim.erase("mode");
      }
    }
    // Animation tracks; the key times, shared by every sampler of an animation, once.
    for (json& anim : doc.contains("animations") ? doc["animations"] : none) {
      std::map<int, int> done;
      std::vector<std::string> paths(anim["samplers"].size());
      for (const json& c : anim["channels"]) paths.at(c["sampler"].get<std::size_t>()) = c["target"].value("path", "");
      for (std::size_t s = 0; s < anim["samplers"].size(); ++s) {
        json& sampler = anim["samplers"][s];
        for (const auto& [key, input] : {std::pair{"input", true}, std::pair{"output", false}}) {
          const int old = sampler[key].get<int>();
          auto it = done.find(old * 2 + (input ? 1 : 0));
          if (it == done.end()) {
            auto made = compact_track(src, t, glb->doc["accessors"].at(static_cast<std::size_t>(old)), old, paths[s], input);
            if (!made) return std::unexpected("compact glTF: " + made.error());
            it = done.emplace(old * 2 + (input ? 1 : 0), *made).first;
          }
          sampler[key] = it->second;
        }
      }
    }
    // Samplers without the default wrapping (repeat).
    for (json& sampler : doc.contains("samplers") ? doc["samplers"] : none) {
      for (const char* wrap : {"wrapS", "wrapT"}) {
        if (sampler.value(wrap, 0) == 10497) sampler.erase(wrap);
      }
    }
    // Images as they are, without their names (the material names the surface).
    for (json& image : doc.contains("images") ? doc["images"] : none) {
      image.erase("name");
      if (!image.contains("bufferView")) continue;
      const json& v = glb->doc["bufferViews"].at(image["bufferView"].get<std::size_t>());
      const std::size_t offset = v.value("byteOffset", std::size_t{0});
      const std::size_t length = v.value("byteLength", std::size_t{0});
      if (offset > glb->bin.size() || glb->bin.size() - offset < length) {
        return std::unexpected(std::string("compact glTF: an image lies outside the binary chunk"));
      }
      image["bufferView"] = t.plain_view(glb->bin.subspan(offset, length));
    }
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("compact glTF: {}", e.what()));
  } catch (const std::out_of_range& e) {
    return std::unexpected(fmt::format("compact glTF: {}", e.what()));
  }
  if (auto done = t.finish(); !done) return std::unexpected("compact glTF: " + done.error());
  doc.erase("accessors");
  doc.erase("bufferViews");
  doc.erase("buffers");
  if (!t.accessors.empty()) doc["accessors"] = std::move(t.accessors);
  if (!t.views.empty()) doc["bufferViews"] = std::move(t.views);
  if (!t.bin.empty() || t.fallback_bytes != 0) {
    doc["buffers"] = json::array({json{{"byteLength", t.bin.size()}}});
    if (t.fallback_bytes != 0) {
      json fallback{{"byteLength", t.fallback_bytes}};
      fallback["extensions"][meshopt_extension] = json{{"fallback", true}};
      doc["buffers"].push_back(std::move(fallback));
      add_extension(doc, meshopt_extension, true);
      add_extension(doc, quantization_extension, true);
      if (transformed) add_extension(doc, "KHR_texture_transform", true);
    }
  }
  return write_glb(doc, t.bin);
}

}  // namespace vantrel::app::gltf
