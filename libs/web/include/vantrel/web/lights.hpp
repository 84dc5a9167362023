#pragma once
// A multi-part model's lights as plain records for the viewer.

#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/diagnosis.hpp"

namespace vantrel::web {

struct LightPlain {
  std::uint32_t index = 0;  // the light's key, or 0 when the key is negative
  float x = 0.0f;           // viewer_space_location.origin
  float y = 0.0f;
  float z = 0.0f;
  float r = 0.0f;  // colour channels of 0xAARRGGBB, each byte / 255
  float g = 0.0f;
  float b = 0.0f;
  float intensity = 0.0f;
  float falloff = 0.0f;
  float cone_angle = 0.0f;
  friend bool operator==(const LightPlain&, const LightPlain&) = default;
};

// The lights of the model setup_did, in ascending signed key order, one entry per light. Never
// fails: a DID without top byte 0x02 (not fetched at all), a missing or undecodable record and a
// model without lights all yield an empty list.
[[nodiscard]] std::vector<LightPlain> collect_setup_model_lights(const dat::ResourceSource& source,
                                                                std::uint32_t setup_did);

// The diagnosed form: the same fetch and list; where that list is empty because the model cannot
// be had, the cause: "0x... is not a model (0x02) DID" (nothing fetched; Missing) or "model 0x...: "
// and the source's or the reader's text.
[[nodiscard]] std::expected<std::vector<LightPlain>, Diagnosis> collect_setup_model_lights_diagnosed(
    const dat::ResourceSource& source, std::uint32_t setup_did);

}  // namespace vantrel::web
