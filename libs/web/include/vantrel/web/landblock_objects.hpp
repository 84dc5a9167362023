#pragma once
// Landblock placements as a structure of arrays, the form the viewer instantiates models from.

#include <cstdint>
#include <vector>

#include "vantrel/dat/landblock.hpp"

namespace vantrel::web {

// Appends one row per placement of info to the six columns (never clears them): its objects in
// list order, then its buildings. Per row: model_ids += model DID; landblock_ids += info.id;
// positions += origin x, y, z; quaternions += (cos θ/2, 0, 0, sin θ/2), the heading θ about the
// vertical axis of the orientation (pitch and roll are dropped); scales += 1.0; is_building += 0
// for an object, 1 for a building. Columns aligned before the call stay aligned. Cannot fail.
void append_landblock_objects_to_soa(const dat::LandblockInfo& info, std::vector<std::uint32_t>& model_ids,
                                     std::vector<std::uint32_t>& landblock_ids, std::vector<float>& positions,
                                     std::vector<float>& quaternions, std::vector<float>& scales,
                                     std::vector<std::uint8_t>& is_building);

}  // namespace vantrel::web
