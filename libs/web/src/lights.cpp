/*
 * Turns a setup model's lights into plain records. Position comes from the viewer-space location's
 * origin, the packed colour is split into three 0..1 channels, and intensity, falloff and cone
 * angle are copied. The diagnosed call says why nothing could be read; the plain call gives an
 * empty list instead.
 */
#include "vantrel/web/lights.hpp"

#include <fmt/format.h>

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"

namespace vantrel::web {

namespace {

// Takes the byte at shift and divides by 255: 0x00FF8000 at shift 8 gives 0x80 = 128, about 0.502.
// Shifts 16, 8 and 0 are red, green and blue; the top byte is not read.
float channel(std::uint32_t color, int shift) {
  return static_cast<float>((color >> shift) & 0xFFu) / 255.0f;
}

}  // namespace

std::expected<std::vector<LightPlain>, Diagnosis> collect_setup_model_lights_diagnosed(
    const dat::ResourceSource& source, std::uint32_t setup_did) {
  // A DID of another type is reported as Missing without fetching anything.
  if (!dat::is_did_type(setup_did, dat::DidType::SetupModel)) {
    return std::unexpected(
        Diagnosis{Diagnosis::Kind::Missing, fmt::format("0x{:08X} is not a model (0x02) DID", setup_did)});
  }
  const auto setup = dat::fetch_record<dat::SetupModel>(source, setup_did);
  if (!setup) return std::unexpected(record_diagnosis("model", setup_did, setup.error()));

  std::vector<LightPlain> out;
  out.reserve(setup->lights.size());
  // The map iterates in ascending signed key order.
  for (const auto& [key, light] : setup->lights) {
    const dat::Frame& at = light.viewer_space_location;
    // A negative key becomes index 0, the same index as key 0.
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

std::vector<LightPlain> collect_setup_model_lights(const dat::ResourceSource& source,
                                                   std::uint32_t setup_did) {
  auto lights = collect_setup_model_lights_diagnosed(source, setup_did);
  // Any failure gives an empty list, which looks the same as a model without lights.
  return lights ? *std::move(lights) : std::vector<LightPlain>{};
}

}  // namespace vantrel::web
