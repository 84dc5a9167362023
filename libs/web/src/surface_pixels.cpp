#include "vantrel/web/surface_pixels.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/memory_pages.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/web/surface_overrides.hpp"

namespace vantrel::web {

namespace {

// Flag bit of a surface that gets no normal or height map.
constexpr std::uint32_t no_bump_maps_flag = 0x40;
constexpr float normal_map_strength = 1.0f;
constexpr float height_map_scale = 1.0f;

using FetchResult = std::expected<dat::Bytes, dat::DatError>;

// A palette record, or why it could not be had: the source's error or the reader's. Both are
// kept because the lookup's failure text differs between them.
using PaletteRecord = std::expected<dat::Palette, std::variant<dat::DatError, dat::ReadError>>;

PaletteRecord decode_palette(const FetchResult& bytes) {
  if (!bytes) return std::unexpected(bytes.error());
  auto palette = dat::decode_record<dat::Palette>(*bytes);
  // The palette's reader reports a ReadError, which decoding carries as BinRead.
  if (!palette) return std::unexpected(palette.error().get_if<dat::DatError::BinRead>()->error);
  return *std::move(palette);
}

// The record in fetched bytes; any failure is an absent record.
template <class T>
std::optional<T> decode_fetched(const FetchResult& bytes) {
  if (!bytes) return std::nullopt;
  auto record = dat::decode_record<T>(*bytes);
  if (!record) return std::nullopt;
  return *std::move(record);
}

// A palette that could not be had: its DID and the source's or the reader's error.
struct PaletteFailure {
  std::uint32_t did = 0;
  std::variant<dat::DatError, dat::ReadError> error;
};

// The lookup's text of resolve_entity_palette for a base palette that cannot be had.
std::string base_palette_text(const PaletteFailure& f) {
  if (const auto* e = std::get_if<dat::DatError>(&f.error)) return fmt::format("base 0x{:08X}: {}", f.did, *e);
  return fmt::format("Palette::unpack base 0x{:08X}: {}", f.did, std::get<dat::ReadError>(f.error));
}

Diagnosis palette_diagnosis(const PaletteFailure& f) {
  const auto* e = std::get_if<dat::DatError>(&f.error);
  return record_diagnosis("palette", f.did, e ? *e : dat::DatError(std::get<dat::ReadError>(f.error)));
}

// Told of an overlay left out because its palette cannot be had.
struct IgnoreSkippedOverlay {
  void operator()(const PaletteOverlay&, const PaletteFailure&) const noexcept {}
};

// The palettes of one request, each fetched and decoded the first time it is named: overlays that
// name the same palette (or the base palette) reuse it, so a request costs one read per distinct
// palette however many overlays it carries.
class PaletteCache {
 public:
  explicit PaletteCache(const dat::ResourceSource& source) : source_(source) {}

  const PaletteRecord& operator()(std::uint32_t did) {
    auto it = held_.find(did);
    if (it == held_.end()) it = held_.emplace(did, decode_palette(dat::fetch_portal(source_, did))).first;
    return it->second;
  }

