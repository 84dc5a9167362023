/*
 * Turns decoded meshes, model parts, animation keyframes, motion cycles, lights, surfaces and
 * landblock placements into compact JSON strings through JsonWriter, and gives lower bounds on how
 * long some of those strings will be. Each *_json function opens a fresh writer and nests its
 * shapes through the shared write_tri, write_tri_list and write_keyframes helpers. It then returns
 * the taken text, so a triangle or keyframe set has one layout wherever it appears. The
 * *_bytes_at_least functions let callers refuse an oversized answer before building it. They count
 * only the triangle, number and base64 payloads, each at its shortest, so the finished document is
 * no shorter than they say.
 */
#include "vantrel/app/json_shapes.hpp"

#include "vantrel/dat/landblock.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/dat/surface_classify.hpp"
#include "vantrel/web/landblock_objects.hpp"
#include "vantrel/web/render_rules.hpp"

namespace vantrel::app {

namespace {

// Fixed-size float arrays (positions, UVs, normals) go out as one flat JSON array through the
// writer's span overload.
template <std::size_t N>
void write_floats(JsonWriter& w, const std::array<float, N>& v) {
  w.array(std::span<const float>(v));
}

void write_vector3(JsonWriter& w, const common::Vector3& v) {
  w.begin_array().value(v.x).value(v.y).value(v.z).end_array();
}

void write_quaternion(JsonWriter& w, const common::Quaternion& q) {
  // Written w first, then x, y, z, so readers of parts_json must take the four numbers in that
  // order.
  w.begin_array().value(q.w).value(q.x).value(q.y).value(q.z).end_array();
}


// The text of the shortest triangle in a list: every number 0, one-sided ("true" is shorter
// than "false"), with the comma that separates it from the next.
std::uint64_t shortest_tri_bytes() {
  // Measured once by writing a real default triangle, so the bound follows any change to
  // write_tri's layout. The +1 is the comma that separates it from the next triangle in a list.
  static const std::uint64_t bytes = [] {
    JsonWriter w;
    write_tri(w, web::Tri{}, true);
    return static_cast<std::uint64_t>(w.take().size()) + 1;
  }();
  return bytes;
}

// A float list of n numbers: "0" and a comma each.
std::uint64_t float_list_bytes(std::uint64_t n) { return 2 * n; }

// Padded base64 length: every started group of 3 bytes becomes 4 characters, e.g. 4 bytes give
// (4+2)/3*4 = 8.
std::uint64_t base64_bytes(std::uint64_t n) { return (n + 2) / 3 * 4; }

}  // namespace

// Each triangle is an object: pos is an array of per-vertex float arrays, uv likewise, then one
// normal array, the surface DID and the one-sided flag. The flag is passed in because it is worked
// out over the whole list, not from one triangle.
void write_tri(JsonWriter& w, const web::Tri& tri, bool one_sided) {
  w.begin_object().key("pos").begin_array();
  for (const auto& p : tri.pos) write_floats(w, p);
  w.end_array().key("uv").begin_array();
  for (const auto& uv : tri.uv) write_floats(w, uv);
  w.end_array().key("normal");
  write_floats(w, tri.normal);
  w.key("surface_did").value(tri.surface_did).key("one_sided").value(one_sided).end_object();
}

void write_tri_list(JsonWriter& w, std::span<const web::Tri> tris) {
  // Flags are computed over the whole span at once and read one entry per triangle, so the
  // returned vector is expected to match tris in length.
  const std::vector<std::uint8_t> one_sided = web::one_sided_triangles(tris);
  w.begin_array();
  for (std::size_t i = 0; i < tris.size(); ++i) write_tri(w, tris[i], one_sided[i] != 0);
  w.end_array();
}

std::string tris_json(std::span<const web::Tri> tris) {
  JsonWriter w;
  w.begin_object().key("tris");
  write_tri_list(w, tris);
  w.end_object();
  return w.take();
}

std::string parts_json(std::span<const PartJson> parts) {
  JsonWriter w;
  w.begin_object().key("parts").begin_array();
  for (const PartJson& p : parts) {
    w.begin_object().key("origin");
    write_vector3(w, p.origin);
    w.key("orientation");
    write_quaternion(w, p.orientation);
    w.key("tris");
    write_tri_list(w, p.tris);
    w.end_object();
  }
  w.end_array().end_object();
  return w.take();
}

// Shared by the single and batch documents. The command key appears only when a command is given,
// and the tri buckets keep the part order of part_tris.
void write_keyframes(JsonWriter& w, const web::EntityAnimationKeyframesInner& k,
                     std::optional<std::uint32_t> command) {
  w.begin_object();
  if (command) w.key("command").value(*command);
  w.key("part_count").value(k.part_count).key("part_tris").begin_array();
  for (const auto& bucket : k.part_tris) write_tri_list(w, bucket);
  w.end_array();
  w.key("rest_origins").array(k.rest_origins);
  w.key("rest_orientations").array(k.rest_orientations);
  w.key("part_frames").array(k.part_frames);
  w.key("num_frames").value(k.num_frames);
  w.key("framerate").value(k.framerate);
  w.key("resolved_stance").value(k.resolved_stance);
  // Hook payloads are binary and go out as base64 strings, while time, type and direction are
  // plain values.
  w.key("hooks").begin_array();
  for (const auto& h : k.hooks) {
    w.begin_object().key("time").value(h.time).key("type").value(h.type);
    w.key("direction").value(h.direction).key("data").base64(h.data).end_object();
  }
  w.end_array().end_object();
}

std::string keyframes_json(const web::EntityAnimationKeyframesInner& k, std::uint32_t command) {
  JsonWriter w;
  write_keyframes(w, k, command);
  return w.take();
}

std::string cycles_json(std::uint32_t did, const web::MotionCycles& c) {
  JsonWriter w;
  w.begin_object().key("did").value(did).key("motion_table");
  // A missing motion table is written as null rather than leaving the key out, so the document
  // keeps the same keys either way.
  if (c.motion_table) {
    w.value(*c.motion_table);
  } else {
    w.null();
  }
  w.key("default_stance").value(c.default_stance).key("stances").begin_array();
  for (const web::StanceCycles& s : c.stances) {
    w.begin_object().key("stance").value(s.stance).key("default_command");
    // As with motion_table, a stance without a default command gets null in the same place.
    if (s.default_command) {
      w.value(*s.default_command);
    } else {
      w.null();
    }
    w.key("commands").begin_array();
    for (const web::CommandCycle& cmd : s.commands) {
      w.begin_object().key("command").value(cmd.command).key("frames").value(cmd.frames);
      w.key("framerate").value(cmd.framerate).key("default").value(cmd.is_default).end_object();
    }
    w.end_array().end_object();
  }
  w.end_array().end_object();
  return w.take();
}

std::string keyframes_batch_json(
    std::span<const std::expected<web::EntityAnimationKeyframesInner, std::string>> results) {
  JsonWriter w;
  w.begin_object().key("results").begin_array();
  for (const auto& r : results) {
    // A failed entry becomes {"error": text} in its own slot, so result i still lines up with
    // request i.
    if (r) {
      write_keyframes(w, *r);
    } else {
      w.begin_object().key("error").value(r.error()).end_object();
    }
  }
  w.end_array().end_object();
  return w.take();
}

std::string lights_json(std::span<const web::LightPlain> lights) {
  JsonWriter w;
  w.begin_object().key("lights").begin_array();
  for (const web::LightPlain& l : lights) {
    w.begin_object().key("index").value(l.index);
    w.key("x").value(l.x).key("y").value(l.y).key("z").value(l.z);
    w.key("r").value(l.r).key("g").value(l.g).key("b").value(l.b);
    w.key("intensity").value(l.intensity).key("falloff").value(l.falloff);
    w.key("cone_angle").value(l.cone_angle).end_object();
  }
  w.end_array().end_object();
  return w.take();
}

std::string surface_json(const web::SurfacePixels& s) {
  JsonWriter w;
  w.begin_object().key("width").value(s.width).key("height").value(s.height);
  w.key("surface_type").value(s.surface_type);
  w.key("category").value(dat::category_label(s.category));
  w.key("roughness").value(s.roughness).key("normal_scale").value(s.normal_scale);
  // The material block is derived from the surface by web::material_look each time, not read from
  // a stored field.
  const web::MaterialLook m = web::material_look(s);
  w.key("material").begin_object();
  w.key("roughness").value(m.roughness).key("metalness").value(m.metalness);
  w.key("alpha_mode").value(web::alpha_mode_label(m.alpha_mode)).key("alpha_cutoff").value(m.alpha_cutoff);
  w.key("double_sided").value(m.double_sided).key("opacity").value(m.opacity);
  w.key("emissive").value(m.emissive).end_object();
  // All three pixel buffers are base64 strings, and their lengths are what
  // surface_json_bytes_at_least counts.
  w.key("pixels").base64(s.pixels);
  w.key("normal_pixels").base64(s.normal_pixels);
  w.key("height_pixels").base64(s.height_pixels);
  w.end_object();
  return w.take();
}

std::string models_json(std::span<const ModelEntry> models, std::span<const std::uint32_t> surfaces) {
  JsonWriter w;
  w.begin_object().key("models").begin_array();
  for (const ModelEntry& m : models) {
    // Each model entry carries only its DID and kind, and surfaces is a plain DID array beside the
    // list.
    w.begin_object().key("did").value(m.did).key("kind").value(m.kind()).end_object();
  }
  w.end_array().key("surfaces").array(surfaces).end_object();
  return w.take();
}

void LandblockColumns::append(const dat::LandblockInfo& info) {
  // The id comes from the first landblock appended and is kept afterwards. Later calls only extend
  // the columns, so several merged landblocks report the first one's id.
  if (!has_id_) {
    id = info.id;
    has_id_ = true;
  }
  web::append_landblock_objects_to_soa(info, model_ids, landblock_ids, positions, quaternions,
                                       scales, is_building);
}

std::string landblock_json(const LandblockColumns& c) {
  JsonWriter w;
  w.begin_object().key("id").value(c.id);
  w.key("model_ids").array(c.model_ids);
  w.key("landblock_ids").array(c.landblock_ids);
  w.key("positions").array(c.positions);
  w.key("quaternions").array(c.quaternions);
  w.key("scales").array(c.scales);
  w.key("is_building").array(c.is_building);
  w.end_object();
  return w.take();
}

std::string error_json(std::string_view text) {
  JsonWriter w;
  w.begin_object().key("error").value(text).end_object();
  return w.take();
}

// n triangles need at least n times the shortest triangle with its comma, since any real number or
// a false flag only adds characters.
std::uint64_t tri_list_json_bytes_at_least(std::uint64_t tris) { return tris * shortest_tri_bytes(); }

// Counts only the triangle buckets, the three float columns and the hook payloads. Keys, brackets,
// frame counts and the other scalars add to the real length, so the sum stays a floor.
std::uint64_t keyframes_json_bytes_at_least(const web::EntityAnimationKeyframesInner& k) {
  std::uint64_t bytes = 0;
  for (const auto& bucket : k.part_tris) bytes += tri_list_json_bytes_at_least(bucket.size());
  bytes += float_list_bytes(k.rest_origins.size()) + float_list_bytes(k.rest_orientations.size());
  bytes += float_list_bytes(k.part_frames.size());
  for (const auto& h : k.hooks) bytes += base64_bytes(h.data.size());
  return bytes;
}

std::uint64_t surface_json_bytes_at_least(const web::SurfacePixels& s) {
  // Only the three base64 pixel strings count; e.g. a 16,384-byte buffer alone adds (16384+2)/3*4
  // = 21,848 characters.
  return base64_bytes(s.pixels.size()) + base64_bytes(s.normal_pixels.size()) + base64_bytes(s.height_pixels.size());
}

}  // namespace vantrel::app
