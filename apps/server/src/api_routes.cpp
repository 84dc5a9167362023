/*
 * Turns a request target into a Route, which carries the label the request is counted under and
 * either a refusal, a metrics request, a static file or an ApiJob. Path and query are split, then
 * percent-decoded. The first segment then chooses among metrics, static files and the API
 * operations. For an operation, the DID, output and query arguments are read and checked, and any
 * refusal found from them alone goes into the route instead of a job. Otherwise the job's closures
 * run the operation against the world in one step, or as a prepare shared by all outputs followed
 * by a render of one output.
 */
#include "vantrel/app/api_routes.hpp"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/app/args.hpp"
#include "vantrel/app/static_files.hpp"

namespace vantrel::app {

namespace {

// How an operation over the whole world (the index) tells the server's log how far it has come:
// a line at most every few seconds, and one when it is done.
std::shared_ptr<const Progress> logged_progress(std::string_view operation) {
  // Each callback made here gets its own state, so the intervals of two operations never mix.
  struct State {
    std::mutex mutex;
    std::chrono::steady_clock::time_point last{};
  };
  auto state = std::make_shared<State>();
  return std::make_shared<const Progress>(
      [state, operation](std::size_t done, std::size_t total, std::uint32_t did) {
        const auto now = std::chrono::steady_clock::now();
        // The lock keeps the read and update of last together when several callers report at once.
        const std::lock_guard lock(state->mutex);
        // A finished operation is always logged. Otherwise a line goes out only when the interval
        // has passed since the last one, and since last starts at the clock's epoch, the first
        // report always logs.
        if (done != total && now - state->last < progress_log_interval) return;
        state->last = now;
        std::fprintf(stderr, "vantrel serve: %.*s: %zu of %zu records (0x%08X)\n", static_cast<int>(operation.size()),
                     operation.data(), done, total, did);
      });
}

struct Target {
  std::vector<std::string> segments;  // decoded, empty ones dropped
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

std::expected<Target, ApiFailure> parse_target(std::string_view target) {
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  Target out;
  if (path.empty() || path.front() != '/') return std::unexpected(ApiFailure{400, "malformed request target"});
  // Split before decoding, so an escaped '/' stays inside its segment (and is then refused by the
  // static file check).
  for (std::size_t pos = 1; pos <= path.size();) {
    // For the path "/api/x//y/", the segments are "api", "x" and "y". The empty piece between the
    // double slash and the one after the trailing slash are dropped.
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view raw = path.substr(pos, end - pos);
    pos = end + 1;
    if (raw.empty()) continue;
    auto decoded = percent_decode(raw);
    if (!decoded) return std::unexpected(ApiFailure{400, fmt::format("malformed escape in '{}'", raw)});
    out.segments.push_back(std::move(*decoded));
  }
  if (q == std::string_view::npos) return out;
  for (const QueryPair& pair : split_query(target.substr(q + 1))) {
    auto name = percent_decode(pair.name);
    auto value = percent_decode(pair.value);
    // Any parameter with a bad escape refuses the whole request, even one that no operation reads.
    if (!name || !value) return std::unexpected(ApiFailure{400, fmt::format("malformed escape in '{}'", pair.text)});
    out.query.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

ApiOutcome body_of(std::expected<Answer, OperationError> answer) {
  if (!answer) return std::unexpected(failure_of(std::move(answer).error()));
  return ApiBody{std::move(answer->bytes), std::string(content_type_of(answer->kind))};
}

// The operation's arguments from its query parameters: each that the operation names, at most
// once unless repeatable; the others do not change the answer.
std::expected<void, ApiFailure> read_query(const Operation& op, const Target& t, OperationArgs& args) {
  std::vector<bool> given(op.params.size(), false);
  for (const auto& [name, value] : t.query) {
    const auto p = std::find_if(op.params.begin(), op.params.end(),
                                [&](const ParamSpec& spec) { return !spec.query.empty() && spec.query == name; });
    if (p == op.params.end()) continue;
    const auto i = static_cast<std::size_t>(p - op.params.begin());
    // A second value for a non-repeatable parameter is refused with 400 rather than replacing the
    // first.
    if (given[i] && !p->repeatable) return std::unexpected(ApiFailure{400, fmt::format("parameter {} given twice", name)});
    given[i] = true;
    if (!p->parse(value, args)) return std::unexpected(ApiFailure{400, fmt::format("malformed {} '{}'", name, value)});
  }
  return {};
}

// /api/<operation>/...: the operation's job, or why there is none.
Route operation_route(const Operation& op, const Target& t, std::string_view raw_path, const World& world) {
  const auto& seg = t.segments;
  // The route starts as a 404 under the operation's name, and each early return below leaves it
  // that way unless it sets a more specific refusal.
  Route route{op.name, ApiFailure{404, fmt::format("unknown path {}", raw_path)}};
  const bool has_did = op.subject == Subject::Model || op.subject == Subject::Record;
  const std::size_t base = has_did ? 3 : 2;  // "api", the operation, its DID
  // For example, /api/op/DIDsuffix has 3 segments when the operation takes a DID. One more segment
  // is allowed only when the operation has several outputs and names which one.
  if (seg.size() != base && !(seg.size() == base + 1 && op.outputs.size() > 1)) return route;
  std::size_t output = 0;
  if (seg.size() == base + 1) {
    const auto named = op.output_named(seg[base]);
    // Output 0 can be reached only without the extra segment, so naming it in the path is a 404.
    if (!named || *named == 0) return route;
    output = *named;
    route.label = op.label(output);
  }
  OperationArgs args;
  if (has_did) {
    std::string_view did_text = seg[2];
    // A DID segment without the operation's suffix is an unknown path (404). A DID that has the
    // suffix but will not parse is a 400.
    if (!did_text.ends_with(op.did_suffix)) return route;
    did_text.remove_suffix(op.did_suffix.size());
    const auto did = parse_did(did_text);
    if (!did) {
      route.what = ApiFailure{400, fmt::format("malformed DID '{}'", did_text)};
      return route;
    }
    args.did = *did;
  }
  if (auto read = read_query(op, t, args); !read) {
    route.what = std::move(read).error();
    return route;
  }
  // Refusals from the arguments alone are answered at once, without a job.
  if (auto refused = check_operation(op, args)) {
    route.what = failure_of(std::move(*refused));
    return route;
  }
  const OperationKey key = answer_key(op, args, output);
  ApiJob job;
  job.operation = key.operation;
  job.key = key.numbers;
  job.heavy = op.heavy;
  const auto shared_args = std::make_shared<const OperationArgs>(std::move(args));
  if (op.staged()) {
    // The prepared key is built without the output, so all outputs with the same arguments share
    // one prepared value.
    job.prepared_operation = prepared_key(op, *shared_args).operation;
    // The closures hold op and world by reference, so both must outlive the job. The arguments are
    // shared so every closure sees the same copy.
    job.prepare = [&op, &world, shared_args] { return prepare_operation(op, world, *shared_args); };
    job.render = [&op, &world, shared_args, output](const Prepared& prepared) {
      return body_of(render_operation(op, world, *shared_args, prepared, output));
    };
  } else {
    std::shared_ptr<const Progress> progress;
    // Only heavy operations over the whole world report progress to the log.
    if (op.subject == Subject::World && op.heavy) progress = logged_progress(op.name);
    job.work = [&op, &world, shared_args, output, progress] {
      return body_of(run_operation(op, world, *shared_args, output, nullptr, progress.get()));
    };
  }
  route.what = std::move(job);
  return route;
}

}  // namespace

ApiFailure failure_of(OperationError why) { return ApiFailure{http_status_of(why.kind), std::move(why.text)}; }

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned v = 0;
    // An escape needs two characters after the '%'. For example, "%2" at the end of the text is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
    // Both characters must be hex digits. "%00" is refused, so a decoded segment never holds a NUL
    // byte.
    if (ec != std::errc{} || end != text.data() + i + 3 || v == 0) return std::nullopt;
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

Route route_request(std::string_view target, const World& world, const std::filesystem::path& static_root) {
  auto t = parse_target(target);
  if (!t) return Route{"other", t.error()};
  const std::string_view raw_path = target.substr(0, target.find('?'));
  const auto& seg = t->segments;
  // /metrics gives the Prometheus form and /api/metrics the other form. Any path whose first
  // segment is not "api" goes to the static files.
  if (seg.size() == 1 && seg[0] == "metrics") return Route{"metrics", MetricsRequest{.prometheus = true}};
  if (seg.empty() || seg[0] != "api") return static_route(seg, raw_path, static_root);
  if (seg.size() == 2 && seg[1] == "metrics") return Route{"api_metrics", MetricsRequest{.prometheus = false}};
  const Operation* op = seg.size() > 1 ? find_operation(seg[1]) : nullptr;
  if (op == nullptr || !op->on_http) return Route{"other", ApiFailure{404, fmt::format("unknown path {}", raw_path)}};
  return operation_route(*op, *t, raw_path, world);
}

}  // namespace vantrel::app
