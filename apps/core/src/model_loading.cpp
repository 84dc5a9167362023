/*
 * Answers the model requests. It checks that a DID names a model or mesh, then builds the
 * triangles, keyframes, motion cycles, lights or surface pixels through the web layer and
 * serialises them with the json_shapes functions. Failures come back as web::Diagnosis values.
 * Part and keyframe documents are checked against max_result_bytes twice: once with the
 * json_shapes lower bound before any JSON is written, and once with the finished string's real
 * size through checked_size. A mesh DID is answered as a single part with no motion and no lights.
 */
#include "vantrel/app/model_loading.hpp"

#include <fmt/format.h>

#include "vantrel/app/json_shapes.hpp"
#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/motion_cycles.hpp"
#include "vantrel/web/pose.hpp"

namespace vantrel::app {

namespace {

bool is_mesh(std::uint32_t did) { return dat::is_did_type(did, dat::DidType::GfxObj); }

// A mesh's existence, for the documents that hold nothing of it but must not answer for a mesh
// that is not there.
std::expected<void, web::Diagnosis> check_mesh(const dat::ResourceSource& source, std::uint32_t did) {
  const auto mesh = dat::fetch_record<dat::GfxObj>(source, did);
  if (!mesh) return std::unexpected(web::record_diagnosis("mesh", did, mesh.error()));
  return {};
}

// The document, or its refusal when it is longer than max_result_bytes after all.
std::expected<std::string, web::Diagnosis> checked_size(std::uint32_t did, std::string document,
                                                        std::uint64_t max_result_bytes) {
  // The earlier estimates are floors, so the finished text can still go over the limit; this is
  // the exact check.
  if (auto e = result_too_large(did, document.size(), max_result_bytes)) return std::unexpected(*e);
  return document;
}

}  // namespace

std::optional<web::Diagnosis> model_type_error(std::uint32_t did) {
  // Only model and mesh DIDs pass. Anything else gets a Missing diagnosis naming the two accepted
  // type prefixes.
  if (dat::is_did_type(did, dat::DidType::SetupModel) || is_mesh(did)) return std::nullopt;
  return web::Diagnosis{web::Diagnosis::Kind::Missing,
                        fmt::format("0x{:08X} is not a model (0x02) or mesh (0x01) DID", did)};
}

std::expected<std::vector<web::Tri>, web::Diagnosis> mesh_tris(const dat::ResourceSource& source, std::uint32_t did,
                                                               std::span<const web::PartSubstitution> subs,
                                                               std::span<const web::TextureSwap> swaps,
                                                               web::Warnings* warnings) {
  const auto mesh = dat::fetch_record<dat::GfxObj>(source, did);
  if (!mesh) return std::unexpected(web::record_diagnosis("mesh", did, mesh.error()));
  std::vector<web::SwapPair> pairs;
  for (const web::TextureSwap& s : swaps) {
    // A mesh has only part 0, so only swaps aimed at part 0 apply. Others are dropped, with a
    // warning when a warnings list is given.
    if (s.part_index == 0) {
      pairs.push_back(web::SwapPair{s.old_did, s.new_did});
    } else if (warnings != nullptr) {
      warnings->push_back(fmt::format("swap {}:0x{:08X}:0x{:08X}: mesh 0x{:08X} is a single part (0)", s.part_index,
                                      s.old_did, s.new_did, did));
    }
  }
  if (warnings != nullptr) {
    // Substitutions never change a bare mesh; each one only produces a warning.
    for (const web::PartSubstitution& s : subs) {
      warnings->push_back(fmt::format("substitution {}:0x{:08X}: mesh 0x{:08X} is drawn as it is (substitutions "
                                      "apply to models)", s.part_index, s.mesh_did, did));
    }
  }
  std::vector<web::Tri> tris;
  // Triangles are placed at a default-constructed origin and orientation, the same placement
  // parts_document gives the mesh's single part.
  web::append_gfx_tris_with_tex_swaps(tris, *mesh, common::Vector3{}, common::Quaternion{}, pairs);
  return tris;
}

std::expected<std::string, web::Diagnosis> parts_document(const dat::ResourceSource& source, std::uint32_t did,
                                                          std::span<const web::PartSubstitution> subs,
                                                          std::span<const web::TextureSwap> swaps,
                                                          web::Warnings* warnings, std::uint64_t max_result_bytes) {
  if (auto e = model_type_error(did)) return std::unexpected(*e);
  if (is_mesh(did)) {
    auto tris = mesh_tris(source, did, subs, swaps, warnings);
    if (!tris) return std::unexpected(tris.error());
    // The bound is checked before parts_json builds the string, so an oversized mesh is refused
    // without serialising it.
    if (auto e = result_too_large(did, tri_list_json_bytes_at_least(tris->size()), max_result_bytes)) {
      return std::unexpected(*e);
    }
    const PartJson part{common::Vector3{}, common::Quaternion{}, *tris};
    return checked_size(did, parts_json(std::span(&part, 1)), max_result_bytes);
  }
  auto result = web::triangulate_setup_model_per_part_diagnosed(source, did, subs, swaps, warnings);
  if (!result) return std::unexpected(result.error());
  std::vector<PartJson> parts;
  std::uint64_t tris = 0;
  // Part i pairs bucket i with rest pose i. The loop stops at the shorter list, so neither is read
  // past its end.
  for (std::size_t i = 0; i < result->buckets.size() && i < result->rest_poses.size(); ++i) {
    parts.push_back(PartJson{result->rest_poses[i].origin, result->rest_poses[i].orientation, result->buckets[i]});
    tris += result->buckets[i].size();
  }
  if (auto e = result_too_large(did, tri_list_json_bytes_at_least(tris), max_result_bytes)) return std::unexpected(*e);
  return checked_size(did, parts_json(parts), max_result_bytes);
}

std::expected<std::string, web::Diagnosis> keyframes_document(
    const dat::ResourceSource& source, std::uint32_t did, std::span<const web::PartSubstitution> subs,
    std::span<const web::TextureSwap> swaps, std::optional<std::uint32_t> motion_table,
    std::optional<std::uint32_t> command, std::uint32_t stance, web::Warnings* warnings,
    std::uint64_t max_result_bytes) {
  // An explicit command is played as given. Otherwise played stays 0 unless the default lookup
  // below sets one.
  std::uint32_t played = command.value_or(0);
  // Only model DIDs have a default command to look up; any other DID with no command plays 0.
  if (!command && dat::is_did_type(did, dat::DidType::SetupModel)) {
    // The model that the default command is looked up in: its failure is the answer already.
    const auto setup = dat::fetch_record<dat::SetupModel>(source, did);
    if (!setup) return std::unexpected(web::record_diagnosis("model", did, setup.error()));
    played = web::default_command(source, *setup, motion_table, stance);
    // Stance 0 is the table's default stance: a model without motion rests there unremarked.
    if (played == 0 && stance != 0 && warnings != nullptr) {
      // The warning names the requested table when it is nonzero, else the model's own default,
      // else 0 for none; e.g. no request and no model default gives the "no motion table" text.
      const std::uint32_t table = motion_table.value_or(0) != 0 ? *motion_table : setup->default_motion_table.value_or(0);
      warnings->push_back(
          table == 0 ? fmt::format("stance 0x{:X}: model 0x{:08X} has no motion table; it stays at rest", stance, did)
                     : fmt::format("stance 0x{:X}: motion table 0x{:08X} names no default command for it; model "
                                   "0x{:08X} stays at rest", stance, table, did));
    }
  }
  // played, not command, goes into the keyframes and the document, so the output records the
  // command actually used.
  auto k = web::build_entity_animation_data_diagnosed(source, did, subs, swaps, motion_table, played, stance, warnings);
  if (!k) return std::unexpected(k.error());
  // As in parts_document, the lower bound refuses an oversized answer before keyframes_json runs.
  if (auto e = result_too_large(did, keyframes_json_bytes_at_least(*k), max_result_bytes)) return std::unexpected(*e);
  return checked_size(did, keyframes_json(*k, played), max_result_bytes);
}

std::expected<std::string, web::Diagnosis> cycles_document(const dat::ResourceSource& source, std::uint32_t did) {
  if (auto e = model_type_error(did)) return std::unexpected(*e);
  if (is_mesh(did)) {
    if (auto mesh = check_mesh(source, did); !mesh) return std::unexpected(mesh.error());
    // A mesh has no motion, so after check_mesh confirms it exists, the cycles come from a default
    // MotionCycles.
    return cycles_json(did, {});
  }
  const auto setup = dat::fetch_record<dat::SetupModel>(source, did);
  if (!setup) return std::unexpected(web::record_diagnosis("model", did, setup.error()));
  return cycles_json(did, web::list_motion_cycles(source, *setup));
}

std::expected<std::string, web::Diagnosis> lights_document(const dat::ResourceSource& source, std::uint32_t did) {
  if (auto e = model_type_error(did)) return std::unexpected(*e);
  if (is_mesh(did)) {
    if (auto mesh = check_mesh(source, did); !mesh) return std::unexpected(mesh.error());
    // Meshes carry no lights, so a mesh that exists yields an empty list.
    return lights_json({});
  }
  auto lights = web::collect_setup_model_lights_diagnosed(source, did);
  if (!lights) return std::unexpected(lights.error());
  return lights_json(*lights);
}

std::expected<web::SurfacePixels, web::Diagnosis> surface_pixels(const dat::ResourceSource& source, std::uint32_t did,
                                                                 std::uint32_t palette,
                                                                 std::span<const web::PaletteOverlay> overlays,
                                                                 const web::OverrideTable* overrides,
                                                                 web::Warnings* warnings) {
  // The type check and the overlay cap both run before any record is fetched.
  if (!dat::is_did_type(did, dat::DidType::Surface)) {
    return std::unexpected(
        web::Diagnosis{web::Diagnosis::Kind::Missing, fmt::format("0x{:08X} is not a surface (0x08) DID", did)});
  }
  if (auto e = too_many_overlays(did, overlays.size())) return std::unexpected(*e);
  return web::fetch_entity_surface_pixels_diagnosed(source, did, palette, overlays, overrides, warnings);
}

}  // namespace vantrel::app
