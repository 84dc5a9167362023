#pragma once
// The operations of the tool and the server, each declared once: its name, what it is about, its
// parameters with their parsing rules, its outputs, the key under which identical requests share
// one computation, and the function that computes it. The command line (a subcommand per
// operation) and the HTTP API (a route per operation) are adapters over this table; neither knows
// an operation by anything but its entry.
//
// run_operation applies what every operation needs: a fetch budget over the world's records, the
// result-size limit, and failures sorted into bad arguments, missing records and unusable ones,
// which the adapters map onto exit statuses (2, 1, 1) and HTTP statuses (400, 404, 422).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/app/world.hpp"
#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/setup_walk.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

// A frame of an animation to pose a model by: --at ANIM:K.
struct FrameRef {
  std::uint32_t animation = 0;
  std::uint32_t frame = 0;
};

// The values an operation is asked with, as parsed from a command line or a request. Which of
// them an operation reads is what its parameters say.
struct OperationArgs {
  std::uint32_t did = 0;            // the record the operation is about
  std::vector<std::uint32_t> dids;  // the records of a batch
  std::vector<web::PartSubstitution> subs;
  std::vector<web::TextureSwap> swaps;
  std::optional<FrameRef> at;
  std::optional<std::uint32_t> stance;  // absent: 0, the motion table's default stance
  std::optional<std::uint32_t> command;
  std::optional<std::uint32_t> motion_table;
  std::optional<std::uint32_t> palette;  // absent: 0, the texture's own palette
  std::vector<web::PaletteOverlay> overlays;
  bool compact = false;          // export: quantized, meshopt-encoded geometry and animation
  bool linked_textures = false;  // export: images as URLs of the server's surface answers
};

// Why an operation gave no answer, sorted for the adapters.
struct OperationError {
  enum class Kind : std::uint8_t {
    BadArgument,  // the request itself is wrong (tool status 2, HTTP 400)
    Missing,      // a record asked for is not in the source (1, 404)
    Unusable,     // it is there but cannot be used (1, 422)
    TooLarge,     // the answer would pass the result limit (1, 422)
    Internal,     // the program could not do what it should (1, 500)
  };
  Kind kind = Kind::Unusable;
  std::string text;

  OperationError() = default;
  OperationError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  // A diagnosis of the library or of the limits: Missing or Unusable as it says.
  OperationError(web::Diagnosis why);  // NOLINT(google-explicit-constructor): diagnoses convert as they are
  friend bool operator==(const OperationError&, const OperationError&) = default;
};

// How each side reports a failure of this kind: the tool's exit status, the HTTP status.
[[nodiscard]] int exit_status_of(OperationError::Kind kind) noexcept;
[[nodiscard]] unsigned http_status_of(OperationError::Kind kind) noexcept;

enum class OutputKind : std::uint8_t { Json, Png, Glb, Ktx2, Webp };

// The Content-Type of an output kind, and the extension of its files ("json", "png", "glb",
// "ktx2", "webp").
[[nodiscard]] std::string_view content_type_of(OutputKind kind) noexcept;
[[nodiscard]] std::string_view extension_of(OutputKind kind) noexcept;

// One answer of an operation.
struct Answer {
  std::string bytes;
  OutputKind kind = OutputKind::Json;
  // The command whose cycle a model answer plays, where the answer does not say it itself (a
  // glTF file): the tool prints it beside the file it wrote.
  std::optional<std::uint32_t> command;
};

// What the outputs of a staged operation share: computed once, rendered into each output.
class Prepared {
 public:
  virtual ~Prepared() = default;
  // Bytes held, for the caches that keep it.
  [[nodiscard]] virtual std::size_t bytes() const noexcept = 0;
};
using PreparedResult = std::expected<std::shared_ptr<const Prepared>, OperationError>;

// Told how far a long computation has come: done of total items, the DID of the last one done.
using Progress = std::function<void(std::size_t done, std::size_t total, std::uint32_t did)>;

// What a computation sees: the world, its records through this run's fetch budget, the limits,
// where warnings go and where progress goes (null: nowhere).
struct OperationContext {
  const World& world;
  const dat::ResourceSource& source;
  OperationLimits limits;
  web::Warnings* warnings = nullptr;
  std::string subject;  // how refusals name what was asked for: "0x0200A001", or the operation
  const Progress* progress = nullptr;

  // The refusal (TooLarge) of an answer sure to be at least at_least bytes, when that passes the
  // limit.
  [[nodiscard]] std::optional<OperationError> too_large(std::uint64_t at_least) const;
};

// What an operation is about: the path's DID segment and the command line's positional.
enum class Subject : std::uint8_t {
  World,   // nothing: the world as a whole
  Model,   // a model (0x02) or mesh (0x01) DID; any other is refused before any work
  Record,  // any DID, handed to the library as it is
  Models,  // a list of model DIDs (the command line only)
};

