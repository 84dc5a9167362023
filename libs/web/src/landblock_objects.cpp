/*
 * Appends one row per static object, then one per building, to parallel column vectors, so row i
 * of every column describes the same placement. Each row holds the landblock's id, the frame
 * origin, a yaw-only quaternion, scale 1 and a building flag.
 */
#include "vantrel/web/landblock_objects.hpp"

#include <cmath>

namespace vantrel::web {

void append_landblock_objects_to_soa(const dat::LandblockInfo& info, std::vector<std::uint32_t>& model_ids,
                                     std::vector<std::uint32_t>& landblock_ids, std::vector<float>& positions,
                                     std::vector<float>& quaternions, std::vector<float>& scales,
                                     std::vector<std::uint8_t>& is_building) {
  // Each column grows at most once: positions take three floats per row and quaternions four.
  const std::size_t rows = info.objects.size() + info.buildings.size();
  model_ids.reserve(model_ids.size() + rows);
  landblock_ids.reserve(landblock_ids.size() + rows);
  positions.reserve(positions.size() + 3 * rows);
  quaternions.reserve(quaternions.size() + 4 * rows);
  scales.reserve(scales.size() + rows);
  is_building.reserve(is_building.size() + rows);

  const auto append = [&](std::uint32_t model_id, const dat::Frame& frame, std::uint8_t building) {
    const auto& q = frame.orientation;
    // Heading (yaw about z) of (w, x, y, z): atan2(2(xy + wz), 1 − 2(y² + z²)).
    const float heading = std::atan2(2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    // Pitch and roll are dropped: the heading h becomes a rotation about z, (cos h/2, 0, 0, sin
    // h/2). The identity (1, 0, 0, 0) gives h = atan2(0, 1) = 0 and so itself back.
    const float half = heading * 0.5f;
    model_ids.push_back(model_id);
    landblock_ids.push_back(info.id);
    positions.insert(positions.end(), {frame.origin.x, frame.origin.y, frame.origin.z});
    quaternions.insert(quaternions.end(), {std::cos(half), 0.0f, 0.0f, std::sin(half)});
    scales.push_back(1.0f);
    is_building.push_back(building);
  };
  // Objects come first, so the rows this call adds begin with the objects.
  for (const auto& o : info.objects) append(o.model_id, o.frame, 0);
  for (const auto& b : info.buildings) append(b.model_id, b.frame, 1);
}

}  // namespace vantrel::web
