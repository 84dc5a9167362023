#pragma once
// Everything a renderer needs to draw one surface as seen on one entity: RGBA pixels after the
// entity's palette substitutions, derived normal and height maps, the surface's flag word and a
// material category with optional roughness and normal-scale hints.
//
// A surface resolves through the record chain Surface -> SurfaceTexture -> Texture -> Palette.
// An entity may recolour palette-indexed textures: a base palette that replaces the texture's
// own, and overlays that splice colour ranges of other palettes into it.

#include <cstdint>
#include <compare>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/dat/surface_classify.hpp"
#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/surface_overrides.hpp"

namespace vantrel::web {

// One surface's render data. A default-constructed value is the empty result that every failed
// resolution returns: no pixels, no maps, width, height and surface_type 0, roughness and
// normal_scale NaN, category Generic.
struct SurfacePixels {
  std::vector<std::uint8_t> pixels;         // RGBA8, width x height x 4 bytes, top row first
  std::vector<std::uint8_t> normal_pixels;  // 3 bytes per pixel, or empty
  std::vector<std::uint8_t> height_pixels;  // 1 byte per pixel, or empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t surface_type = 0;  // the Surface record's flag word, unchanged
  float roughness = std::numeric_limits<float>::quiet_NaN();
  float normal_scale = std::numeric_limits<float>::quiet_NaN();
  dat::SurfaceCategory category = dat::SurfaceCategory::Generic;
};

// Copies colours [0, length) of palette palette_id over colours [offset, offset + length) of the
// base palette. Offsets and lengths count single colours.
struct PaletteOverlay {
  std::uint32_t palette_id = 0;
  std::uint8_t offset = 0;
  std::uint8_t length = 0;
  friend auto operator<=>(const PaletteOverlay&, const PaletteOverlay&) = default;
};

// The palette an entity shows for a texture whose own palette is palette_did: the palette
// base_palette_override when that is non-zero, else palette_did, with every overlay spliced in,
// in list order (later overlays win). An overlay copies min(its palette's colour count, length)
// colours; indices at or past the base palette's end are skipped, never appended; an overlay
// whose palette cannot be fetched or read is ignored. The result keeps the base palette's id.
// Each distinct palette is fetched and decoded once, however many overlays name it (the base
// palette too): the first time it is named, so the order of first fetches is the list order.
// Fails only for the base palette: "base 0x04000001: File ID 04000001 not found in provider"
// (the source's error text) or "Palette::unpack base 0x04000001: <read error>".
[[nodiscard]] std::expected<dat::Palette, std::string> resolve_entity_palette(
    const dat::ResourceSource& source, std::uint32_t palette_did, std::uint32_t base_palette_override,
    std::span<const PaletteOverlay> overlays);

// The render data of surface surface_did on an entity with these palette settings
// (base_palette_override 0 means none). Never fails: a missing or unreadable record, a surface
// texture without textures, an unconvertible texture (unsupported format, short data, missing
// palette, index out of range) all give the empty result.
//
// A solid-colour surface gives its colour as one pixel, 1x1, and never has maps. A textured one
// uses the LAST texture of its surface texture (the surface's own palette DID is not used); it
// gets a normal map (strength 1.0) and a height map (scale 1.0) unless its flag word has bit
// 0x40; the height map is empty when the image is flat. The category, roughness and normal
// scale come from classify_with_overrides of the pixels' statistics, the flag word and the DID.
[[nodiscard]] SurfacePixels fetch_entity_surface_pixels_impl(const dat::ResourceSource& source,
                                                             std::uint32_t surface_did,
                                                             std::uint32_t base_palette_override,
                                                             std::span<const PaletteOverlay> overlays);

// The same with a user's override table consulted before the built-in one (the overload of
// classify_with_overrides that takes it): only the category, roughness and normal scale can differ.
[[nodiscard]] SurfacePixels fetch_entity_surface_pixels_impl(const dat::ResourceSource& source,
                                                             std::uint32_t surface_did,
                                                             std::uint32_t base_palette_override,
                                                             std::span<const PaletteOverlay> overlays,
                                                             const OverrideTable& user_overrides);

// The palettes of a surface are fetched as resolve_entity_palette fetches them, each distinct one
// once.
//
// The diagnosed form of fetch_entity_surface_pixels_impl: the same fetches in the same order, and
// its very result when that holds pixels; else the first failure of the chain, named from the
// surface down: "surface 0x0800A00F: ", then "surface texture 0x0500...: ", "texture 0x0600...: "
// or, for the entity's base palette override, "palette 0x0400...: " (for the texture's own
// palette, "texture 0x0600...: palette 0x0400...: "), then the source's or the reader's text, the
// texture conversion's text ("pixel data too short", ...), "surface texture 0x... lists no
// textures" or "texture 0x...: the image is W x H pixels" for an image without pixels. Missing
// only when the surface record itself is not in the source.
//
// user_overrides, when given, is consulted before the built-in override table (the overload of
// classify_with_overrides that takes it). warnings, when given, collects one line per overlay left
// out because its palette cannot be had.
[[nodiscard]] std::expected<SurfacePixels, Diagnosis> fetch_entity_surface_pixels_diagnosed(
    const dat::ResourceSource& source, std::uint32_t surface_did, std::uint32_t base_palette_override,
    std::span<const PaletteOverlay> overlays, const OverrideTable* user_overrides = nullptr,
    Warnings* warnings = nullptr);

// Scratch that surface pixel fetching reuses from call to call (the image analysis rows). One per
// thread, like the SurfacePixels it fills.
class SurfacePixelsWorkspace {
 public:
  SurfacePixelsWorkspace() = default;
  [[nodiscard]] dat::ImageAnalysisWorkspace& analysis() noexcept { return analysis_; }

