#include "vantrel/app/model_loading.hpp"

#include <fmt/format.h>

#include "vantrel/app/json_shapes.hpp"
#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/motion_cycles.hpp"
#include "vantrel/web/pose.hpp"

namespace vantrel::app {

std::optional<std::string> model_load_error(const dat::ResourceSource& source, std::uint32_t did) {
  const bool setup = dat::is_did_type(did, dat::DidType::SetupModel);
  if (!setup && !dat::is_did_type(did, dat::DidType::GfxObj)) {
    return fmt::format("0x{:08X} is not a model (0x02) or mesh (0x01) DID", did);
  }
  auto bytes = dat::fetch_portal(source, did);
  if (!bytes) return fmt::format("model 0x{:08X}: {}", did, bytes.error().message());
  // A record that does not decode is named by its kind, with the reader's own text.
  const auto decode_error = [&]<class T>(std::string_view kind) -> std::optional<std::string> {
    auto record = dat::decode_record<T>(*bytes);
    if (record) return std::nullopt;
    const auto* read = record.error().template get_if<dat::DatError::BinRead>();
    return fmt::format("{} 0x{:08X}: {}", kind, did, read ? read->error.to_string() : record.error().message());
  };
  return setup ? decode_error.template operator()<dat::SetupModel>("model")
               : decode_error.template operator()<dat::GfxObj>("mesh");
}

std::vector<web::Tri> mesh_tris(const dat::ResourceSource& source, std::uint32_t did,
                                std::span<const web::TextureSwap> swaps) {
  std::vector<web::Tri> tris;
  const auto mesh = dat::fetch_record<dat::GfxObj>(source, did);
  if (!mesh) return tris;
  std::vector<web::SwapPair> pairs;
  for (const web::TextureSwap& s : swaps) {
    if (s.part_index == 0) pairs.push_back(web::SwapPair{s.old_did, s.new_did});
  }
  web::append_gfx_tris_with_tex_swaps(tris, *mesh, common::Vector3{}, common::Quaternion{}, pairs);
  return tris;
}

std::expected<std::string, std::string> keyframes_document(
    const dat::ResourceSource& source, std::uint32_t did, std::span<const web::PartSubstitution> subs,
    std::span<const web::TextureSwap> swaps, std::optional<std::uint32_t> motion_table,
    std::optional<std::uint32_t> command, std::uint32_t stance) {
  std::uint32_t played = command.value_or(0);
  if (!command && dat::is_did_type(did, dat::DidType::SetupModel)) {
    if (const auto setup = dat::fetch_record<dat::SetupModel>(source, did)) {
      played = web::default_command(source, *setup, motion_table, stance);
    }
  }
  auto k = web::build_entity_animation_data_inner_v2(source, did, subs, swaps, motion_table, played, stance);
  if (!k) return std::unexpected(k.error());
  return keyframes_json(*k, played);
}

std::expected<std::string, std::string> cycles_document(const dat::ResourceSource& source, std::uint32_t did) {
  if (auto e = model_load_error(source, did)) return std::unexpected(*e);
  if (!dat::is_did_type(did, dat::DidType::SetupModel)) return cycles_json(did, {});
  const auto setup = dat::fetch_record<dat::SetupModel>(source, did);
  if (!setup) return std::unexpected(fmt::format("model 0x{:08X}: {}", did, setup.error().message()));
  return cycles_json(did, web::list_motion_cycles(source, *setup));
}

std::string too_many_triangles(std::uint32_t did) {
  return fmt::format("model 0x{:08X}: more than {} triangles", did, web::max_walk_triangles);
}

std::expected<std::string, std::string> parts_document(const dat::ResourceSource& source, std::uint32_t did,
                                                      std::span<const web::PartSubstitution> subs,
                                                      std::span<const web::TextureSwap> swaps) {
  if (auto e = model_load_error(source, did)) return std::unexpected(*e);
  if (dat::is_did_type(did, dat::DidType::GfxObj)) {
    const auto tris = mesh_tris(source, did, swaps);
    const PartJson part{common::Vector3{}, common::Quaternion{}, tris};
    return parts_json(std::span(&part, 1));
  }
  auto result = web::triangulate_setup_model_per_part_with_rest_pose(source, did, subs, swaps);
  // The record loaded above, so what is left is the walk's bound on its output.
  if (!result) return std::unexpected(too_many_triangles(did));
  std::vector<PartJson> parts;
  for (std::size_t i = 0; i < result->buckets.size() && i < result->rest_poses.size(); ++i) {
    parts.push_back(PartJson{result->rest_poses[i].origin, result->rest_poses[i].orientation, result->buckets[i]});
  }
  return parts_json(parts);
}

}  // namespace vantrel::app
