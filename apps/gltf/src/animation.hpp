#pragma once
// A motion cycle of a model as one glTF animation of its part nodes.

#include <cstdint>
#include <string>

#include "glb_builder.hpp"
#include "vantrel/web/keyframes.hpp"

namespace vantrel::app::gltf {

// Adds the cycle of k as the animation `name` with `extras`: per part node (the first at first_node) LINEAR
// translation and rotation, key f at f / framerate, plus a closing key that repeats frame 0 at
// num_frames / framerate so the cycle loops seamlessly. Nothing when there is no cycle or its key
// times would not increase strictly (then false).
bool add_animation(GlbBuilder& b, const web::EntityAnimationKeyframesInner& k, int first_node, std::string name,
                   tinygltf::Value extras);

// The bytes that add_animation adds to the buffer for k (key times, translations, rotations), 0
// when it adds no animation; known before anything is built.
[[nodiscard]] std::uint64_t animation_bytes(const web::EntityAnimationKeyframesInner& k);

// The same from the counts alone: parts x frames of a cycle not built yet (frames 0: none).
[[nodiscard]] std::uint64_t animation_bytes(std::uint64_t parts, std::uint64_t frames);

}  // namespace vantrel::app::gltf