 private:
  dat::ImageAnalysisWorkspace analysis_;
};

// fetch_entity_surface_pixels_impl into out, for a worker that fetches surface after surface:
// out's lists keep their capacity (the pixels are decoded, and the maps computed, straight into
// them), so a worker that reuses one SurfacePixels and one workspace allocates only when a
// surface is larger than any before. Afterwards out equals what fetch_entity_surface_pixels_impl
// returns for the same arguments, whatever out held.
void fetch_entity_surface_pixels_into(SurfacePixels& out, SurfacePixelsWorkspace& workspace,
                                      const dat::ResourceSource& source, std::uint32_t surface_did,
                                      std::uint32_t base_palette_override,
                                      std::span<const PaletteOverlay> overlays);

// One entity's request in a batch: the surfaces it shows and its palette settings.
struct EntitySurfaces {
  std::vector<std::uint32_t> surface_dids;
  std::uint32_t base_palette_override = 0;
  std::vector<PaletteOverlay> overlays;
};

// Told the DIDs of each request round of a batch, in ascending order, once per round.
using SurfaceFetchRoundObserver = std::function<void(std::span<const std::uint32_t> dids)>;

// The render data of many entities' surfaces at once: one list per entity, one SurfacePixels per
// surface DID, in input order, each equal to what fetch_entity_surface_pixels_impl returns for
// that (entity, DID) pair. A failure affects only its own slot.
//
// Records are fetched level by level for the whole batch (surfaces, then surface textures, then
// textures, then palettes): at most four request rounds, whatever the number of entities, and
// each distinct DID is fetched at most once. Slots that ask for the same surface under settings
// that give the same pixels are computed once and copied. on_round, when set, is called once per
// round that fetches anything.
[[nodiscard]] std::vector<std::vector<SurfacePixels>> fetch_entity_surface_pixels_batch(
    const dat::ResourceSource& source, std::span<const EntitySurfaces> entities,
    const SurfaceFetchRoundObserver& on_round = {});

}  // namespace vantrel::web
