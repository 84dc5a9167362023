#pragma once
// A glTF 2.0 model grown piece by piece into one binary buffer, then written as .glb: buffer
// views 4-byte aligned, float and index accessors, PNG textures, and the glTF value forms of
// this system's transforms.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace vantrel::app::gltf {

class GlbBuilder {
 public:
  GlbBuilder();

  // A buffer view over a copy of bytes, 4-byte aligned; target 0 for none.
  int add_view(const void* data, std::size_t bytes, int target);
  // A float accessor of `components` per element; with_bounds adds min and max.
  int add_floats(std::span<const float> values, int components, int type, int target, bool with_bounds);
  // An index accessor, 16-bit when the vertices allow it.
  int add_indices(std::span<const std::uint32_t> indices, std::size_t vertex_count);
  // A PNG image with its texture (one shared repeating, mipmapped sampler); -1 when it cannot be
  // encoded.
  int add_texture(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h, int channels,
                  std::string name);

  // Where a texture's image is found when it is not in the file: the URL of the image as PNG (the
  // texture's source), as WebP (EXT_texture_webp) and, when not empty, as KTX 2.0
  // (KHR_texture_basisu).
  struct LinkedImage {
    std::string png;
    std::string webp;
    std::string ktx2;
  };
  // A texture whose images (of w x h pixels) are URLs, with the shared sampler.
  int add_linked_texture(const LinkedImage& urls, std::uint32_t w, std::uint32_t h, std::string name);

  // The pixel size of each texture, by index.
  [[nodiscard]] const std::vector<std::array<std::uint32_t, 2>>& texture_sizes() const { return texture_sizes_; }

  tinygltf::Model& model() { return model_; }

  // The .glb bytes, or the writer's failure.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> write();

 private:
  int add_sampler();
  int add_uri_image(std::string uri, std::string name);

  tinygltf::Model model_;
  std::vector<std::array<std::uint32_t, 2>> texture_sizes_;
  bool linked_ = false;
};

// A unit quaternion as glTF's x, y, z, w from this system's w, x, y, z; identity when it has no
// direction or is not finite.
[[nodiscard]] std::array<float, 4> gltf_rotation(float w, float x, float y, float z);
// The vector with every value that is not finite replaced by 0.
[[nodiscard]] std::array<float, 3> finite_or_zero(float x, float y, float z);

}  // namespace vantrel::app::gltf