 private:
  const dat::ResourceSource& source_;
  std::map<std::uint32_t, PaletteRecord> held_;
};

// The entity's palette for a texture whose own palette is palette_did; get(did) -> PaletteRecord
// (or a reference to one).
template <class GetPalette, class OnSkippedOverlay = IgnoreSkippedOverlay>
std::expected<dat::Palette, PaletteFailure> splice_palette(GetPalette&& get, std::uint32_t palette_did,
                                                           std::uint32_t base_palette_override,
                                                           std::span<const PaletteOverlay> overlays,
                                                           OnSkippedOverlay&& on_skipped = {}) {
  const std::uint32_t base_did = base_palette_override != 0 ? base_palette_override : palette_did;
  PaletteRecord base = get(base_did);  // a copy: the overlays change its colours
  if (!base) return std::unexpected(PaletteFailure{base_did, std::move(base).error()});
  std::vector<std::uint32_t>& colors = base->colors;
  for (const PaletteOverlay& overlay : overlays) {
    const auto& from = get(overlay.palette_id);
    if (!from) {  // an overlay that cannot be had changes nothing
      on_skipped(overlay, PaletteFailure{overlay.palette_id, from.error()});
      continue;
    }
    const std::size_t n = std::min<std::size_t>(from->colors.size(), overlay.length);
    // Indices only grow: once past the base's end, the rest of the range is past it too.
    for (std::size_t i = 0; i < n && overlay.offset + i < colors.size(); ++i) {
      colors[overlay.offset + i] = from->colors[i];
    }
  }
  return *std::move(base);
}

// The category, roughness and normal scale of the statistics. user: the caller's override table,
// consulted before the built-in one; none when null.
void classify_into(SurfacePixels& out, const dat::SurfaceStats& stats, std::uint32_t surface_did,
                   const OverrideTable* user) {
  const SurfaceMaterial m = user != nullptr ? classify_with_overrides(stats, out.surface_type, surface_did, *user)
                                            : classify_with_overrides(stats, out.surface_type, surface_did);
  out.category = m.category;
  out.roughness = m.roughness;
  out.normal_scale = m.normal_scale;
}

// The empty result in out, keeping its lists' capacity.
void clear_into(SurfacePixels& out) {
  out.pixels.clear();
  out.normal_pixels.clear();
  out.height_pixels.clear();
  out.width = 0;
  out.height = 0;
  out.surface_type = 0;
  out.roughness = std::numeric_limits<float>::quiet_NaN();
  out.normal_scale = std::numeric_limits<float>::quiet_NaN();
  out.category = dat::SurfaceCategory::Generic;
}

// One pixel of colour word 0xAARRGGBB as R, G, B, A; solid colours never get maps.
void solid_pixels(SurfacePixels& out, std::uint32_t surface_did, const dat::Surface& surface,
                  const OverrideTable* user) {
  clear_into(out);
  const std::uint32_t c = surface.color_value.value_or(0);
  out.pixels.assign({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                     static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)});
  out.width = 1;
  out.height = 1;
  out.surface_type = surface.surface_type;
  classify_into(out, dat::compute_stats(out.pixels, 1, 1), surface_did, user);
}

// The RGBA bytes of a texture into pixels, reusing its capacity; the conversion's error when it
// fails. A texture whose size the caller could not hold, or whose conversion is sure to fail (its
// format, its data too short for its size), goes through the allocating form, which gives the
// same answer (an error) without allocating.
template <class Lookup>
std::expected<void, dat::TextureDecodeError> decode_into(std::vector<std::uint8_t>& pixels,
                                                         const dat::Texture& texture, Lookup&& lookup) {
  if (texture.width >= 0 && texture.height >= 0 && texture.may_convert()) {
    const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(texture.width)} *
                                static_cast<std::uint32_t>(texture.height) * 4;
    if (bytes <= dat::max_rgba_output_bytes) {
      dat::resize_populated(pixels, static_cast<std::size_t>(bytes));
      return texture.to_rgba8_into(std::forward<Lookup>(lookup), pixels,
                                   std::size_t{static_cast<std::uint32_t>(texture.width)} * 4);
    }
  }
  auto rgba = texture.to_rgba8(std::forward<Lookup>(lookup));
  if (!rgba) return std::unexpected(std::move(rgba).error());
  pixels = *std::move(rgba);
  return {};
}

