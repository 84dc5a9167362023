#pragma once
// The HTTP API's request layer without any networking: the adapter of the operation table
// (operation.hpp) to request targets. A target becomes either an immediate failure or a job (the
// key that identical requests share, and the work to run on a worker thread), or one of the
// server's own answers (its metrics); the viewer's static files are jobs too. The server
// (server.hpp) runs the jobs.
//
//   /api/<operation>[/<DID>[<suffix>][/<output>]][?<param>=<value>&...]
//
// An operation's parameters are the query parameters its entry names (each at most once unless
// repeatable; unknown ones do not change the answer). Malformed DIDs, parameters and
// percent-escapes are 400; unknown paths 404; an operation's failure is 400, 404, 422 or 500 as
// its kind says (failure_of).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/app/operation.hpp"
#include "vantrel/app/world.hpp"

namespace vantrel::app {

// A successful answer: the body's bytes and its Content-Type.
struct ApiBody {
  std::string bytes;
  std::string content_type;
  friend bool operator==(const ApiBody&, const ApiBody&) = default;
};

// A failed answer: the HTTP status and the text sent as {"error": text}.
struct ApiFailure {
  unsigned status = 500;
  std::string message;
  friend bool operator==(const ApiFailure&, const ApiFailure&) = default;
};

using ApiOutcome = std::expected<ApiBody, ApiFailure>;

// The status of an operation's failure: 400 a bad argument, 404 a missing record, 422 an unusable
// one (or an answer too large), 500 the program's own failure.
[[nodiscard]] ApiFailure failure_of(OperationError why);

// A job: identical requests (equal operation and numbers) share one computation, and the server
// keeps its answer under the same key. A one-stage job computes its answer (`work`); a staged one
// prepares what its outputs share (kept under `prepared_operation` and the same numbers) and
// renders its output from it.
struct ApiJob {
  std::string operation;
  std::vector<std::uint32_t> key;
  // How long clients may reuse the answer without asking again; 0: they revalidate with its
  // ETag every time (the API's answers).
  std::chrono::seconds max_age{0};
  bool heavy = false;  // its computation takes long (Operation::heavy)
  std::function<ApiOutcome()> work;
  std::string prepared_operation;
  std::function<PreparedResult()> prepare;
  std::function<ApiOutcome(const Prepared&)> render;

  [[nodiscard]] bool staged() const noexcept { return static_cast<bool>(prepare); }
};

// GET /api/metrics (JSON) and GET /metrics (Prometheus text): answered by the server from its
// own counters.
struct MetricsRequest {
  bool prometheus = false;
};

struct Route {
  // What the request counts under in the metrics: an operation's label, one of the server's own
  // ("viewer", "three", the metrics) or "other"; static text.
  std::string_view label = "other";
  std::variant<ApiFailure, ApiJob, MetricsRequest> what;
};

// Routes a request target to its answer or job.
// static_root holds viewer/ and node_modules/three/; a static file is a job keyed by its path,
// size and modification time. Never throws for any input but std::bad_alloc.
[[nodiscard]] Route route_request(std::string_view target, const World& world,
                                  const std::filesystem::path& static_root);

// %XX escapes decoded; nullopt for a malformed escape or a decoded NUL.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

}  // namespace vantrel::app
