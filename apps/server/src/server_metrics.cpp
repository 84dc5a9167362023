/*
 * Turns the server's counters and its request log into two reports: a flat JSON object keyed by
 * each metric's JSON name, and Prometheus text. One table gives each metric its JSON name, its
 * Prometheus name, whether it is a counter or a gauge, and its help text. Both reports walk that
 * table in enum order, and a compile-time check holds the table to that order. RequestLog::record
 * tallies each answer by endpoint and status and files its duration in a histogram bucket under
 * the log's mutex. prometheus_text reads those fields under the same mutex, so the series,
 * buckets, sum and count it prints agree with one another.
 */
#include "vantrel/app/server_metrics.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "vantrel/app/json_writer.hpp"

namespace vantrel::app {

namespace {

// Picks the TYPE line of a metric's Prometheus family.
enum class Type : std::uint8_t { Counter, Gauge };

// A number as both forms report it. Requests have no Prometheus total of their own: the log's
// vantrel_requests_total by endpoint and status stands for them.
struct MetricInfo {
  Metric metric;
  std::string_view json;
  // Empty for a metric reported in JSON only; prometheus_text skips such rows.
  std::string_view prometheus;
  Type type;
  std::string_view help;
};

// Row i must describe metric i, because both reports print m[info.metric] in row order.
// metric_count sizes the array, so a row left out at the end is value-initialised to the first
// metric and fails the check below.
constexpr std::array<MetricInfo, metric_count> metric_table{{
    {Metric::Requests, "requests", "", Type::Counter, "Requests answered, good or bad."},
    {Metric::ComputationsStarted, "computations_started", "vantrel_computations_started_total", Type::Counter,
     "Computations run on the worker pool (one per key while identical requests overlap)."},
    {Metric::Joined, "joined", "vantrel_computations_joined_total", Type::Counter,
     "Requests that shared a computation already running."},
    {Metric::Errors, "errors", "vantrel_errors_total", Type::Counter, "Answers with status 400 or more."},
    {Metric::CacheHits, "cache_hits", "vantrel_cache_hits_total", Type::Counter,
     "Requests answered from the response cache."},
    {Metric::CacheMisses, "cache_misses", "vantrel_cache_misses_total", Type::Counter,
     "Cacheable requests not in the response cache."},
    {Metric::CacheEvictions, "cache_evictions", "vantrel_cache_evictions_total", Type::Counter,
     "Answers evicted from the response cache to make room."},
    {Metric::CacheBytes, "cache_bytes", "vantrel_cache_bytes", Type::Gauge, "Bytes held by the response cache."},
    {Metric::CacheEntries, "cache_entries", "vantrel_cache_entries", Type::Gauge, "Answers held by the response cache."},
    {Metric::CacheCapacityBytes, "cache_capacity_bytes", "vantrel_cache_capacity_bytes", Type::Gauge,
     "The response cache's bound in bytes."},
    {Metric::SurfaceComputations, "surface_computations", "vantrel_surface_computations_total", Type::Counter,
     "Surfaces computed; their JSON and PNG answers share one computation."},
    {Metric::NotModified, "not_modified", "vantrel_not_modified_total", Type::Counter,
     "Requests answered 304 Not Modified."},
    {Metric::BytesSent, "bytes_sent", "vantrel_response_bytes_total", Type::Counter,
     "Response bytes written, headers included."},
    {Metric::ComputationsSkipped, "computations_skipped", "vantrel_computations_skipped_total", Type::Counter,
     "Computations dropped before they started because every request waiting for them had left."},
    {Metric::ClientsGone, "clients_gone", "vantrel_clients_gone_total", Type::Counter,
     "Requests whose client left before its answer was ready."},
    {Metric::ConnectionsOpen, "connections_open", "vantrel_connections_open", Type::Gauge,
     "Client connections open now."},
    {Metric::ConnectionsRefused, "connections_refused", "vantrel_connections_refused_total", Type::Counter,
     "Connections answered 503 and closed at once: over a connection cap with none waiting to replace."},
    {Metric::ConnectionsDropped, "connections_dropped", "vantrel_connections_dropped_total", Type::Counter,
     "Waiting connections (idle, with an incomplete header, or not reading their answer) closed to make room for "
     "new ones."},
    {Metric::AnswersHeldBytes, "answers_held_bytes", "vantrel_answers_held_bytes", Type::Gauge,
     "Bytes of the answers being sent now (each answer counted once, however many clients it goes to)."},
    {Metric::MemoryRefused, "memory_refused", "vantrel_memory_refused_total", Type::Counter,
     "Requests answered 503 because the answers being sent filled the memory bound."},
    {Metric::RefusalHits, "refusal_hits", "vantrel_refusal_hits_total", Type::Counter,
     "Requests answered with a refusal kept from an earlier identical request (a missing or unusable record)."},
}};

constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < metric_table.size(); ++i) {
    if (static_cast<std::size_t>(metric_table[i].metric) != i) return false;
  }
  return true;
}
// Runs at compile time, so a reordered or missing row stops the build instead of mislabelling
// values.
static_assert(table_in_enum_order(), "one row per metric, in the enum's order");

}  // namespace

