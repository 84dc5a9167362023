#pragma once
// The HTTP/1.1 server of the viewer's API (`vantrel serve`). One event-loop thread parses and
// answers every request and owns the de-duplication map, so identical concurrent requests share
// one computation and receive the same bytes; the computations themselves run on a small worker
// pool, so one slow model never stalls other requests.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/server_options.hpp"

namespace vantrel::app {

// Counters of GET /api/metrics.
struct ServerMetrics {
  std::uint64_t requests = 0;              // requests answered, good or bad
  std::uint64_t computations_started = 0;  // computations run (one per overlap window and key)
  std::uint64_t joined = 0;                // requests that shared a running computation
  std::uint64_t errors = 0;                // answers with status 400 or more
};

class Server {
 public:
  Server(ServerOptions options, World world);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();  // stops

  // Binds and listens; the bound port, or an error text (address unusable, port taken).
  [[nodiscard]] std::expected<std::uint16_t, std::string> listen();
  // Serves on a background thread until stop(); listen() first.
  void start();
  // Serves on the calling thread until SIGINT or SIGTERM (or stop() from another thread).
  void run_until_signal();
  // Stops accepting and serving, waits for the running computations; idempotent.
  void stop();

  [[nodiscard]] ServerMetrics metrics() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::app