// lookup(palette DID) -> std::expected<Palette, std::string>, as Texture::to_rgba8 takes it. The
// conversion's error (and the empty result in out) when the texture gives no image.
template <class Lookup>
std::expected<void, dat::TextureDecodeError> textured_pixels(SurfacePixels& out, SurfacePixelsWorkspace& ws,
                                                             std::uint32_t surface_did, std::uint32_t surface_type,
                                                             const dat::Texture& texture, Lookup&& lookup,
                                                             const OverrideTable* user) {
  std::optional<dat::BumpMapSettings> maps;
  if ((surface_type & no_bump_maps_flag) == 0) maps = dat::BumpMapSettings{normal_map_strength, height_map_scale};
  // The output bound counts every image the surface builds, before any is allocated: 4 bytes a
  // pixel for its colours, 4 more for the normal (3) and height (1) maps beside them. (A texture
  // sure to fail its conversion fails as the conversion says, without allocating.)
  if (texture.width > 0 && texture.height > 0 && texture.may_convert()) {
    const std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(texture.width)} *
                                 static_cast<std::uint32_t>(texture.height);
    if (pixels > dat::max_rgba_output_bytes / (maps ? 8 : 4)) {
      clear_into(out);
      return std::unexpected(dat::TextureDecodeError::OutputTooLarge{});
    }
  }
  if (auto decoded = decode_into(out.pixels, texture, std::forward<Lookup>(lookup)); !decoded) {
    clear_into(out);
    return decoded;
  }
  // A successful conversion has a negative dimension only beside a zero one (no pixels).
  out.width = static_cast<std::uint32_t>(texture.width);
  out.height = static_cast<std::uint32_t>(texture.height);
  out.surface_type = surface_type;
  const dat::SurfaceStats stats =
      dat::analyse_image(out.pixels, out.width, out.height, maps, out.normal_pixels, out.height_pixels, ws.analysis());
  classify_into(out, stats, surface_did, user);
  return {};
}

// A copy whose lists' pages are mapped before the bytes are copied (see memory_pages.hpp): the
// batch copies a shared result into every slot that asks for it.
SurfacePixels copy_of(const SurfacePixels& p) {
  SurfacePixels out;
  out.pixels = dat::populated_copy(p.pixels);
  out.normal_pixels = dat::populated_copy(p.normal_pixels);
  out.height_pixels = dat::populated_copy(p.height_pixels);
  out.width = p.width;
  out.height = p.height;
  out.surface_type = p.surface_type;
  out.roughness = p.roughness;
  out.normal_scale = p.normal_scale;
  out.category = p.category;
  return out;
}

bool uses_palette(const dat::Texture& t) {
  const dat::PixelFormatKind k = t.format().kind;
  return (k == dat::PixelFormatKind::P8 || k == dat::PixelFormatKind::Index16) &&
         t.default_palette_id.has_value();
}

// The last texture DID of a surface texture, or nothing when it lists none.
std::optional<std::uint32_t> last_texture(const dat::SurfaceTexture& st) {
  if (st.textures.empty()) return std::nullopt;
  return st.textures.back();
}

// Fetches records for a batch in rounds, each distinct DID at most once, and keeps the outcome.
class RoundFetcher {
 public:
  RoundFetcher(const dat::ResourceSource& source, const SurfaceFetchRoundObserver& on_round)
      : source_(source), on_round_(on_round) {}

  // One request round for those of dids not fetched before; no round when there are none.
  void fetch_round(const std::set<std::uint32_t>& dids) {
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t did : dids) {
      if (!fetched_.contains(did)) fresh.push_back(did);
    }
    if (fresh.empty()) return;
    if (on_round_) on_round_(fresh);
    for (std::uint32_t did : fresh) fetched_.emplace(did, dat::fetch_portal(source_, did));
  }

  // The outcome of fetching did; a DID outside every round is fetched now.
  const FetchResult& get(std::uint32_t did) {
    auto it = fetched_.find(did);
    if (it == fetched_.end()) it = fetched_.emplace(did, dat::fetch_portal(source_, did)).first;
    return it->second;
  }

 private:
  const dat::ResourceSource& source_;
  const SurfaceFetchRoundObserver& on_round_;
  std::map<std::uint32_t, FetchResult> fetched_;
};

// The decoded records of a batch, one level of the chain per round.
class BatchChain {
 public:
  BatchChain(const dat::ResourceSource& source, const SurfaceFetchRoundObserver& on_round)
      : fetcher_(source, on_round) {}

