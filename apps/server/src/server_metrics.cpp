#include "vantrel/app/server_metrics.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "vantrel/app/json_writer.hpp"

namespace vantrel::app {

std::string_view endpoint_label(std::string_view target) noexcept {
  std::string_view path = target.substr(0, target.find('?'));
  const auto next = [&path]() -> std::string_view {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const std::size_t end = std::min(path.find('/'), path.size());
    const std::string_view segment = path.substr(0, end);
    path.remove_prefix(end);
    return segment;
  };
  const std::string_view first = next();
  if (first.empty() || first == "viewer") return "viewer";
  if (first == "node_modules") return next() == "three" ? "three" : "other";
  if (first == "metrics") return next().empty() ? "metrics" : "other";
  if (first != "api") return "other";
  const std::string_view endpoint = next();
  if (endpoint == "metrics") return "api_metrics";
  if (endpoint == "surface") {
    next();
    return next().empty() ? "surface" : "surface_png";
  }
  for (std::string_view known : {"models", "landblock", "keyframes", "parts", "lights", "cycles", "export"}) {
    if (endpoint == known) return known;
  }
  return "other";
}

void RequestLog::record(std::string_view endpoint, unsigned status, std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  const std::lock_guard lock(mutex_);
  ++by_endpoint_[{endpoint, status}];
  const auto bucket = std::lower_bound(bucket_bounds.begin(), bucket_bounds.end(), seconds);
  ++buckets_[static_cast<std::size_t>(std::distance(bucket_bounds.begin(), bucket))];
  seconds_sum_ += seconds;
  ++durations_;
}

std::uint64_t RequestLog::count(std::string_view endpoint, unsigned status) const {
  const std::lock_guard lock(mutex_);
  const auto it = by_endpoint_.find({endpoint, status});
  return it == by_endpoint_.end() ? 0 : it->second;
}

std::string metrics_json(const ServerMetrics& m) {
  JsonWriter w;
  w.begin_object()
      .key("requests").value(m.requests)
      .key("computations_started").value(m.computations_started)
      .key("joined").value(m.joined)
      .key("errors").value(m.errors)
      .key("cache_hits").value(m.cache_hits)
      .key("cache_misses").value(m.cache_misses)
      .key("cache_evictions").value(m.cache_evictions)
      .key("cache_bytes").value(m.cache_bytes)
      .key("cache_entries").value(m.cache_entries)
      .key("cache_capacity_bytes").value(m.cache_capacity_bytes)
      .key("surface_computations").value(m.surface_computations)
      .key("not_modified").value(m.not_modified)
      .key("bytes_sent").value(m.bytes_sent)
      .key("computations_skipped").value(m.computations_skipped)
      .key("clients_gone").value(m.clients_gone)
      .key("connections_open").value(m.connections_open)
      .key("connections_refused").value(m.connections_refused)
      .key("connections_dropped").value(m.connections_dropped)
      .end_object();
  return w.take();
}

std::string prometheus_text(const ServerMetrics& m, const RequestLog& log) {
  std::string out;
  auto it = std::back_inserter(out);
  const auto family = [&](std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(it, "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  };
  const auto single = [&](std::string_view name, std::string_view type, std::string_view help, std::uint64_t value) {
    family(name, type, help);
    fmt::format_to(it, "{} {}\n", name, value);
  };

  const std::lock_guard lock(log.mutex_);
  family("vantrel_requests_total", "counter", "Requests answered, by endpoint and HTTP status.");
  for (const auto& [labels, n] : log.by_endpoint_) {
    fmt::format_to(it, "vantrel_requests_total{{endpoint=\"{}\",status=\"{}\"}} {}\n", labels.first, labels.second, n);
  }
  single("vantrel_computations_started_total", "counter",
         "Computations run on the worker pool (one per key while identical requests overlap).",
         m.computations_started);
  single("vantrel_computations_joined_total", "counter", "Requests that shared a computation already running.",
         m.joined);
  single("vantrel_computations_skipped_total", "counter",
         "Computations dropped before they started because every request waiting for them had left.",
         m.computations_skipped);
  single("vantrel_clients_gone_total", "counter", "Requests whose client left before its answer was ready.",
         m.clients_gone);
  single("vantrel_connections_open", "gauge", "Client connections open now.", m.connections_open);
  single("vantrel_connections_refused_total", "counter",
         "Connections answered 503 and closed at once: over a connection cap with none waiting to replace.",
         m.connections_refused);
  single("vantrel_connections_dropped_total", "counter",
         "Waiting connections (idle, or with an incomplete header) closed to make room for new ones.",
         m.connections_dropped);
  single("vantrel_surface_computations_total", "counter",
         "Surfaces computed; their JSON and PNG answers share one computation.", m.surface_computations);
  single("vantrel_cache_hits_total", "counter", "Requests answered from the response cache.", m.cache_hits);
  single("vantrel_cache_misses_total", "counter", "Cacheable requests not in the response cache.", m.cache_misses);
  single("vantrel_cache_evictions_total", "counter", "Answers evicted from the response cache to make room.",
         m.cache_evictions);
  single("vantrel_cache_bytes", "gauge", "Bytes held by the response cache.", m.cache_bytes);
  single("vantrel_cache_entries", "gauge", "Answers held by the response cache.", m.cache_entries);
  single("vantrel_cache_capacity_bytes", "gauge", "The response cache's bound in bytes.", m.cache_capacity_bytes);
  single("vantrel_not_modified_total", "counter", "Requests answered 304 Not Modified.", m.not_modified);
  single("vantrel_response_bytes_total", "counter", "Response bytes written, headers included.", m.bytes_sent);
  single("vantrel_errors_total", "counter", "Answers with status 400 or more.", m.errors);

  family("vantrel_request_duration_seconds", "histogram",
         "Time from a request read to its answer written, in seconds.");
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < RequestLog::bucket_bounds.size(); ++i) {
    cumulative += log.buckets_[i];
    fmt::format_to(it, "vantrel_request_duration_seconds_bucket{{le=\"{}\"}} {}\n", RequestLog::bucket_bounds[i],
                   cumulative);
  }
  cumulative += log.buckets_.back();
  fmt::format_to(it, "vantrel_request_duration_seconds_bucket{{le=\"+Inf\"}} {}\n", cumulative);
  fmt::format_to(it, "vantrel_request_duration_seconds_sum {}\n", log.seconds_sum_);
  fmt::format_to(it, "vantrel_request_duration_seconds_count {}\n", log.durations_);
  return out;
}

}  // namespace vantrel::app
