#pragma once
// The compact form of an exported .glb: the same scene, materials, images and animation, with its
// geometry and animation tracks quantized (KHR_mesh_quantization, KHR_texture_transform) and
// encoded with meshoptimizer's codecs (EXT_meshopt_compression), the three extensions required.
//
// A model without animations, its parts straight under the root, becomes one mesh: every part's
// primitives placed where the part rests, one primitive per material; the root keeps the number
// of parts in its extras ("parts"). Materials alike but for their names become one; images lose
// their names and samplers the default wrapping.
//
// What changes, per part mesh (one quantization for all its primitives, so that they meet
// exactly), every primitive's vertices in one vertex space (one accessor per attribute, each
// primitive's indices naming its own vertices in it):
//   positions  unsigned integers over the mesh's bounding box, in steps of the model's largest
//              mesh's box over 14 bits (one precision for the whole model); the part node gets a child
//              node holding the mesh, whose translation (the box's corner) and uniform scale (the
//              step) turn them back into the part's space
//   normals    8-bit octahedral (filter OCTAHEDRAL), tangents likewise with their handedness
//   uvs        unsigned integers over the box of the uvs of each material's primitives, in steps
//              of at most half a texel of the material's largest texture (so a uv moves by at
//              most a quarter texel; at most 16 bits), turned back by KHR_texture_transform
//              (offset, scale) on every texture of the material; without the textures' sizes,
//              12 bits for a box of up to one repeat and one more per doubling
//   vertices   those that quantize alike merged
//   indices    the triangle codec, after reordering triangles and vertices for the vertex cache
//              and for fetching (each triangle keeps its winding; the codec may start it at another
//              corner)
// and per animation: key times as floats (codec only), translations with a 16-bit mantissa
// (EXPONENTIAL), rotations as 12-bit quaternions (QUATERNION). Images stay as they are.
// Elements of one kind from every primitive and track share one view (accessors at offsets in
// it). The encoded bytes fill the file's binary chunk; a second buffer without data, marked as the
// extension's fallback, gives the decoded views their place.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app::gltf {

// Bits of each quantized quantity (see above).
inline constexpr int position_bits = 14;
inline constexpr int normal_bits = 8;
inline constexpr int uv_min_bits = 12;  // per repeat of a texture of unknown size
inline constexpr int translation_mantissa_bits = 16;
inline constexpr int rotation_bits = 12;

// The compact form of glb, a file written by the exporter (float attributes, one view per
// accessor, images in views or named by URL); the text of what is wrong with it otherwise.
// texture_sizes: the width and height in pixels of each of its textures, by index (those past
// the end unknown).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> compact_glb(
    std::span<const std::uint8_t> glb, std::span<const std::array<std::uint32_t, 2>> texture_sizes = {});

}  // namespace vantrel::app::gltf
