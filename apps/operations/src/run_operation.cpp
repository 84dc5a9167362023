// What every operation needs around its computation: the check, the fetch budget, the result
// limit, the keys that identical requests share, and the names of its outputs.
#include <fmt/format.h>

#include "vantrel/app/operation.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::app {

namespace {

// How refusals name what was asked for: the DID, else the operation.
std::string subject_of(const Operation& op, const OperationArgs& args) {
  // Model and Record refusals name the DID as eight upper-case hex digits, so DID 0x0200A001 reads
  // "0x0200A001". Every other subject uses the operation's name.
  if (op.subject == Subject::Model || op.subject == Subject::Record) return fmt::format("0x{:08X}", args.did);
  return std::string(op.name);
}

// f(ctx) with the world's records behind a fresh fetch budget; the budget's refusal when it ran
// out, whatever f made of the records it was refused (a walk leaves out a part whose mesh it
// cannot fetch).
template <class F>
auto budgeted(const Operation& op, const World& world, const OperationArgs& args, web::Warnings* warnings,
              const Progress* progress, F&& f) -> decltype(f(std::declval<const OperationContext&>())) {
  // A fresh budget is made on each call, so separate operations never share spent bytes. The
  // context reads records through this budget, not through the world's source directly.
  const dat::FetchBudget budget(*world.source, world.limits.fetch_budget_bytes);
  const OperationContext ctx{world, budget, world.limits, warnings, subject_of(op, args), progress};
  auto result = std::forward<F>(f)(ctx);
  // The budget is checked only after f returns. Its refusal then replaces whatever f produced,
  // even a success that f assembled from records the budget refused.
  if (budget.exceeded()) {
    return std::unexpected(OperationError(fetch_budget_spent(ctx.subject, world.limits.fetch_budget_bytes)));
  }
  return result;
}

// The answer, or its refusal when it turned out larger than the limit.
std::expected<Answer, OperationError> within_limit(const OperationContext& ctx,
                                                   std::expected<Answer, OperationError> answer) {
  // A refusal passes through unchanged; only a successful answer's byte count is measured.
  if (!answer) return answer;
  if (auto e = ctx.too_large(answer->bytes.size())) return std::unexpected(std::move(*e));
  return answer;
}

// These numbers, together with the key name, identify a request. Model and Record add the DID;
// Models add the count and then each DID in the given order, so DIDs {0x10, 0x20} give {2, 0x10,
// 0x20}. Each parameter then appends its own numbers.
std::vector<std::uint32_t> key_numbers(const Operation& op, const OperationArgs& args) {
  std::vector<std::uint32_t> out;
  if (op.subject == Subject::Model || op.subject == Subject::Record) out.push_back(args.did);
  if (op.subject == Subject::Models) {
    out.push_back(static_cast<std::uint32_t>(args.dids.size()));
    out.insert(out.end(), args.dids.begin(), args.dids.end());
  }
  for (const ParamSpec& p : op.params) p.key(args, out);
  return out;
}

}  // namespace

// Only a Missing diagnosis stays Missing; every other diagnosis kind becomes Unusable.
OperationError::OperationError(web::Diagnosis why)
    : kind(why.kind == web::Diagnosis::Kind::Missing ? Kind::Missing : Kind::Unusable), text(std::move(why.text)) {}

// BadArgument exits with 2 and every other kind with 1.
int exit_status_of(OperationError::Kind kind) noexcept { return kind == OperationError::Kind::BadArgument ? 2 : 1; }

// Unusable and TooLarge share 422, and the return after the switch covers a value outside the
// listed kinds.
unsigned http_status_of(OperationError::Kind kind) noexcept {
  switch (kind) {
    case OperationError::Kind::BadArgument:
      return 400;
    case OperationError::Kind::Missing:
      return 404;
    case OperationError::Kind::Unusable:
    case OperationError::Kind::TooLarge:
      return 422;
    case OperationError::Kind::Internal:
      return 500;
  }
  return 500;
}

