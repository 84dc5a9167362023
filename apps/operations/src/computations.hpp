#pragma once
// The compute functions of the operation table (operation_table.cpp), one per operation, each
// the whole of what its operation does between the parsed arguments and the answer.

#include <cstddef>
#include <expected>
#include <optional>

#include "vantrel/app/operation.hpp"

namespace vantrel::app::ops {

using Computed = std::expected<Answer, OperationError>;

// A model or mesh DID, else "0x... is not a model (0x02) or mesh (0x01) DID" (Missing).
[[nodiscard]] std::optional<OperationError> model_check(const OperationArgs& args);
// tris: --at poses a model only, then the model check.
[[nodiscard]] std::optional<OperationError> tris_check(const OperationArgs& args);
// surface: at most max_overlays overlays.
[[nodiscard]] std::optional<OperationError> surface_check(const OperationArgs& args);

[[nodiscard]] Computed tris(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed parts(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed keyframes(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed keyframes_batch(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed cycles(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed lights(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed export_model(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed models(const OperationContext& ctx, const OperationArgs& args);
[[nodiscard]] Computed landblock(const OperationContext& ctx, const OperationArgs& args);
// The world's index: per model its kind, parts, triangles, cycles, lights and surfaces, per
// surface its format, size, category and users, per unusable record its cause; kept beside a
// folder's records while the folder is unchanged (world_index.cpp).
[[nodiscard]] Computed index(const OperationContext& ctx, const OperationArgs& args);

[[nodiscard]] PreparedResult prepare_surface(const OperationContext& ctx, const OperationArgs& args);
// Output 0 the surface document, 1 to 3 its pixels, normal map and height map as PNG, 4 a
// thumbnail of its pixels (at most thumbnail_side pixels a side) as PNG, 5 its stored blocks as
// KTX 2.0 (Missing for a texture not stored as DXT1 or DXT5), 6 and 7 its pixels and normal map
// as lossless WebP.
[[nodiscard]] Computed render_surface(const OperationContext& ctx, const OperationArgs& args,
                                      const Prepared& prepared, std::size_t output);

}  // namespace vantrel::app::ops
