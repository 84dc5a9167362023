/*
 * Builds one glTF model whose binary data all goes into a single buffer: add_view appends bytes
 * and pads them, add_floats and add_indices wrap views in accessors, and add_texture embeds a PNG
 * while add_linked_texture names images by URL. Both texture kinds share sampler 0 and record
 * their pixel size in texture_sizes_, in step with the model's texture list. write then serialises
 * everything as .glb, skipping image embedding once any linked texture exists. The two free
 * functions turn stored transforms into values glTF accepts.
 */
#include "glb_builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "vantrel/app/png_cache.hpp"

namespace vantrel::app::gltf {

// add_view always writes into buffers[0], so that buffer must exist before the first call.
GlbBuilder::GlbBuilder() {
  model_.asset.version = "2.0";
  model_.asset.generator = "vantrel";
  model_.buffers.emplace_back();
}

int GlbBuilder::add_view(const void* data, std::size_t bytes, int target) {
  auto& bin = model_.buffers[0].data;
  tinygltf::BufferView v;
  v.buffer = 0;
  v.byteOffset = bin.size();
  v.byteLength = bytes;
  v.target = target;
  const auto* p = static_cast<const std::uint8_t*>(data);
  bin.insert(bin.end(), p, p + bytes);
  // Pads with zeros to a multiple of 4, so the next view starts aligned for floats: 6 bytes of
  // 16-bit indices grow to 8.
  bin.resize((bin.size() + 3) & ~std::size_t{3}, 0);
  model_.bufferViews.push_back(std::move(v));
  return static_cast<int>(model_.bufferViews.size() - 1);
}

int GlbBuilder::add_floats(std::span<const float> values, int components, int type, int target,
                           bool with_bounds) {
  tinygltf::Accessor a;
  a.bufferView = add_view(values.data(), values.size_bytes(), target);
  a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  // Counts elements, not floats: 12 floats with 3 components give 4 elements.
  a.count = values.size() / static_cast<std::size_t>(components);
  a.type = type;
  if (with_bounds && !values.empty()) {
    a.minValues.assign(static_cast<std::size_t>(components), std::numeric_limits<double>::infinity());
    a.maxValues.assign(static_cast<std::size_t>(components), -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // i % components picks the column, so each component gets its own bounds; glTF requires min
      // and max on POSITION and on animation inputs.
      const std::size_t c = i % static_cast<std::size_t>(components);
      a.minValues[c] = std::min(a.minValues[c], double{values[i]});
      a.maxValues[c] = std::max(a.maxValues[c], double{values[i]});
    }
  }
  model_.accessors.push_back(std::move(a));
  return static_cast<int>(model_.accessors.size() - 1);
}

int GlbBuilder::add_indices(std::span<const std::uint32_t> indices, std::size_t vertex_count) {
  tinygltf::Accessor a;
  // Indices are below vertex_count, so with at most 65535 vertices they fit in 16 bits, halving
  // the view; 300 vertices give 2-byte indices.
  if (vertex_count <= 0xFFFF) {
    std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
    a.bufferView = add_view(narrow.data(), narrow.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
  } else {
    a.bufferView = add_view(indices.data(), indices.size() * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
  }
  a.count = indices.size();
  a.type = TINYGLTF_TYPE_SCALAR;
  model_.accessors.push_back(std::move(a));
  return static_cast<int>(model_.accessors.size() - 1);
}

int GlbBuilder::add_texture(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
                            int channels, std::string name) {
  // An image many models show is encoded once in the process.
  auto png = encode_png_once(pixels, w, h, channels);
  // Returns before anything is added, so a failed encode leaves no sampler, image or view behind.
  if (!png) return -1;
  add_sampler();
  tinygltf::Image img;
  img.name = std::move(name);
  img.mimeType = "image/png";
  img.bufferView = add_view((*png)->data(), (*png)->size(), 0);
  model_.images.push_back(std::move(img));
  tinygltf::Texture t;
  // Sampler 0 is the one add_sampler creates on first use.
  t.sampler = 0;
  t.source = static_cast<int>(model_.images.size() - 1);
  model_.textures.push_back(t);
  // Pushed with every texture, so texture_sizes()[i] describes texture i.
  texture_sizes_.push_back({w, h});
  return static_cast<int>(model_.textures.size() - 1);
}

int GlbBuilder::add_sampler() {
  // Created only on first use, so a model without textures has no sampler; the index is always 0.
  if (model_.samplers.empty()) {
    tinygltf::Sampler s;
    s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
    s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
    s.wrapS = TINYGLTF_TEXTURE_WRAP_REPEAT;
    s.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
    model_.samplers.push_back(s);
  }
  return 0;
}

int GlbBuilder::add_uri_image(std::string uri, std::string name) {
  tinygltf::Image img;
  img.name = std::move(name);
  img.uri = std::move(uri);
  model_.images.push_back(std::move(img));
  return static_cast<int>(model_.images.size() - 1);
}

int GlbBuilder::add_linked_texture(const LinkedImage& urls, std::uint32_t w, std::uint32_t h, std::string name) {
  linked_ = true;
  tinygltf::Texture t;
  t.sampler = add_sampler();
  // The PNG is the plain source. WebP and KTX2 are separate images with the same name, reached
  // only through the extensions.
  t.source = add_uri_image(urls.png, name);
  const auto extension = [&](const char* ext, const std::string& uri) {
    tinygltf::Value::Object o;
    o["source"] = tinygltf::Value(add_uri_image(uri, name));
    t.extensions[ext] = tinygltf::Value(std::move(o));
    // extensionsUsed is kept free of duplicates. The extensions are not listed as required, so a
    // loader without them falls back to the PNG.
    if (std::find(model_.extensionsUsed.begin(), model_.extensionsUsed.end(), ext) == model_.extensionsUsed.end()) {
      model_.extensionsUsed.emplace_back(ext);
    }
  };
  extension("EXT_texture_webp", urls.webp);
  if (!urls.ktx2.empty()) extension("KHR_texture_basisu", urls.ktx2);
  model_.textures.push_back(std::move(t));
  texture_sizes_.push_back({w, h});
  return static_cast<int>(model_.textures.size() - 1);
}

std::expected<std::vector<std::uint8_t>, std::string> GlbBuilder::write() {
  tinygltf::TinyGLTF writer;
  // Images named by URL are written as their URL (the writer would otherwise try to embed them).
  if (linked_) writer.SetImageWriter(nullptr, nullptr);
  std::ostringstream out;
  // The two flags are prettyPrint off and writeBinary on, giving a .glb rather than JSON text.
  if (!writer.WriteGltfSceneToStream(&model_, out, false, true)) {
    return std::unexpected(std::string("glTF: the writer failed"));
  }
  const std::string s = std::move(out).str();
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// A unit quaternion as glTF's x, y, z, w; identity when it has no direction or is not finite.
std::array<float, 4> gltf_rotation(float w, float x, float y, float z) {
  // Summed in double. A zero or non-finite length yields identity, so (w 0, x 0, y 0, z 0) becomes
  // {0, 0, 0, 1}; otherwise w moves last.
  const double len = std::sqrt(double{w} * w + double{x} * x + double{y} * y + double{z} * z);
  if (!std::isfinite(len) || len < 1e-12) return {0.0f, 0.0f, 0.0f, 1.0f};
  return {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len),
          static_cast<float>(w / len)};
}

std::array<float, 3> finite_or_zero(float x, float y, float z) {
  // NaN and infinities become 0, so a broken record still writes a valid vector.
  const auto f = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  return {f(x), f(y), f(z)};
}

}  // namespace vantrel::app::gltf