// A value outside the listed kinds falls through to the generic binary type.
std::string_view content_type_of(OutputKind kind) noexcept {
  switch (kind) {
    case OutputKind::Json:
      return "application/json";
    case OutputKind::Png:
      return "image/png";
    case OutputKind::Glb:
      return "model/gltf-binary";
    case OutputKind::Ktx2:
      return "image/ktx2";
    case OutputKind::Webp:
      return "image/webp";
  }
  return "application/octet-stream";
}

// As with the content type, an unlisted kind falls back to "bin".
std::string_view extension_of(OutputKind kind) noexcept {
  switch (kind) {
    case OutputKind::Json:
      return "json";
    case OutputKind::Png:
      return "png";
    case OutputKind::Glb:
      return "glb";
    case OutputKind::Ktx2:
      return "ktx2";
    case OutputKind::Webp:
      return "webp";
  }
  return "bin";
}

// The size is a lower bound, so a caller can refuse before building the bytes. The refusal keeps
// the text from result_too_large but always has the kind TooLarge.
std::optional<OperationError> OperationContext::too_large(std::uint64_t at_least) const {
  auto refused = result_too_large(subject, at_least, limits.max_result_bytes);
  if (!refused) return std::nullopt;
  return OperationError{OperationError::Kind::TooLarge, std::move(refused->text)};
}

// The first output with a matching name wins; no match gives nullopt.
std::optional<std::size_t> Operation::output_named(std::string_view wanted) const noexcept {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].name == wanted) return i;
  }
  return std::nullopt;
}

// The operation's name stands in when the index is past the outputs or that output has an empty
// label.
std::string_view Operation::label(std::size_t output) const noexcept {
  return output < outputs.size() && !outputs[output].label.empty() ? outputs[output].label : name;
}

OperationKey answer_key(const Operation& op, const OperationArgs& args, std::size_t output) {
  std::string operation(op.key_name);
  // Output 0 keeps the bare key name, and any other output appends "/" and its own name.
  if (output != 0) {
    operation += '/';
    operation += op.outputs[output].name;
  }
  return OperationKey{std::move(operation), key_numbers(op, args)};
}

// There is no output suffix, so every output of one request maps to the same prepared key.
OperationKey prepared_key(const Operation& op, const OperationArgs& args) {
  return OperationKey{std::string(op.key_name), key_numbers(op, args)};
}

std::optional<OperationError> check_operation(const Operation& op, const OperationArgs& args) {
  // An operation without a check accepts every argument set.
  return op.check != nullptr ? op.check(args) : std::nullopt;
}

std::expected<Answer, OperationError> run_operation(const Operation& op, const World& world, const OperationArgs& args,
                                                    std::size_t output, web::Warnings* warnings,
                                                    const Progress* progress) {
  // The check runs before anything is fetched, so refused arguments spend no budget.
  if (auto refused = check_operation(op, args)) return std::unexpected(std::move(*refused));
  // A staged operation prepares under the budget, then renders from the prepared result; progress
  // is not passed to the prepare step.
  if (op.staged()) {
    auto prepared = prepare_operation(op, world, args, warnings);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    // The first * unwraps the expected; the second dereferences the pointer it holds.
    return render_operation(op, world, args, **prepared, output);
  }
  // Both the computation and the size check run inside the budget, so a spent budget's refusal
  // takes the place of a too-large one.
  return budgeted(op, world, args, warnings, progress,
                  [&](const OperationContext& ctx) { return within_limit(ctx, op.compute(ctx, args)); });
}

PreparedResult prepare_operation(const Operation& op, const World& world, const OperationArgs& args,
                                 web::Warnings* warnings) {
  if (auto refused = check_operation(op, args)) return std::unexpected(std::move(*refused));
  // No size limit applies here; each rendered output is measured later in render_operation.
  return budgeted(op, world, args, warnings, nullptr,
                  [&](const OperationContext& ctx) { return op.prepare(ctx, args); });
}

std::expected<Answer, OperationError> render_operation(const Operation& op, const World& world,
                                                       const OperationArgs& args, const Prepared& prepared,
                                                       std::size_t output) {
  // Rendering reads no records: the whole source, no budget.
  const OperationContext ctx{world, *world.source, world.limits, nullptr, subject_of(op, args)};
  // The size limit applies to each output separately.
  return within_limit(ctx, op.render(ctx, args, prepared, output));
}

}  // namespace vantrel::app