// A parameter: how the command line and the HTTP query name it and how its text is read.
struct ParamSpec {
  std::string_view option;  // "--stance" on the command line; empty: not there
  std::string_view query;   // "stance" in a request's query; empty: not there
  std::string_view form;    // what a value looks like, for "expected <form>"
  std::string_view help;
  bool repeatable = false;
  // Reads one value into args; false when the text does not parse.
  bool (*parse)(std::string_view text, OperationArgs& args) = nullptr;
  // Appends the numbers by which the parameter's value changes the answer to a sharing key.
  void (*key)(const OperationArgs& args, std::vector<std::uint32_t>& out) = nullptr;
  // A switch: the command line's option takes no value (present reads as "1"); a query gives
  // "1" or "true" (or nothing) to set it, "0" or "false" to leave it off.
  bool flag = false;
};

// An output: the document, or another form of the same answer.
struct OutputSpec {
  std::string_view name;  // "": the document; else the last segment of its HTTP path
  OutputKind kind = OutputKind::Json;
  std::string_view option;  // the command line's option that also writes it to a file ("" none)
  std::string_view help;
  std::string_view label;  // its requests' label in the server's metrics ("": the operation's name)
};

struct Operation {
  std::string_view name{};      // the command line's subcommand, the path /api/<name>/..., a label
  std::string_view key_name{};  // the operation named in its sharing key
  std::string_view help{};
  Subject subject = Subject::World;
  std::string_view subject_help{};
  std::span<const ParamSpec> params{};
  std::span<const OutputSpec> outputs{};  // at least one; the first is the default
  bool on_command_line = true;
  bool on_http = true;
  std::string_view did_suffix{};  // what ends the path's DID segment (".glb"), if anything
  bool reads_landblocks = false;
  // Takes long (whole images, glTF files): the server runs it apart from the quick ones, which
  // never wait behind it.
  bool heavy = false;
  // The command line may run it for every model of the world, into a folder (--all -o DIR).
  bool for_all_models = false;

  // Refusals decided from the arguments alone, before anything is fetched (may be null).
  std::optional<OperationError> (*check)(const OperationArgs& args) = nullptr;
  // A one-stage operation computes its answer (output 0 only)...
  std::expected<Answer, OperationError> (*compute)(const OperationContext& ctx, const OperationArgs& args) = nullptr;
  // ...a staged one prepares what its outputs share, then renders each output from it.
  PreparedResult (*prepare)(const OperationContext& ctx, const OperationArgs& args) = nullptr;
  std::expected<Answer, OperationError> (*render)(const OperationContext& ctx, const OperationArgs& args,
                                                  const Prepared& prepared, std::size_t output) = nullptr;

  [[nodiscard]] bool staged() const noexcept { return prepare != nullptr; }
  // The output named name (path segment), if the operation has it.
  [[nodiscard]] std::optional<std::size_t> output_named(std::string_view name) const noexcept;
  // The metrics label of an output's requests.
  [[nodiscard]] std::string_view label(std::size_t output) const noexcept;
};

// Every operation, in the order the command line lists them.
[[nodiscard]] std::span<const Operation> operations() noexcept;
[[nodiscard]] const Operation* find_operation(std::string_view name) noexcept;

// The key under which identical requests for an output share one computation (and the server
// keeps its answer): the operation and every number that changes the answer.
struct OperationKey {
  std::string operation;
  std::vector<std::uint32_t> numbers;
};
[[nodiscard]] OperationKey answer_key(const Operation& op, const OperationArgs& args, std::size_t output);
// The key of what a staged operation's outputs share.
[[nodiscard]] OperationKey prepared_key(const Operation& op, const OperationArgs& args);

// The check of op, when it has one.
[[nodiscard]] std::optional<OperationError> check_operation(const Operation& op, const OperationArgs& args);

// The answer of one output: the check, then the computation on a fetch budget of
// world.limits.fetch_budget_bytes (its refusal, whatever was made of the records it refused, when
// it ran out), and the answer refused when it passes world.limits.max_result_bytes. progress,
// when given, is told how far an operation over the whole world has come.
[[nodiscard]] std::expected<Answer, OperationError> run_operation(const Operation& op, const World& world,
                                                                  const OperationArgs& args, std::size_t output = 0,
                                                                  web::Warnings* warnings = nullptr,
                                                                  const Progress* progress = nullptr);
// The two stages of a staged operation, apart: what its outputs share (budgeted like a
// computation), and one output of it (refused past the result limit).
[[nodiscard]] PreparedResult prepare_operation(const Operation& op, const World& world, const OperationArgs& args,
                                               web::Warnings* warnings = nullptr);
[[nodiscard]] std::expected<Answer, OperationError> render_operation(const Operation& op, const World& world,
                                                                     const OperationArgs& args,
                                                                     const Prepared& prepared, std::size_t output);

}  // namespace vantrel::app
