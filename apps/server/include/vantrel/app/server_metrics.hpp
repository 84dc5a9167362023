#pragma once
// What the server counts, and the two forms it reports them in: GET /api/metrics (one JSON
// object of totals) and GET /metrics (Prometheus text exposition: the totals, requests by
// endpoint and status, and a histogram of request durations).

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::app {

// Totals of GET /api/metrics.
struct ServerMetrics {
  std::uint64_t requests = 0;              // requests answered, good or bad
  std::uint64_t computations_started = 0;  // computations run (one per overlap window and key)
  std::uint64_t joined = 0;                // requests that shared a running computation
  std::uint64_t errors = 0;                // answers with status 400 or more
  std::uint64_t cache_hits = 0;            // requests answered from the response cache
  std::uint64_t cache_misses = 0;          // cacheable requests that had to compute or join
  std::uint64_t cache_evictions = 0;
  std::uint64_t cache_bytes = 0;           // held by the response cache now
  std::uint64_t cache_entries = 0;
  std::uint64_t cache_capacity_bytes = 0;
  std::uint64_t surface_computations = 0;  // surfaces computed (shared by JSON and PNG answers)
  std::uint64_t not_modified = 0;          // 304 answers
  std::uint64_t bytes_sent = 0;            // response bytes written, headers included
  std::uint64_t computations_skipped = 0;  // dropped before they started: every waiter had left
  std::uint64_t clients_gone = 0;          // requests whose client left before the answer
  std::uint64_t connections_open = 0;
  std::uint64_t connections_refused = 0;   // answered 503 at once: over a cap, none to replace
  std::uint64_t connections_dropped = 0;   // waiting ones closed to make room for a new one
};

// The endpoint a request target counts under: "viewer", "three", "metrics", "api_metrics",
// "models", "landblock", "keyframes", "parts", "lights", "cycles", "export", "surface",
// "surface_png", or "other" (so that no request can add a label value).
[[nodiscard]] std::string_view endpoint_label(std::string_view target) noexcept;

// Requests by endpoint and status, and their durations; recorded by every event loop.
class RequestLog {
 public:
  // Upper bounds of the duration buckets, in seconds (the last bucket, +Inf, is implied).
  static constexpr std::array<double, 16> bucket_bounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,   0.1,     0.25,   0.5,   1.0,    2.5,   5.0,  10.0};

  void record(std::string_view endpoint, unsigned status, std::chrono::nanoseconds duration);

  [[nodiscard]] std::uint64_t count(std::string_view endpoint, unsigned status) const;

 private:
  friend std::string prometheus_text(const ServerMetrics& totals, const RequestLog& log);
  mutable std::mutex mutex_;
  // Labels point at endpoint_label's constant texts.
  std::map<std::pair<std::string_view, unsigned>, std::uint64_t> by_endpoint_;
  std::array<std::uint64_t, bucket_bounds.size() + 1> buckets_{};  // not cumulative; last: above 10 s
  double seconds_sum_ = 0;
  std::uint64_t durations_ = 0;
};

[[nodiscard]] std::string metrics_json(const ServerMetrics& totals);

// The Prometheus text exposition (version 0.0.4) of the totals and the log.
[[nodiscard]] std::string prometheus_text(const ServerMetrics& totals, const RequestLog& log);

}  // namespace vantrel::app
