#include "vantrel/web/lights.hpp"

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"

namespace vantrel::web {

namespace {

float channel(std::uint32_t color, int shift) {
  return static_cast<float>((color >> shift) & 0xFFu) / 255.0f;
}

}  // namespace

std::vector<LightPlain> collect_setup_model_lights(const dat::ResourceSource& source,
                                                   std::uint32_t setup_did) {
  if (!dat::is_did_type(setup_did, dat::DidType::SetupModel)) return {};
  const auto setup = dat::fetch_record<dat::SetupModel>(source, setup_did);
  if (!setup) return {};

  std::vector<LightPlain> out;
  out.reserve(setup->lights.size());
  // The map iterates in ascending signed key order.
  for (const auto& [key, light] : setup->lights) {
    const dat::Frame& at = light.viewer_space_location;
    out.push_back(LightPlain{
        .index = key < 0 ? 0u : static_cast<std::uint32_t>(key),
        .x = at.origin.x,
        .y = at.origin.y,
        .z = at.origin.z,
        .r = channel(light.color, 16),
        .g = channel(light.color, 8),
        .b = channel(light.color, 0),
        .intensity = light.intensity,
        .falloff = light.falloff,
        .cone_angle = light.cone_angle,
    });
  }
  return out;
}

}  // namespace vantrel::web