  void load(std::span<const EntitySurfaces> entities) {
    std::set<std::uint32_t> dids;
    for (const EntitySurfaces& e : entities) dids.insert(e.surface_dids.begin(), e.surface_dids.end());
    load_level(dids, surfaces_);

    dids.clear();
    for (const auto& [did, surface] : surfaces_) {
      if (surface && surface->texture_refs) dids.insert(surface->texture_refs->orig_texture_id);
    }
    load_level(dids, surface_textures_);

    dids.clear();
    for (const auto& [did, st] : surface_textures_) {
      if (st && !st->textures.empty()) dids.insert(st->textures.back());
    }
    load_level(dids, textures_);

    // Palettes: each slot's base (override, else the texture's own) and overlays.
    dids.clear();
    for (const EntitySurfaces& e : entities) {
      for (std::uint32_t s : e.surface_dids) {
        const dat::Texture* t = texture_of(s);
        if (t == nullptr || !uses_palette(*t)) continue;
        dids.insert(e.base_palette_override != 0 ? e.base_palette_override : *t->default_palette_id);
        for (const PaletteOverlay& o : e.overlays) dids.insert(o.palette_id);
      }
    }
    fetcher_.fetch_round(dids);
    for (std::uint32_t did : dids) palettes_.try_emplace(did, decode_palette(fetcher_.get(did)));
  }

  [[nodiscard]] const dat::Surface* surface_of(std::uint32_t surface_did) const {
    return find_in(surfaces_, surface_did);
  }

  // The texture a surface resolves to, or nullptr when any link of its chain is missing.
  [[nodiscard]] const dat::Texture* texture_of(std::uint32_t surface_did) const {
    const dat::Surface* s = surface_of(surface_did);
    if (s == nullptr || !s->texture_refs) return nullptr;
    const dat::SurfaceTexture* st = find_in(surface_textures_, s->texture_refs->orig_texture_id);
    if (st == nullptr) return nullptr;
    const std::optional<std::uint32_t> last = last_texture(*st);
    return last ? find_in(textures_, *last) : nullptr;
  }

  [[nodiscard]] const PaletteRecord& palette(std::uint32_t did) {
    auto it = palettes_.find(did);
    if (it == palettes_.end()) it = palettes_.emplace(did, decode_palette(fetcher_.get(did))).first;
    return it->second;
  }

 private:
  template <class T>
  using Level = std::map<std::uint32_t, std::optional<T>>;

  template <class T>
  void load_level(const std::set<std::uint32_t>& dids, Level<T>& level) {
    fetcher_.fetch_round(dids);
    for (std::uint32_t did : dids) level.try_emplace(did, decode_fetched<T>(fetcher_.get(did)));
  }

  template <class T>
  static const T* find_in(const Level<T>& level, std::uint32_t did) {
    const auto it = level.find(did);
    return it != level.end() && it->second ? &*it->second : nullptr;
  }

  RoundFetcher fetcher_;
  Level<dat::Surface> surfaces_;
  Level<dat::SurfaceTexture> surface_textures_;
  Level<dat::Texture> textures_;
  std::map<std::uint32_t, PaletteRecord> palettes_;
};

// What a slot's result depends on: the surface, and for a palette-indexed texture the base
// palette actually used and the overlays. Slots with equal keys get equal results.
using SlotKey = std::tuple<std::uint32_t, std::uint32_t, std::vector<PaletteOverlay>>;

SlotKey slot_key(const BatchChain& chain, std::uint32_t surface_did, const EntitySurfaces& e) {
  const dat::Texture* t = chain.texture_of(surface_did);
  if (t == nullptr || !uses_palette(*t)) return {surface_did, 0, {}};
  const std::uint32_t base = e.base_palette_override != 0 ? e.base_palette_override : *t->default_palette_id;
  return {surface_did, base, e.overlays};
}

void batch_slot(SurfacePixels& out, SurfacePixelsWorkspace& ws, BatchChain& chain, std::uint32_t surface_did,
                const EntitySurfaces& e) {
  const dat::Surface* surface = chain.surface_of(surface_did);
  if (surface == nullptr) return clear_into(out);
  if (!surface->texture_refs) return solid_pixels(out, surface_did, *surface, nullptr);
  const dat::Texture* texture = chain.texture_of(surface_did);
  if (texture == nullptr) return clear_into(out);
  const auto get = [&](std::uint32_t did) -> const PaletteRecord& { return chain.palette(did); };
  (void)textured_pixels(
      out, ws, surface_did, surface->surface_type, *texture,
      [&](std::uint32_t did) -> std::expected<dat::Palette, std::string> {
        auto palette = splice_palette(get, did, e.base_palette_override, e.overlays);
        if (!palette) return std::unexpected(base_palette_text(palette.error()));
        return *std::move(palette);
      },
      nullptr);
}

