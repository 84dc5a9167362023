#pragma once
// A landblock's info record, decoded: the models placed on the landblock. The library has no
// reader for its bytes; callers hand it over already decoded.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vantrel/dat/graphics.hpp"

namespace vantrel::dat {

// A loose object: model DID and placement.
struct LandblockObject {
  std::uint32_t model_id = 0;
  Frame frame;
  friend bool operator==(const LandblockObject&, const LandblockObject&) = default;
};

// One of a building's entries: a list of 16-bit values (carried, not interpreted).
struct BuildingEntry {
  std::vector<std::uint16_t> values;
  friend bool operator==(const BuildingEntry&, const BuildingEntry&) = default;
};

// A building: model DID and placement, plus data the library carries but does not read.
struct LandblockBuilding {
  std::uint32_t model_id = 0;
  Frame frame;
  std::uint32_t value_a = 0;
  std::uint32_t value_b = 0;
  std::vector<BuildingEntry> entries;
  friend bool operator==(const LandblockBuilding&, const LandblockBuilding&) = default;
};

struct LandblockInfo {
  std::uint32_t id = 0;  // the landblock's id, e.g. 0xA9B4FFFE
  std::vector<LandblockObject> objects;
  std::vector<LandblockBuilding> buildings;
  // Carried, not read by the library.
  std::uint32_t value = 0;
  std::optional<std::map<std::uint32_t, std::uint32_t>> extra_map;
  friend bool operator==(const LandblockInfo&, const LandblockInfo&) = default;
};

}  // namespace vantrel::dat
