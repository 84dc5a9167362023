#pragma once
// What the server counts, and the two forms it reports them in: GET /api/metrics (one JSON
// object of totals) and GET /metrics (Prometheus text exposition: the totals, requests by
// endpoint and status, and a histogram of request durations). One table (server_metrics.cpp)
// names each number in both forms, with its type and help.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::app {

// Every number the server reports, in the order it reports them.
enum class Metric : std::uint8_t {
  Requests,
  ComputationsStarted,
  Joined,
  Errors,
  CacheHits,
  CacheMisses,
  CacheEvictions,
  CacheBytes,
  CacheEntries,
  CacheCapacityBytes,
  SurfaceComputations,
  NotModified,
  BytesSent,
  ComputationsSkipped,
  ClientsGone,
  ConnectionsOpen,
  ConnectionsRefused,
  ConnectionsDropped,
  AnswersHeldBytes,
  MemoryRefused,
  RefusalHits,
};
inline constexpr std::size_t metric_count = static_cast<std::size_t>(Metric::RefusalHits) + 1;

// A snapshot of every number.
class ServerMetrics {
 public:
  [[nodiscard]] std::uint64_t operator[](Metric m) const noexcept { return values_[static_cast<std::size_t>(m)]; }
  std::uint64_t& operator[](Metric m) noexcept { return values_[static_cast<std::size_t>(m)]; }

 private:
  std::array<std::uint64_t, metric_count> values_{};
};

// The counters the server adds to as it works (the gauges are read from their owners when a
// snapshot is taken). Thread-safe.
class MetricCounters {
 public:
  void add(Metric m, std::uint64_t n = 1) noexcept { counts_[static_cast<std::size_t>(m)].fetch_add(n); }
  [[nodiscard]] std::uint64_t get(Metric m) const noexcept { return counts_[static_cast<std::size_t>(m)].load(); }

 private:
  std::array<std::atomic<std::uint64_t>, metric_count> counts_{};
};

// Requests by endpoint and status, and their durations; recorded by every event loop. An
// endpoint is a label with static storage (an operation's, or one of the server's own).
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
  std::map<std::pair<std::string_view, unsigned>, std::uint64_t> by_endpoint_;
  std::array<std::uint64_t, bucket_bounds.size() + 1> buckets_{};  // not cumulative; last: above 10 s
  double seconds_sum_ = 0;
  std::uint64_t durations_ = 0;
};

[[nodiscard]] std::string metrics_json(const ServerMetrics& totals);

// The Prometheus text exposition (version 0.0.4) of the totals and the log.
[[nodiscard]] std::string prometheus_text(const ServerMetrics& totals, const RequestLog& log);

}  // namespace vantrel::app
