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

// Every primitive's vertices in one space: each attribute one accessor over all of them, each
// primitive's indices naming vertices of that space. A primitive's vertices are quantized, those
// that became equal merged, its triangles ordered for the vertex cache and its vertices in the
// order the triangles first use them; primitives follow one another, so the index codec meets
// nearly every vertex as "the next one".
class VertexSpace {
 public:
  // Reads and quantizes one primitive on its mesh's grid and its material's uv grid.
  Result<void> add(const Source& src, json& prim, const Grid& grid, const UvGrid& uv_grid) {
    json& attrs = prim["attributes"];
    auto positions = src.floats(attrs.at("POSITION").get<int>(), 3);
    if (!positions) return std::unexpected(positions.error());
    const std::size_t n = positions->size() / 3;
    std::vector<float> normals, uvs, tangents;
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
    for (const auto& [name, components, into] : {std::tuple{"NORMAL", 3, &normals}, std::tuple{"TEXCOORD_0", 2, &uvs},
                                                 std::tuple{"TANGENT", 4, &tangents}}) {
      if (auto r = read(name, components, *into); !r) return r;
    }
    for (const auto& [name, value] : attrs.items()) {
      if (name != "POSITION" && name != "NORMAL" && name != "TEXCOORD_0" && name != "TANGENT") {
        return std::unexpected(fmt::format("attribute {} is not of the exporter's form", name));
      }
    }
    if (normals.empty() || uvs.empty()) return std::unexpected(std::string("a primitive without normals or uvs"));
    if (!prim.contains("indices")) return std::unexpected(std::string("a primitive without indices"));
    auto read_indices = src.indices(prim["indices"].get<int>());
    if (!read_indices) return std::unexpected(read_indices.error());
    std::vector<std::uint32_t> indices = *std::move(read_indices);
    if (indices.size() % 3 != 0 ||
        std::any_of(indices.begin(), indices.end(), [&](std::uint32_t i) { return i >= n; })) {
      return std::unexpected(std::string("indices that are not a triangle list of the vertices"));
    }

    std::vector<float> four(n * 4, 0.0f);
    for (std::size_t i = 0; i < n; ++i) std::copy_n(&normals[i * 3], 3, &four[i * 4]);
    std::vector<std::array<std::int8_t, 4>> oct_normals(n), oct_tangents(n, {127, 0, 127, 127});
    meshopt_encodeFilterOct(oct_normals.data(), n, 4, normal_bits, four.data());
    if (!tangents.empty()) meshopt_encodeFilterOct(oct_tangents.data(), n, 4, normal_bits, tangents.data());
    std::vector<Quantized> q(n);
    for (std::size_t i = 0; i < n; ++i) {
      q[i].normal = oct_normals[i];
      q[i].tangent = oct_tangents[i];  // a placeholder no primitive names where there are no tangents
      for (std::size_t c = 0; c < 3; ++c) q[i].position[c] = quantize((*positions)[i * 3 + c], grid.origin[c], grid.step, position_bits);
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
Result<std::map<int, UvGrid>> uv_grids(const Source& src, const json& doc) {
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
    // uv_min_bits per repeat of the texture: a box of up to one repeat gets uv_min_bits, each
    // doubling one bit more (at most 16).
    const double repeats = std::max(b[2] - b[0], b[3] - b[1]);
    g.bits = uv_min_bits;
    while (g.bits < 16 && repeats > double(1 << (g.bits - uv_min_bits))) ++g.bits;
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

// The grid of a mesh: the corner of the box of every primitive's positions; its step spans the
// longest side in position_bits. (compact_glb then gives every mesh the largest step of all, the
// model's one precision.)
Result<Grid> mesh_grid(const Source& src, const json& mesh) {
  std::array<double, 3> lo{}, hi{};
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  for (const json& prim : mesh.value("primitives", json::array())) {
    auto positions = src.floats(prim.at("attributes").at("POSITION").get<int>(), 3);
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

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> compact_glb(std::span<const std::uint8_t> bytes) {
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
    // Meshes, each on a grid of its own, in one vertex space.
    std::vector<Grid> grids;
    VertexSpace space;
    auto uv = uv_grids(src, glb->doc);
    if (!uv) return std::unexpected("compact glTF: " + uv.error());
    json none = json::array();
    for (const json& mesh : doc.contains("meshes") ? doc["meshes"] : none) {
      auto grid = mesh_grid(src, mesh);
      if (!grid) return std::unexpected("compact glTF: " + grid.error());
      grids.push_back(*grid);
    }
    // One step for the whole model, as fine as its largest part needs: a small part gets no more
    // digits than the model can show, and its integers compress as well as the large part's.
    double step = 0.0;
    for (const Grid& g : grids) step = std::max(step, g.step);
    for (Grid& g : grids) g.step = step > 0.0 ? step : 1.0;
    std::size_t mesh_index = 0;
    for (json& mesh : doc.contains("meshes") ? doc["meshes"] : none) {
      const Grid* grid = &grids.at(mesh_index++);
      for (json& prim : mesh["primitives"]) {
        const auto g = uv->find(prim.value("material", -1));
        if (auto r = space.add(src, prim, *grid, g != uv->end() ? g->second : UvGrid{}); !r) {
          return std::unexpected("compact glTF: " + r.error());
        }
      }
    }
    space.emit(t);
    for (const auto& [material, g] : *uv) {
      if (material < 0 || !doc.contains("materials") || static_cast<std::size_t>(material) >= doc["materials"].size()) continue;
      if (add_uv_transform(doc["materials"][static_cast<std::size_t>(material)], g)) transformed = true;
    }
    // The node of each mesh hands it to a child that carries its grid: animations keep moving
    // the part node, and the child turns the integers back into the part's space.
    if (doc.contains("nodes")) {
      const std::size_t count = doc["nodes"].size();
      for (std::size_t i = 0; i < count; ++i) {
        json& node = doc["nodes"][i];
        if (!node.contains("mesh")) continue;
        const auto mesh = node["mesh"].get<std::size_t>();
        const Grid& g = grids.at(mesh);
        json child{{"mesh", mesh}};
        child["translation"] = {shortest(g.origin[0]), shortest(g.origin[1]), shortest(g.origin[2])};
        const double s = shortest(g.step);
        child["scale"] = {s, s, s};
        node.erase("mesh");
        node["children"].push_back(doc["nodes"].size());
        doc["nodes"].push_back(std::move(child));
      }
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
    // Images as they are.
    for (json& image : doc.contains("images") ? doc["images"] : none) {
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
