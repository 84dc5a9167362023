/*
 * Saves landblock records as indented JSON files under a landblock folder and reads them back,
 * checking every field. to_json writes 32-bit ids as 0x-prefixed eight-digit hex strings and
 * orientations as w, x, y, z. from_json accepts those strings or plain unsigned numbers through
 * unsigned_of, rebuilds the record and returns the first problem as text that names the field's
 * path. File names carry the id in the same uppercase hex. list_landblock_files depends on that
 * form to find the files and sort them.
 */
#include "vantrel/app/landblock_file.hpp"

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/world.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantrel::app {

namespace fs = std::filesystem;
using dat::DatError;
using json = nlohmann::ordered_json;

namespace {

// Eight uppercase hex digits after 0x, e.g. 0x1234 as 0x00001234, a form unsigned_of reads back.
std::string hex_did(std::uint32_t did) { return fmt::format("0x{:08X}", did); }

json frame_fields(json j, const dat::Frame& f) {
  j["origin"] = {f.origin.x, f.origin.y, f.origin.z};
  j["orientation"] = {f.orientation.w, f.orientation.x, f.orientation.y, f.orientation.z};
  return j;
}

// ordered_json keeps insertion order, so keys appear in the file as id, value, objects, buildings,
// extra_map.
json to_json(const dat::LandblockInfo& info) {
  json j;
  j["id"] = hex_did(info.id);
  j["value"] = info.value;
  j["objects"] = json::array();
  for (const auto& o : info.objects) {
    j["objects"].push_back(frame_fields(json{{"model_id", hex_did(o.model_id)}}, o.frame));
  }
  j["buildings"] = json::array();
  for (const auto& b : info.buildings) {
    json e = frame_fields(json{{"model_id", hex_did(b.model_id)}}, b.frame);
    e["value_a"] = b.value_a;
    e["value_b"] = b.value_b;
    e["entries"] = json::array();
    // Entry lists go out as plain number arrays, and from_json reads them back as 16-bit values.
    for (const auto& entry : b.entries) e["entries"].push_back(entry.values);
    j["buildings"].push_back(std::move(e));
  }
  // No map is written as null and a present map as [key, value] pairs in key order, so an empty
  // map and no map stay distinct after a round trip.
  if (info.extra_map) {
    j["extra_map"] = json::array();
    for (const auto& [k, v] : *info.extra_map) j["extra_map"].push_back({k, v});
  } else {
    j["extra_map"] = nullptr;
  }
  return j;
}

using Fail = std::unexpected<std::string>;

// Takes a non-negative JSON integer up to T's maximum. For 32-bit T it also takes a string of one
// to eight hex digits, with or without 0x, e.g. "0x0000ABCD" or "ABCD" both give 43981. Negative
// numbers, fractions, values too wide and longer strings fail with a message that names what.
template <class T>
std::expected<T, std::string> unsigned_of(const json& j, std::string_view what) {
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
    return static_cast<T>(j.get<std::uint64_t>());
  }
  if constexpr (sizeof(T) == 4) {
    if (j.is_string()) {
      const std::string& s = j.get_ref<const std::string&>();
      std::string_view digits(s);
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
      if (!digits.empty() && digits.size() <= 8 &&
          digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
        // Eight hex digits at most fit in 32 bits, so stoul neither throws nor overflows here.
        return static_cast<T>(std::stoul(std::string(digits), nullptr, 16));
      }
    }
  }
  return Fail(fmt::format("{}: expected an unsigned {}-bit value", what, sizeof(T) * 8));
}

// Returns null when j is not an object or lacks the key, so callers treat a wrong container like a
// missing field.
const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Requires exactly n numeric elements; each is narrowed to float by get<float>.
std::expected<std::vector<float>, std::string> floats_of(const json* j, std::size_t n,
                                                        std::string_view what) {
  if (!j || !j->is_array() || j->size() != n) {
    return Fail(fmt::format("{}: expected an array of {} numbers", what, n));
  }
  std::vector<float> out;
  for (const json& e : *j) {
    if (!e.is_number()) return Fail(fmt::format("{}: expected an array of {} numbers", what, n));
    out.push_back(e.get<float>());
  }
  return out;
}

std::expected<std::pair<std::uint32_t, dat::Frame>, std::string> placement_of(
    const json& j, std::string_view what) {
  const json* model = member(j, "model_id");
  if (!model) return Fail(fmt::format("{}: missing model_id", what));
  auto id = unsigned_of<std::uint32_t>(*model, fmt::format("{}.model_id", what));
  if (!id) return Fail(id.error());
  auto o = floats_of(member(j, "origin"), 3, fmt::format("{}.origin", what));
  if (!o) return Fail(o.error());
  auto q = floats_of(member(j, "orientation"), 4, fmt::format("{}.orientation", what));
  if (!q) return Fail(q.error());
  // Values are passed in array order: origin as x, y, z and orientation in the w, x, y, z order
  // that frame_fields writes.
  return std::pair{*id, dat::Frame{{(*o)[0], (*o)[1], (*o)[2]}, {(*q)[0], (*q)[1], (*q)[2], (*q)[3]}}};
}

// Only id is required. value, objects, buildings and extra_map may be missing, and then
// LandblockInfo's defaults stay.
std::expected<dat::LandblockInfo, std::string> from_json(const json& j) {
  if (!j.is_object()) return Fail("landblock: expected an object");
  dat::LandblockInfo info;
  const json* id = member(j, "id");
  if (!id) return Fail("landblock: missing id");
  auto lid = unsigned_of<std::uint32_t>(*id, "id");
  if (!lid) return Fail(lid.error());
  info.id = *lid;
  if (const json* v = member(j, "value")) {
    auto value = unsigned_of<std::uint32_t>(*v, "value");
    if (!value) return Fail(value.error());
    info.value = *value;
  }
  const json* objects = member(j, "objects");
  // A present value that is not an array is an error, while a missing one means no objects.
  if (objects && !objects->is_array()) return Fail("objects: expected an array");
  for (std::size_t i = 0; objects && i < objects->size(); ++i) {
    auto p = placement_of((*objects)[i], fmt::format("objects[{}]", i));
    if (!p) return Fail(p.error());
    info.objects.push_back({p->first, p->second});
  }
  const json* buildings = member(j, "buildings");
  if (buildings && !buildings->is_array()) return Fail("buildings: expected an array");
  for (std::size_t i = 0; buildings && i < buildings->size(); ++i) {
    const json& b = (*buildings)[i];
    const std::string what = fmt::format("buildings[{}]", i);
    auto p = placement_of(b, what);
    if (!p) return Fail(p.error());
    dat::LandblockBuilding out{p->first, p->second, 0, 0, {}};
    // value_a and value_b start at 0 and are replaced only when present. Each pair points at the
    // field it fills.
    for (auto [key, field] : {std::pair{"value_a", &out.value_a}, std::pair{"value_b", &out.value_b}}) {
      if (const json* v = member(b, key)) {
        auto value = unsigned_of<std::uint32_t>(*v, fmt::format("{}.{}", what, key));
        if (!value) return Fail(value.error());
        *field = *value;
      }
    }
    const json* entries = member(b, "entries");
    if (entries && !entries->is_array()) return Fail(what + ".entries: expected an array");
    for (std::size_t e = 0; entries && e < entries->size(); ++e) {
      const json& list = (*entries)[e];
      const std::string where = fmt::format("{}.entries[{}]", what, e);
      if (!list.is_array()) return Fail(where + ": expected an array");
      dat::BuildingEntry entry;
      for (const json& v : list) {
        // Entry values must be plain numbers up to 65535; the hex-string form applies only to
        // 32-bit fields.
        auto value = unsigned_of<std::uint16_t>(v, where);
        if (!value) return Fail(value.error());
        entry.values.push_back(*value);
      }
      out.entries.push_back(std::move(entry));
    }
    info.buildings.push_back(std::move(out));
  }
  const json* extra = member(j, "extra_map");
  // Null and absent both leave extra_map unset, while an empty array sets an empty map.
  if (extra && !extra->is_null()) {
    if (!extra->is_array()) return Fail("extra_map: expected an array of pairs or null");
    std::map<std::uint32_t, std::uint32_t> map;
    for (const json& pair : *extra) {
      if (!pair.is_array() || pair.size() != 2) return Fail("extra_map: expected [key, value] pairs");
      auto k = unsigned_of<std::uint32_t>(pair[0], "extra_map key");
      if (!k) return Fail(k.error());
      auto v = unsigned_of<std::uint32_t>(pair[1], "extra_map value");
      if (!v) return Fail(v.error());
      // A repeated key keeps its last value.
      map[*k] = *v;
    }
    info.extra_map = std::move(map);
  }
  return info;
}

// Only names of exactly eight uppercase hex digits plus .json count, the form write_landblock_file
// produces. Names such as 0000abcd.json are skipped.
std::optional<std::uint32_t> landblock_id_of(const fs::path& file) {
  const std::string stem = file.stem().string();
  if (file.extension() != ".json" || stem.size() != 8 ||
      stem.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::stoul(stem, nullptr, 16));
}

}  // namespace

