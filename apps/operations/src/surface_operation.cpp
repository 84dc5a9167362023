// The surface operation: a surface's render data with an entity's palette settings and the
// world's overrides, computed once and rendered as the surface document, as PNGs of its pixels
// and maps and of a thumbnail of its pixels, as lossless WebP files of its pixels and normal map (the normal map also lossy), or as its stored DXT1/DXT5
// blocks in a KTX 2.0 file. Any DID is handed to the library, as a mesh's surface list hands it: a surface is
// whatever record the DID names.
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "computations.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/png_cache.hpp"
#include "vantrel/app/texture_ktx2.hpp"
#include "vantrel/app/thumbnail.hpp"
#include "vantrel/app/texture_webp.hpp"

namespace vantrel::app::ops {

namespace {

struct PreparedSurface final : Prepared {
  PreparedSurface(web::SurfacePixels p, std::optional<BlockTexture> b) : pixels(std::move(p)), blocks(std::move(b)) {}
  [[nodiscard]] std::size_t bytes() const noexcept override {
    return pixels.pixels.capacity() + pixels.normal_pixels.capacity() + pixels.height_pixels.capacity() +
           (blocks ? blocks->blocks.capacity() : 0) + sizeof(*this);
  }
  web::SurfacePixels pixels;
  std::optional<BlockTexture> blocks;  // the stored blocks, for a DXT1 or DXT5 texture
};

// The outputs after the document and the three PNGs of pixels and maps, in the table's order.
constexpr std::size_t output_thumbnail = 4;
constexpr std::size_t output_ktx2 = 5;
constexpr std::size_t output_pixels_webp = 6;
constexpr std::size_t output_normal_webp = 7;
constexpr std::size_t output_normal_lossy_webp = 8;

Computed ktx2_answer(std::uint32_t did, const PreparedSurface& s) {
  if (!s.blocks) {
    return std::unexpected(OperationError{
        OperationError::Kind::Missing,
        fmt::format("surface 0x{:08X} is not stored as DXT1 or DXT5 blocks: its pixels are pixels.webp", did)});
  }
  auto file = encode_ktx2(*s.blocks);
  if (!file) return std::unexpected(OperationError{OperationError::Kind::Internal, std::move(file).error()});
  return Answer{std::string(file->begin(), file->end()), OutputKind::Ktx2, std::nullopt};
}

// The image of an output: its bytes, channels, and the name of the map.
struct Image {
  const std::vector<std::uint8_t>* bytes;
  int channels;
  std::string_view name;
};

}  // namespace

std::optional<OperationError> surface_check(const OperationArgs& args) {
  if (auto e = too_many_overlays(args.did, args.overlays.size())) return OperationError(std::move(*e));
  return std::nullopt;
}

PreparedResult prepare_surface(const OperationContext& ctx, const OperationArgs& a) {
  auto pixels = web::fetch_entity_surface_pixels_diagnosed(ctx.source, a.did, a.palette.value_or(0), a.overlays,
                                                           ctx.world.overrides.get(), ctx.warnings);
  if (!pixels) return std::unexpected(OperationError(std::move(pixels).error()));
  // The blocks are read again from the texture record: the pixels above are decoded from them.
  std::optional<BlockTexture> blocks;
  if (auto texture = fetch_surface_texture(ctx.source, a.did)) blocks = block_texture_of(*texture);
  return std::make_shared<const PreparedSurface>(std::move(*pixels), std::move(blocks));
}

Computed render_surface(const OperationContext& ctx, const OperationArgs& a, const Prepared& prepared,
                        std::size_t output) {
  const auto& surface = static_cast<const PreparedSurface&>(prepared);
  const web::SurfacePixels& s = surface.pixels;
  if (output == output_ktx2) return ktx2_answer(a.did, surface);
  if (output == 0) {
    if (auto e = ctx.too_large(surface_json_bytes_at_least(s))) return std::unexpected(*e);
    return Answer{surface_json(s), OutputKind::Json, std::nullopt};
  }
  // The pixels (PNG, thumbnail, WebP), the normal map (PNG, WebP), the height map (PNG).
  const std::array<Image, 3> images{Image{&s.pixels, 4, "pixels"}, Image{&s.normal_pixels, 3, "normal"},
                                    Image{&s.height_pixels, 1, "height"}};
  const bool webp = output == output_pixels_webp || output == output_normal_webp || output == output_normal_lossy_webp;
  const std::size_t shown = output == output_pixels_webp || output == output_thumbnail            ? 0
                            : output == output_normal_webp || output == output_normal_lossy_webp ? 1
                                                                                                  : output - 1;
  const Image& image = images.at(shown);
  if (image.bytes->empty()) {
    return std::unexpected(
        OperationError{OperationError::Kind::Missing, fmt::format("surface 0x{:08X} has no {} map", a.did, image.name)});
  }
  if (webp) {
    auto file = output == output_normal_lossy_webp
                    ? encode_normal_map_webp(*image.bytes, s.width, s.height)
                    : encode_webp_lossless(*image.bytes, s.width, s.height, image.channels);
    if (!file) return std::unexpected(OperationError{OperationError::Kind::Unusable, std::move(file).error()});
    return Answer{std::string(file->begin(), file->end()), OutputKind::Webp, std::nullopt};
  }
  // The thumbnail is at most thumbnail_side pixels a side, so that a list of thousands stays small.
  const Thumbnail thumb = output == output_thumbnail ? box_thumbnail(*image.bytes, s.width, s.height) : Thumbnail{};
  auto png = output == output_thumbnail ? encode_png_once(thumb.rgba, thumb.width, thumb.height, 4)
                                        : encode_png_once(*image.bytes, s.width, s.height, image.channels);
  if (!png) return std::unexpected(OperationError{OperationError::Kind::Internal, std::move(png).error()});
  return Answer{std::string((*png)->begin(), (*png)->end()), OutputKind::Png, std::nullopt};
}

}  // namespace vantrel::app::ops