// The surface resolved through its chain into out, or the first failure met on the way (out then
// holds the empty result). refuse_empty: a texture that converts to no pixels (a zero dimension)
// is a failure too, where the plain operation returns that image as it is.
std::expected<void, Diagnosis> resolve_surface_into(SurfacePixels& out, SurfacePixelsWorkspace& ws,
                                                    const dat::ResourceSource& source, std::uint32_t surface_did,
                                                    std::uint32_t base_palette_override,
                                                    std::span<const PaletteOverlay> overlays,
                                                    const OverrideTable* user, bool refuse_empty,
                                                    Warnings* warnings) {
  const auto failed = [&](Diagnosis d) {
    clear_into(out);
    return std::unexpected(std::move(d));
  };
  const auto surface = dat::fetch_record<dat::Surface>(source, surface_did);
  if (!surface) return failed(record_diagnosis("surface", surface_did, surface.error()));
  if (!surface->texture_refs) {
    solid_pixels(out, surface_did, *surface, user);
    return {};
  }
  const auto dependency_failed = [&](Diagnosis d) { return failed(depended_on_by(std::move(d), "surface", surface_did)); };

  const std::uint32_t st_did = surface->texture_refs->orig_texture_id;
  const auto st = dat::fetch_record<dat::SurfaceTexture>(source, st_did);
  if (!st) return dependency_failed(record_diagnosis("surface texture", st_did, st.error()));
  const std::optional<std::uint32_t> texture_did = last_texture(*st);
  if (!texture_did) {
    return dependency_failed(
        Diagnosis{Diagnosis::Kind::Unusable, fmt::format("surface texture 0x{:08X} lists no textures", st_did)});
  }
  const auto texture = dat::fetch_record<dat::Texture>(source, *texture_did);
  if (!texture) return dependency_failed(record_diagnosis("texture", *texture_did, texture.error()));

  // The palette's failure as the surface sees it: an entity's own palette is the surface's
  // dependency, the texture's palette the texture's.
  std::optional<Diagnosis> palette_failure;
  PaletteCache get(source);
  const auto skipped = [&](const PaletteOverlay& o, const PaletteFailure& f) {
    if (warnings == nullptr) return;
    warnings->push_back(fmt::format("overlay 0x{:08X}:{}:{} of surface 0x{:08X} left out: {}", o.palette_id, o.offset,
                                    o.length, surface_did, palette_diagnosis(f).text));
  };
  const auto converted = textured_pixels(
      out, ws, surface_did, surface->surface_type, *texture,
      [&](std::uint32_t did) -> std::expected<dat::Palette, std::string> {
        auto palette = splice_palette(get, did, base_palette_override, overlays, skipped);
        if (palette) return *std::move(palette);
        Diagnosis d = palette_diagnosis(palette.error());
        palette_failure = base_palette_override != 0 ? d : depended_on_by(d, "texture", *texture_did);
        return std::unexpected(std::move(d.text));
      },
      user);
  if (!converted) {
    if (palette_failure) return dependency_failed(std::move(*palette_failure));
    return dependency_failed(Diagnosis{Diagnosis::Kind::Unusable,
                                       fmt::format("texture 0x{:08X}: {}", *texture_did, converted.error().message())});
  }
  if (refuse_empty && out.pixels.empty()) {
    return dependency_failed(Diagnosis{Diagnosis::Kind::Unusable,
                                       fmt::format("texture 0x{:08X}: the image is {} x {} pixels", *texture_did,
                                                   texture->width, texture->height)});
  }
  return {};
}

}  // namespace