// Converts to seconds before taking the lock to keep the critical section short. lower_bound finds
// the first bound not below the time, so a time equal to a bound counts in that bound's bucket, as
// Prometheus's le (less or equal) requires. With bounds {0.01, 0.1}, 0.05 s goes to index 1 and
// 0.1 s also to index 1. A time above every bound lands at index bucket_bounds.size(), the last
// slot, which prometheus_text adds only to +Inf.
void RequestLog::record(std::string_view endpoint, unsigned status, std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  const std::lock_guard lock(mutex_);
  // operator[] starts a pair not yet seen at zero, so each new endpoint and status pair adds one
  // map entry.
  ++by_endpoint_[{endpoint, status}];
  const auto bucket = std::lower_bound(bucket_bounds.begin(), bucket_bounds.end(), seconds);
  ++buckets_[static_cast<std::size_t>(std::distance(bucket_bounds.begin(), bucket))];
  seconds_sum_ += seconds;
  ++durations_;
}

// Zero for a pair never recorded; find, unlike record's operator[], inserts nothing.
std::uint64_t RequestLog::count(std::string_view endpoint, unsigned status) const {
  const std::lock_guard lock(mutex_);
  const auto it = by_endpoint_.find({endpoint, status});
  return it == by_endpoint_.end() ? 0 : it->second;
}

// Includes requests, which has no Prometheus name, so JSON carries every metric.
std::string metrics_json(const ServerMetrics& m) {
  JsonWriter w;
  w.begin_object();
  for (const MetricInfo& info : metric_table) w.key(info.json).value(m[info.metric]);
  w.end_object();
  return w.take();
}

// Holds the log's mutex from the first log read to the return. The ServerMetrics values are read
// one at a time and may move while the text is built.
std::string prometheus_text(const ServerMetrics& m, const RequestLog& log) {
  std::string out;
  auto it = std::back_inserter(out);
  // Writes the HELP and TYPE lines that must precede a family's samples.
  const auto family = [&](std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(it, "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  };

  const std::lock_guard lock(log.mutex_);
  family("vantrel_requests_total", "counter", "Requests answered, by endpoint and HTTP status.");
  for (const auto& [labels, n] : log.by_endpoint_) {
    // Doubled braces are fmt's escape for literal braces. An example line:
    // vantrel_requests_total{endpoint="surface",status="200"} 12.
    fmt::format_to(it, "vantrel_requests_total{{endpoint=\"{}\",status=\"{}\"}} {}\n", labels.first, labels.second, n);
  }
  for (const MetricInfo& info : metric_table) {
    // The requests row; its numbers appear above, split by endpoint and status.
    if (info.prometheus.empty()) continue;
    family(info.prometheus, info.type == Type::Counter ? "counter" : "gauge", info.help);
    fmt::format_to(it, "{} {}\n", info.prometheus, m[info.metric]);
  }

  family("vantrel_request_duration_seconds", "histogram",
         "Time from a request read to its answer written, in seconds.");
  // Prometheus buckets are cumulative: each le line counts every request at or below its bound. So
  // the per-bucket counts are summed as the loop goes: counts 3 and 5 with 2 in the overflow slot
  // print 3 and 8, then +Inf 10, which equals _count.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < RequestLog::bucket_bounds.size(); ++i) {
    cumulative += log.buckets_[i];
    fmt::format_to(it, "vantrel_request_duration_seconds_bucket{{le=\"{}\"}} {}\n", RequestLog::bucket_bounds[i],
                   cumulative);
  }
  // The overflow slot past the last bound joins only the +Inf line.
  cumulative += log.buckets_.back();
  fmt::format_to(it, "vantrel_request_duration_seconds_bucket{{le=\"+Inf\"}} {}\n", cumulative);
  fmt::format_to(it, "vantrel_request_duration_seconds_sum {}\n", log.seconds_sum_);
  fmt::format_to(it, "vantrel_request_duration_seconds_count {}\n", log.durations_);
  return out;
}

}  // namespace vantrel::app
