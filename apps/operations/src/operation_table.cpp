// The operation table: every operation of the tool and the server, its parameters and outputs.
// Adding an operation is an entry here and its compute function (computations.hpp).
#include <array>

#include "computations.hpp"
#include "vantrel/app/args.hpp"

namespace vantrel::app {

namespace {

// --- how parameter values are read and keyed ----------------------------------------------------

template <auto Field>
bool parse_did_into(std::string_view text, OperationArgs& args) {
  // Stores the parsed DID in the member Field names only on success; text that does not parse
  // leaves the argument as it was and returns false.
  const auto v = parse_did(text);
  if (v) args.*Field = *v;
  return v.has_value();
}

// A value that means the same absent and 0 keys as its value, so that both spellings share one
// answer; one whose absence means something else keys as its presence and its value.
template <auto Field>
void key_value(const OperationArgs& args, std::vector<std::uint32_t>& out) {
  // One word per value: for stance, an absent --stance and --stance 0 both push 0, while --stance
  // 0x3C pushes 0x3C.
  out.push_back((args.*Field).value_or(0));
}

// Two words, presence then value: absent pushes {0, 0} and an explicit 0 pushes {1, 0}. For
// --command in keyframes, no command plays the stance's default and 0 plays the rest pose, so the
// two need different keys.
template <auto Field>
void key_optional(const OperationArgs& args, std::vector<std::uint32_t>& out) {
  const std::optional<std::uint32_t>& v = args.*Field;
  out.push_back(v ? 1u : 0u);
  out.push_back(v.value_or(0));
}

// Appends each parsed element to the list member, so a repeated option gathers its values in the
// order given; an element that fails to parse is dropped and reported by the false return.
template <auto Parse, auto Field>
bool parse_into_list(std::string_view text, OperationArgs& args) {
  const auto v = Parse(text);
  if (v) (args.*Field).push_back(*v);
  return v.has_value();
}

// A list keys as its length and then its elements, so that two lists never run together.
void key_substitutions(const OperationArgs& args, std::vector<std::uint32_t>& out) {
  // Worked: substitutions 1:A and 3:B key as {2, 1, A, 3, B}. The count is narrowed to 32 bits.
  out.push_back(static_cast<std::uint32_t>(args.subs.size()));
  for (const auto& s : args.subs) out.insert(out.end(), {s.part_index, s.mesh_did});
}

// Three words per swap after the count, so one swap keys as {1, PART, OLD, NEW}.
void key_swaps(const OperationArgs& args, std::vector<std::uint32_t>& out) {
  out.push_back(static_cast<std::uint32_t>(args.swaps.size()));
  for (const auto& s : args.swaps) out.insert(out.end(), {s.part_index, s.old_did, s.new_did});
}

// An overlay of no colours changes nothing: it makes no key.
void key_overlays(const OperationArgs& args, std::vector<std::uint32_t>& out) {
  // Pushes a 0 count first and remembers its place, then bumps it once per kept overlay, because
  // the overlays skipped below leave the count unknown until the loop ends.
  const auto counted = out.size();
  out.push_back(0);
  for (const auto& o : args.overlays) {
    // Worked: overlays P:10:0 and Q:20:4 key as {1, Q, 20, 4}, the same as Q:20:4 alone.
    if (o.length == 0) continue;
    out.insert(out.end(), {o.palette_id, o.offset, o.length});
    ++out[counted];
  }
}

// ANIM:FRAME, both numbers as a DID is written.
bool parse_at(std::string_view text, OperationArgs& args) {
  // Splits at the first colon: the left part is read as a DID, the right as a number of at most
  // UINT32_MAX.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto anim = parse_did(text.substr(0, colon));
  const auto frame = parse_number(text.substr(colon + 1), UINT32_MAX);
  // Either half failing returns false with args.at unset, so --at is taken whole or not at all.
  if (!anim || !frame) return false;
  args.at = FrameRef{*anim, *frame};
  return true;
}

// Always three words, zeros when --at is absent; presence comes first so that no --at ({0, 0, 0})
// differs from --at 0:0 ({1, 0, 0}).
void key_at(const OperationArgs& args, std::vector<std::uint32_t>& out) {
  out.insert(out.end(), {args.at ? 1u : 0u, args.at ? args.at->animation : 0u, args.at ? args.at->frame : 0u});
}

// A switch: "1", "true" or nothing turn it on, "0" or "false" leave it off.
template <auto Field>
bool parse_switch(std::string_view text, OperationArgs& args) {
  // Empty text counts as on, so a bare --compress turns compression on; any other text, such as
  // "yes", returns false and leaves the field as it was.
  if (text.empty() || text == "1" || text == "true") {
    args.*Field = true;
  } else if (text == "0" || text == "false") {
    args.*Field = false;
  } else {
    return false;
  }
  return true;
}

template <auto Field>
void key_switch(const OperationArgs& args, std::vector<std::uint32_t>& out) {
  // One word per switch, so off and absent key alike, as both leave the field false.
  out.push_back(args.*Field ? 1u : 0u);
}

// The value form shown in help for every DID parameter and for the operations whose subject is one
// DID.
constexpr std::string_view did_form = "0x-prefixed hexadecimal or decimal";

// The list-valued specs (this, swap and overlay) set the fifth field true and pair a list parser
// with a key that starts with a count; single-valued specs set it false.
constexpr ParamSpec substitution{"--sub", "", substitution_form, "PART:MESH: draw MESH in place of part PART", true,
                                 parse_into_list<parse_substitution, &OperationArgs::subs>, key_substitutions};
constexpr ParamSpec swap{"--swap", "", swap_form, "PART:OLD:NEW: surface NEW in place of OLD on part PART", true,
                         parse_into_list<parse_swap, &OperationArgs::swaps>, key_swaps};
// --at has an empty query name and keys through key_at; tris_check refuses it for anything but a
// model DID.
constexpr ParamSpec at{"--at", "", "ANIM:FRAME", "ANIM:K: pose the model by frame K of animation ANIM", false,
                       parse_at, key_at};

// A DID-valued parameter, the same on the command line and in a query.
constexpr ParamSpec did_param(std::string_view option, std::string_view query, std::string_view help,
                              bool (*parse)(std::string_view, OperationArgs&),
                              void (*key)(const OperationArgs&, std::vector<std::uint32_t>&)) {
  // Every DID parameter shares did_form and a false fifth field; only the option, query name, help
  // text and the parse and key functions differ.
  return ParamSpec{option, query, did_form, help, false, parse, key};
}
// Stance 0 is the table's default stance, as no stance is; motion table and palette 0 are none.
constexpr auto parse_stance = parse_did_into<&OperationArgs::stance>;
// Stance keys by value alone, so absent and 0 share one answer, both meaning the table's default
// stance.
constexpr auto key_stance = key_value<&OperationArgs::stance>;
// The command parser is shared, but keyframes keys the command with key_optional and export with
// key_value, because 0 means the rest pose to keyframes and the stance's default to export.
constexpr auto parse_command = parse_did_into<&OperationArgs::command>;

// Keyed by value: absent and 0 share a key, and played_command treats a table of 0 as none,
// falling back to the model's default motion table.
constexpr ParamSpec motion_table = did_param("--motion-table", "motion_table", "Motion table in place of the model's own",
                                             parse_did_into<&OperationArgs::motion_table>,
                                             key_value<&OperationArgs::motion_table>);
// Keyed by value, so no --palette and --palette 0 share one answer.
constexpr ParamSpec palette = did_param("--palette", "palette", "Palette in place of the texture's own (0: none)",
                                        parse_did_into<&OperationArgs::palette>, key_value<&OperationArgs::palette>);
// Its key leaves out overlays of length 0 (key_overlays), and surface_check bounds how many
// overlays are accepted.
constexpr ParamSpec overlay{"--overlay", "overlay", overlay_form,
                            "PALETTE:OFFSET:LENGTH (OFFSET and LENGTH 0-255): splice palette colours", true,
                            parse_into_list<parse_overlay, &OperationArgs::overlays>, key_overlays};

// Each array's size must equal the number of entries listed; tris alone takes --at, and parts
// takes the same substitutions and swaps without it.
constexpr std::array<ParamSpec, 3> tris_params{substitution, swap, at};
constexpr std::array<ParamSpec, 2> parts_params{substitution, swap};
constexpr std::array<ParamSpec, 5> keyframes_params{
    substitution, swap, motion_table,
    // Without a command the stance's default plays; 0 is the rest pose.
    did_param("--command", "command", "Command of the cycle (default: the stance's default command; 0: the rest pose)",
              parse_command, key_optional<&OperationArgs::command>),
    did_param("--stance", "stance", "Stance of the cycle (default 0: the table's default)", parse_stance, key_stance)};
constexpr std::array<ParamSpec, 2> surface_params{palette, overlay};
// Export keys --command by value, not by presence, because export_model turns a command of 0 into
// no command before played_command picks the default.
constexpr std::array<ParamSpec, 5> export_params{
    did_param("--stance", "stance", "Stance of the animated cycle (default 0)", parse_stance, key_stance),
    // A glTF file plays the stance's default without a command and with command 0 alike.
    did_param("--command", "command", "Command of the animated cycle (default: the stance's default)", parse_command,
              key_value<&OperationArgs::command>),
    motion_table,
    ParamSpec{"--compress", "compress", "1 or 0",
              "Quantize and encode geometry and animation (KHR_mesh_quantization, EXT_meshopt_compression)", false,
              parse_switch<&OperationArgs::compact>, key_switch<&OperationArgs::compact>, true},
    ParamSpec{"--linked-textures", "linked_textures", "1 or 0",
              "Images as URLs of the server's surface textures (../surface/<DID>/texture.ktx2, pixels.webp, "
              "pixels.png), not in the file",
              false, parse_switch<&OperationArgs::linked_textures>, key_switch<&OperationArgs::linked_textures>,
              true}};

// --- outputs --------------------------------------------------------------------------------------

constexpr std::array<OutputSpec, 1> document{OutputSpec{"", OutputKind::Json, "", "", ""}};
// Export answers with one GLB output, the kind export_model's Answer carries along with the
// command it played.
constexpr std::array<OutputSpec, 1> glb_file{OutputSpec{"", OutputKind::Glb, "", "", ""}};
// Outputs are numbered by position here, and render_surface takes that position: 0 the JSON
// document, 1 to 4 the PNGs, 5 the KTX 2.0 file, 6 and 7 the lossless WebPs. Only 1, 5 and 6 have
// command-line options; the rest have empty option names.
constexpr std::array<OutputSpec, 9> surface_outputs{
    OutputSpec{"", OutputKind::Json, "", "", ""},
    OutputSpec{"pixels.png", OutputKind::Png, "--png", "Also write the RGBA pixels as a PNG file", "surface_png"},
    OutputSpec{"normal.png", OutputKind::Png, "", "", "surface_png"},
    OutputSpec{"height.png", OutputKind::Png, "", "", "surface_png"},
    // The pixels box-filtered to at most 128 pixels a side, for lists of surfaces.
    OutputSpec{"thumb.png", OutputKind::Png, "", "", "surface_png"},
    OutputSpec{"texture.ktx2", OutputKind::Ktx2, "--ktx2",
               "Also write the stored DXT1/DXT5 blocks as a KTX 2.0 file (zstd); other formats have none",
               "surface_texture"},
    OutputSpec{"pixels.webp", OutputKind::Webp, "--webp", "Also write the RGBA pixels as a lossless WebP file",
               "surface_texture"},
    OutputSpec{"normal.webp", OutputKind::Webp, "", "", "surface_texture"},
    // The normal map as a small lossy WebP: what the viewer's glTF links its normal textures to.
    OutputSpec{"normal_lossy.webp", OutputKind::Webp, "", "", "surface_texture"}};

// --- the table ----------------------------------------------------------------------------------

const std::array<Operation, 11> table{
    Operation{.name = "tris",
              .key_name = "fetchTris",
              .help = "Triangles of a model or mesh: {\"tris\": [Tri...]}",
              .subject = Subject::Model,
              .subject_help = did_form,
              .params = tris_params,
              .outputs = document,
              .on_http = false,
              .check = ops::tris_check,
              .compute = ops::tris},
    Operation{.name = "parts",
              .key_name = "fetchSetupParts",
              .help = "Per-part triangles with rest poses: {\"parts\": [...]}",
              .subject = Subject::Model,
              .subject_help = did_form,
              .params = parts_params,
              .outputs = document,
              .check = ops::model_check,
              .compute = ops::parts},
    Operation{.name = "keyframes",
              .key_name = "fetchEntityAnimationKeyframes",
              .help = "Animation data of a model: parts, rest poses, keyframes, hooks",
              .subject = Subject::Model,
              .subject_help = did_form,
              .params = keyframes_params,
              .outputs = document,
              .check = ops::model_check,
              .compute = ops::keyframes},
    Operation{.name = "cycles",
              .key_name = "fetchMotionCycles",
              .help = "Motion cycles of a model: stances, commands, frames",
              .subject = Subject::Model,
              .subject_help = did_form,
              .outputs = document,
              .check = ops::model_check,
              .compute = ops::cycles},
    Operation{.name = "keyframes-batch",
              .key_name = "fetchEntityAnimationKeyframesBatch",
              .help = "Animation data of many models: {\"results\": [...]}",
              .subject = Subject::Models,
              .subject_help = "Model DIDs",
              .outputs = document,
              .on_http = false,
              .compute = ops::keyframes_batch},
    Operation{.name = "lights",
              .key_name = "fetchSetupLights",
              .help = "Lights of a model: {\"lights\": [...]}",
              .subject = Subject::Model,
              .subject_help = did_form,
              .outputs = document,
              .check = ops::model_check,
              .compute = ops::lights},
    Operation{.name = "surface",
              .key_name = "fetchEntitySurfacePixels",
              .help = "Pixels, maps and material of a surface",
              .subject = Subject::Record,
              .subject_help = did_form,
              .params = surface_params,
              .outputs = surface_outputs,
              .heavy = true,
              .check = ops::surface_check,
              .prepare = ops::prepare_surface,
              .render = ops::render_surface},
    Operation{.name = "models",
              .key_name = "listModels",
              .help = "Models and surfaces of the source",
              .outputs = document,
              .compute = ops::models},
    Operation{.name = "landblock",
              .key_name = "fetchLandblock",
              .help = "Placement columns of the source's landblocks",
              .outputs = document,
              .reads_landblocks = true,
              .compute = ops::landblock},
    Operation{.name = "export",
              .key_name = "exportGlb",
              .help = "Write a model as glTF binary (or every model with --all)",
              .subject = Subject::Model,
              .subject_help = "Model DID",
              .params = export_params,
              .outputs = glb_file,
              .did_suffix = ".glb",
              .heavy = true,
              .for_all_models = true,
              .check = ops::model_check,
              .compute = ops::export_model},
    Operation{.name = "index",
              .key_name = "worldIndex",
              .help = "Per model and surface the facts to filter on, and broken records with their cause",
              .outputs = document,
              .heavy = true,
              .compute = ops::index},
};

}  // namespace

// Returns the whole table in its order; the table is a namespace-scope constant, so the span stays
// valid for the life of the program. Entries without check (keyframes-batch, models, landblock,
// index) go straight to compute, and surface uses prepare and render instead of compute.
std::span<const Operation> operations() noexcept { return table; }

// A linear search over the eleven entries by exact name; the first match is returned, and an
// unknown name gives nullptr, which callers must test before use.
const Operation* find_operation(std::string_view name) noexcept {
  for (const Operation& op : table) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

}  // namespace vantrel::app
