#pragma once
// Hand-audited corrections to the pixel classifier: a JSON document, built into the library,
// that fixes the material category of individual surfaces by DID and may add a roughness or a
// normal-map scale.
//
// Document: {"version": 1, "overrides": {"0x080000DD": {"category": "Generic", "roughness": 0.25,
// "normal_scale": 1.5, "notes": "..."}, ...}}. Keys are hexadecimal DIDs with or without "0x";
// "category" is a label of SurfaceCategory (or null); other entry keys are ignored.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "vantrel/dat/surface_classify.hpp"

namespace vantrel::web {

// One surface's corrections; an entry in a table always has at least one field.
struct OverrideEntry {
  std::optional<dat::SurfaceCategory> category;
  std::optional<float> roughness;
  std::optional<float> normal_scale;
  friend bool operator==(const OverrideEntry&, const OverrideEntry&) = default;
};

using OverrideTable = std::unordered_map<std::uint32_t, OverrideEntry>;

// Parses an override document leniently; never fails. Each problem prints one warning line,
// beginning "surface_overrides: ", on standard error: text that is not JSON or a document of the
// wrong shape gives an empty table; a version other than 1 only warns; an invalid DID key drops
// its entry; an unknown category label drops only the category. Entries left with no field are
// dropped silently. Of two keys naming the same DID, one survives.
[[nodiscard]] OverrideTable parse_overrides_str(std::string_view text);

// The entry of did in table, or nullptr.
[[nodiscard]] const OverrideEntry* lookup(const OverrideTable& table, std::uint32_t did) noexcept;

// The override document built into the library.
[[nodiscard]] std::string_view shipped_overrides_document() noexcept;

// The table parsed from the built-in document: built once per process on first use (concurrent
// first callers wait for it), read-only afterwards.
[[nodiscard]] const OverrideTable& surface_overrides_map();

// A surface's material: the category, and roughness and normal scale (NaN when absent).
struct SurfaceMaterial {
  dat::SurfaceCategory category = dat::SurfaceCategory::Generic;
  float roughness = 0.0f;
  float normal_scale = 0.0f;
};

// The built-in table's category for did when it has one, else classify(stats, flags); the
// table's roughness and normal scale, else NaN.
[[nodiscard]] SurfaceMaterial classify_with_overrides(const dat::SurfaceStats& stats, std::uint32_t flags,
                                                      std::uint32_t did);

// The same with a user's table in front of the built-in one: an entry of `user` for did is used in
// place of the built-in entry for did, field for field as above (a user entry without a category
// lets the classifier decide, even where the built-in entry names one); a DID the user's table does
// not hold is classified as without it. The built-in table is never changed.
[[nodiscard]] SurfaceMaterial classify_with_overrides(const dat::SurfaceStats& stats, std::uint32_t flags,
                                                      std::uint32_t did, const OverrideTable& user);

}  // namespace vantrel::web
