// The surface operation: a surface's render data with an entity's palette settings and the
// world's overrides, computed once and rendered as the surface document or as PNGs of its pixels
// and maps. Any DID is handed to the library, as a mesh's surface list hands it: a surface is
// whatever record the DID names.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "computations.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/png_cache.hpp"
#include "vantrel/app/thumbnail.hpp"

namespace vantrel::app::ops {

namespace {

struct PreparedSurface final : Prepared {
  explicit PreparedSurface(web::SurfacePixels p) : pixels(std::move(p)) {}
  [[nodiscard]] std::size_t bytes() const noexcept override {
    return pixels.pixels.capacity() + pixels.normal_pixels.capacity() + pixels.height_pixels.capacity() +
           sizeof(*this);
  }
  web::SurfacePixels pixels;
};

// The image of each PNG output (1 to 3): its bytes, channels, and the name of the map.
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
  return std::make_shared<const PreparedSurface>(std::move(*pixels));
}

Computed render_surface(const OperationContext& ctx, const OperationArgs& a, const Prepared& prepared,
                        std::size_t output) {
  const web::SurfacePixels& s = static_cast<const PreparedSurface&>(prepared).pixels;
  if (output == 0) {
    if (auto e = ctx.too_large(surface_json_bytes_at_least(s))) return std::unexpected(*e);
    return Answer{surface_json(s), OutputKind::Json, std::nullopt};
  }
  // Outputs 1 to 4: the pixels, the normal map, the height map, the pixels' thumbnail.
  const std::array<Image, 4> images{Image{&s.pixels, 4, "pixels"}, Image{&s.normal_pixels, 3, "normal"},
                                    Image{&s.height_pixels, 1, "height"}, Image{&s.pixels, 4, "pixels"}};
  const Image& image = images.at(output - 1);
  if (image.bytes->empty()) {
    return std::unexpected(
        OperationError{OperationError::Kind::Missing, fmt::format("surface 0x{:08X} has no {} map", a.did, image.name)});
  }
  // The thumbnail is at most thumbnail_side pixels a side, so that a list of thousands stays small.
  const Thumbnail thumb = output == 4 ? box_thumbnail(*image.bytes, s.width, s.height) : Thumbnail{};
  auto png = output == 4 ? encode_png_once(thumb.rgba, thumb.width, thumb.height, 4)
                         : encode_png_once(*image.bytes, s.width, s.height, image.channels);
  if (!png) return std::unexpected(OperationError{OperationError::Kind::Internal, std::move(png).error()});
  return Answer{std::string((*png)->begin(), (*png)->end()), OutputKind::Png, std::nullopt};
}

}  // namespace vantrel::app::ops