std::expected<dat::Palette, std::string> resolve_entity_palette(const dat::ResourceSource& source,
                                                                std::uint32_t palette_did,
                                                                std::uint32_t base_palette_override,
                                                                std::span<const PaletteOverlay> overlays) {
  PaletteCache get(source);
  auto palette = splice_palette(get, palette_did, base_palette_override, overlays);
  if (!palette) return std::unexpected(base_palette_text(palette.error()));
  return *std::move(palette);
}

void fetch_entity_surface_pixels_into(SurfacePixels& out, SurfacePixelsWorkspace& workspace,
                                      const dat::ResourceSource& source, std::uint32_t surface_did,
                                      std::uint32_t base_palette_override,
                                      std::span<const PaletteOverlay> overlays) {
  (void)resolve_surface_into(out, workspace, source, surface_did, base_palette_override, overlays, nullptr, false,
                             nullptr);
}

SurfacePixels fetch_entity_surface_pixels_impl(const dat::ResourceSource& source,
                                               std::uint32_t surface_did,
                                               std::uint32_t base_palette_override,
                                               std::span<const PaletteOverlay> overlays) {
  SurfacePixels out;
  SurfacePixelsWorkspace workspace;
  fetch_entity_surface_pixels_into(out, workspace, source, surface_did, base_palette_override, overlays);
  return out;
}

SurfacePixels fetch_entity_surface_pixels_impl(const dat::ResourceSource& source, std::uint32_t surface_did,
                                               std::uint32_t base_palette_override,
                                               std::span<const PaletteOverlay> overlays,
                                               const OverrideTable& user_overrides) {
  SurfacePixels out;
  SurfacePixelsWorkspace workspace;
  (void)resolve_surface_into(out, workspace, source, surface_did, base_palette_override, overlays, &user_overrides,
                             false, nullptr);
  return out;
}

std::expected<SurfacePixels, Diagnosis> fetch_entity_surface_pixels_diagnosed(
    const dat::ResourceSource& source, std::uint32_t surface_did, std::uint32_t base_palette_override,
    std::span<const PaletteOverlay> overlays, const OverrideTable* user_overrides, Warnings* warnings) {
  SurfacePixels out;
  SurfacePixelsWorkspace workspace;
  auto resolved = resolve_surface_into(out, workspace, source, surface_did, base_palette_override, overlays,
                                       user_overrides, true, warnings);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  return out;
}

std::vector<std::vector<SurfacePixels>> fetch_entity_surface_pixels_batch(
    const dat::ResourceSource& source, std::span<const EntitySurfaces> entities,
    const SurfaceFetchRoundObserver& on_round) {
  BatchChain chain(source, on_round);
  chain.load(entities);

  // Each distinct key is computed once; the last slot that needs it takes it, earlier ones copy.
  struct Shared {
    SurfacePixels pixels;
    std::size_t uses_left = 0;
    bool computed = false;
  };
  std::map<SlotKey, Shared> shared;
  std::vector<std::vector<Shared*>> slots(entities.size());  // map nodes stay where they are
  for (std::size_t i = 0; i < entities.size(); ++i) {
    for (std::uint32_t s : entities[i].surface_dids) {
      Shared& slot = shared.try_emplace(slot_key(chain, s, entities[i])).first->second;
      ++slot.uses_left;
      slots[i].push_back(&slot);
    }
  }

  // One workspace for every slot: the analysis allocates its rows once for the whole batch.
  SurfacePixelsWorkspace workspace;
  std::vector<std::vector<SurfacePixels>> out(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const EntitySurfaces& e = entities[i];
    out[i].reserve(e.surface_dids.size());
    for (std::size_t j = 0; j < e.surface_dids.size(); ++j) {
      Shared& slot = *slots[i][j];
      if (!slot.computed) {
        batch_slot(slot.pixels, workspace, chain, e.surface_dids[j], e);
        slot.computed = true;
      }
      if (--slot.uses_left == 0) {
        out[i].push_back(std::move(slot.pixels));
      } else {
        out[i].push_back(copy_of(slot.pixels));
      }
    }
  }
  return out;
}

}  // namespace vantrel::web
