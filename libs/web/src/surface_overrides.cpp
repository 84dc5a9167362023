#include "vantrel/web/surface_overrides.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantrel::web {

namespace {

using nlohmann::json;

// One warning line on standard error, written in one piece.
void warn(const std::string& message) {
  const std::string line = "surface_overrides: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// text in double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// A DID key: every leading "0x", then every leading "0X", is removed; the rest is an optional
// "+" and one or more hexadecimal digits whose value fits in 32 bits (leading zeros allowed).
std::optional<std::uint32_t> parse_did_key(std::string_view key) {
  while (key.starts_with("0x")) key.remove_prefix(2);
  while (key.starts_with("0X")) key.remove_prefix(2);
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : key) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A JSON number as a 32-bit float, rounded to nearest; magnitudes past the float range become
// infinities (a plain conversion would be undefined there).
float to_f32(double d) {
  constexpr float largest = std::numeric_limits<float>::max();
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr double overflow_edge = 0x1.ffffffp127;  // halfway between the largest float and 2^128
  if (std::isfinite(d) && std::fabs(d) > largest) {
    const float magnitude = std::fabs(d) >= overflow_edge ? inf : largest;
    return d > 0 ? magnitude : -magnitude;
  }
  return static_cast<float>(d);
}

// The raw fields of one entry, or the reason the document is malformed.
struct RawOverrideEntry {
  const json* category = nullptr;  // null when absent
  std::optional<float> roughness;
  std::optional<float> normal_scale;
};

std::optional<float> optional_number(const json& entry, const char* name, const std::string& key,
                                     std::string& error) {
  const auto it = entry.find(name);
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) {
    error = fmt::format("entry {} field \"{}\": expected a number, found {}", debug_quoted(key), name, it->type_name());
    return std::nullopt;
  }
  return to_f32(it->get<double>());
}

// The document's version and overrides object, or an error text when its shape is wrong.
struct RawOverrideDoc {
  std::uint32_t version = 0;
  const json* overrides = nullptr;
};

std::optional<RawOverrideDoc> read_doc(const json& doc, std::string& error) {
  if (!doc.is_object()) {
    error = fmt::format("expected an object at the top level, found {}", doc.type_name());
    return std::nullopt;
  }
  const auto version = doc.find("version");
  if (version == doc.end()) {
    error = "missing key \"version\"";
    return std::nullopt;
  }
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    error = fmt::format("\"version\": expected an unsigned 32-bit integer, found {}", version->dump());
    return std::nullopt;
  }
  const auto overrides = doc.find("overrides");
  if (overrides == doc.end()) {
    error = "missing key \"overrides\"";
    return std::nullopt;
  }
  if (!overrides->is_object()) {
    error = fmt::format("\"overrides\": expected an object, found {}", overrides->type_name());
    return std::nullopt;
  }
  return RawOverrideDoc{static_cast<std::uint32_t>(version->get<std::uint64_t>()), &*overrides};
}

}  // namespace

OverrideTable parse_overrides_str(std::string_view text) {
  constexpr const char* failure = "failed to parse override JSON — returning empty map. Error: {}";
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    warn(fmt::format(failure, e.what()));
    return {};
  }
  std::string error;
  const auto raw = read_doc(doc, error);
  if (!raw) {
    warn(fmt::format(failure, error));
    return {};
  }

  // Every entry is checked for shape before anything is kept or reported, so that a malformed
  // document yields one warning and an empty table.
  std::vector<std::pair<const std::string*, RawOverrideEntry>> entries;
  for (const auto& [key, value] : raw->overrides->items()) {
    if (!value.is_object()) {
      warn(fmt::format(failure, fmt::format("entry {}: expected an object, found {}", debug_quoted(key), value.type_name())));
      return {};
    }
    RawOverrideEntry entry;
    if (const auto c = value.find("category"); c != value.end()) entry.category = &*c;
    entry.roughness = optional_number(value, "roughness", key, error);
    if (error.empty()) entry.normal_scale = optional_number(value, "normal_scale", key, error);
    if (!error.empty()) {
      warn(fmt::format(failure, error));
      return {};
    }
    entries.emplace_back(&key, entry);
  }

  if (raw->version != 1) warn(fmt::format("unsupported version {} (expected 1) — proceeding anyway", raw->version));

  OverrideTable table;
  for (const auto& [key, raw_entry] : entries) {
    const auto did = parse_did_key(*key);
    if (!did) {
      warn(fmt::format("invalid DID key {} — skipping entry", debug_quoted(*key)));
      continue;
    }
    OverrideEntry entry{std::nullopt, raw_entry.roughness, raw_entry.normal_scale};
    // Only a text names a category; null, numbers, booleans, arrays and objects mean none.
    if (raw_entry.category != nullptr && raw_entry.category->is_string()) {
      const auto& label = raw_entry.category->get_ref<const std::string&>();
      entry.category = dat::parse_category(label);
      if (!entry.category) warn(fmt::format("unknown category {} for {} — skipping field", debug_quoted(label), *key));
    }
    if (entry.category || entry.roughness || entry.normal_scale) table.insert_or_assign(*did, entry);
  }
  return table;
}

const OverrideEntry* lookup(const OverrideTable& table, std::uint32_t did) noexcept {
  const auto it = table.find(did);
  return it == table.end() ? nullptr : &it->second;
}

const OverrideTable& surface_overrides_map() {
  // Function-local static: initialised once, concurrent first callers wait.
  static const OverrideTable map = parse_overrides_str(shipped_overrides_document());
  return map;
}

namespace {

SurfaceMaterial classify_with_entry(const dat::SurfaceStats& stats, std::uint32_t flags, const OverrideEntry* entry) {
  constexpr float none = std::numeric_limits<float>::quiet_NaN();
  if (entry == nullptr) return {dat::classify(stats, flags), none, none};
  // The heuristic runs only when the entry names no category.
  return {entry->category ? *entry->category : dat::classify(stats, flags), entry->roughness.value_or(none),
          entry->normal_scale.value_or(none)};
}

}  // namespace

SurfaceMaterial classify_with_overrides(const dat::SurfaceStats& stats, std::uint32_t flags, std::uint32_t did) {
  return classify_with_entry(stats, flags, lookup(surface_overrides_map(), did));
}

SurfaceMaterial classify_with_overrides(const dat::SurfaceStats& stats, std::uint32_t flags, std::uint32_t did,
                                        const OverrideTable& user) {
  const OverrideEntry* entry = lookup(user, did);
  return classify_with_entry(stats, flags, entry != nullptr ? entry : lookup(surface_overrides_map(), did));
}

}  // namespace vantrel::web
