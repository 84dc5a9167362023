#include "animation.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace vantrel::app::gltf {

namespace {

// Key f at f / framerate, then frame 0 again at frames / framerate: the loop closes. Empty when
// k has no cycle to animate or the times would not increase strictly.
std::vector<float> key_times(const web::EntityAnimationKeyframesInner& k) {
  const std::size_t parts = k.part_count;
  const std::size_t frames = k.num_frames;
  if (frames == 0 || parts == 0 || !(k.framerate > 0.0f) || !std::isfinite(k.framerate)) return {};
  if (k.part_frames.size() != frames * parts * 7) return {};
  std::vector<float> times;
  for (std::size_t f = 0; f <= frames; ++f) {
    times.push_back(static_cast<float>(static_cast<double>(f) / static_cast<double>(k.framerate)));
    if (f > 0 && !(times[f] > times[f - 1])) return {};
  }
  return times;
}

}  // namespace

std::uint64_t animation_bytes(const web::EntityAnimationKeyframesInner& k) {
  const std::uint64_t keys = key_times(k).size();
  return keys == 0 ? 0 : animation_bytes(k.part_count, keys - 1);
}

std::uint64_t animation_bytes(std::uint64_t parts, std::uint64_t frames) {
  if (frames == 0 || parts == 0) return 0;
  // Times, then per part 3 translation and 4 rotation floats per key; the closing key repeats
  // frame 0. Counts come from decoded 32-bit lists: the products fit in 64 bits.
  const std::uint64_t keys = frames + 1;
  return 4 * keys + parts * keys * 7 * 4;
}

bool add_animation(GlbBuilder& b, const web::EntityAnimationKeyframesInner& k, int first_node, std::string name,
                   tinygltf::Value extras) {
  const std::size_t parts = k.part_count;
  const std::size_t frames = k.num_frames;
  const std::vector<float> times = key_times(k);
  if (times.empty()) return false;

  tinygltf::Animation anim;
  anim.name = std::move(name);
  anim.extras = std::move(extras);
  const int input = b.add_floats(times, 1, TINYGLTF_TYPE_SCALAR, 0, true);
  for (std::size_t p = 0; p < parts; ++p) {
    std::vector<float> translations, rotations;
    std::array<float, 4> previous{0.0f, 0.0f, 0.0f, 1.0f};
    for (std::size_t key = 0; key <= frames; ++key) {
      const float* v = &k.part_frames[((key % frames) * parts + p) * 7];
      const auto t = finite_or_zero(v[0], v[1], v[2]);
      translations.insert(translations.end(), t.begin(), t.end());
      auto q = gltf_rotation(v[3], v[4], v[5], v[6]);
      // Keep neighbouring keys in one hemisphere so the interpolation takes the short way.
      if (key > 0 && q[0] * previous[0] + q[1] * previous[1] + q[2] * previous[2] + q[3] * previous[3] < 0.0f) {
        for (float& c : q) c = -c;
      }
      previous = q;
      rotations.insert(rotations.end(), q.begin(), q.end());
    }
    const int node = first_node + static_cast<int>(p);
    const auto channel = [&](std::vector<float>& values, int components, int type, const char* path) {
      tinygltf::AnimationSampler s;
      s.input = input;
      s.output = b.add_floats(values, components, type, 0, false);
      s.interpolation = "LINEAR";
      anim.samplers.push_back(s);
      tinygltf::AnimationChannel c;
      c.sampler = static_cast<int>(anim.samplers.size() - 1);
      c.target_node = node;
      c.target_path = path;
      anim.channels.push_back(c);
    };
    channel(translations, 3, TINYGLTF_TYPE_VEC3, "translation");
    channel(rotations, 4, TINYGLTF_TYPE_VEC4, "rotation");
  }
  b.model().animations.push_back(std::move(anim));
  return true;
}

}  // namespace vantrel::app::gltf