std::expected<void, DatError> write_landblock_file(const fs::path& dir,
                                                   const dat::LandblockInfo& info) {
  const fs::path folder = dir / "landblock";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(DatError::PathError{folder, ec});
  // Writing the same id again truncates and replaces the earlier file.
  const fs::path file = folder / fmt::format("{:08X}.json", info.id);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << to_json(info).dump(2) << '\n';
  out.close();
  // One check after close covers a failed open, write or flush. Any of them is reported as an I/O
  // error on the file path.
  if (!out) return std::unexpected(DatError::PathError{file, std::make_error_code(std::errc::io_error)});
  return {};
}

std::expected<dat::LandblockInfo, std::string> read_landblock_file(const fs::path& file) {
  // The read is bounded by max_document_bytes, and its error text is passed through unchanged.
  const auto text = read_regular_file(file, max_document_bytes);
  if (!text) return Fail(text.error());
  // Parsing without exceptions yields a discarded value on bad input, which is turned into an
  // error here.
  const json j = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail(fmt::format("{}: not valid JSON", file.string()));
  auto info = from_json(j);
  // Errors from from_json are prefixed with the file path, so a message reads like path:
  // buildings[2].origin: ...
  if (!info) return Fail(fmt::format("{}: {}", file.string(), info.error()));
  return info;
}

std::vector<fs::path> list_landblock_files(const fs::path& dir) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code ec;
  // A missing folder or an iteration error ends the loop quietly and returns whatever was found so
  // far.
  for (fs::directory_iterator it(dir / "landblock", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (auto id = landblock_id_of(it->path())) found.emplace_back(*id, it->path());
  }
  // Sorting the (id, path) pairs orders the files by landblock id. Names are unique within one
  // folder, so the ids are too.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& [id, path] : found) out.push_back(std::move(path));
  return out;
}

}  // namespace vantrel::app
