#pragma once
// The HTTP/1.1 server of the viewer's API (`vantrel serve`). One event-loop thread parses and
// answers every request and owns the de-duplication map, so identical concurrent requests share
// one computation and receive the same bytes; the computations themselves run on a small worker
// pool, so one slow model never stalls other requests.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "vantrel/app/api_routes.hpp"

namespace vantrel::app {

struct ServerOptions {
  std::string host = "127.0.0.1";  // loopback unless told otherwise
  std::uint16_t port = 8080;       // 0 picks a free port
  std::optional<std::filesystem::path> source_dir;  // the built-in sample world when absent
  std::filesystem::path static_root;                // holds viewer/ and node_modules/three/
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::size_t header_limit = 8 * 1024;     // larger request headers are answered 431
  std::size_t body_limit = 1024 * 1024;    // larger request bodies are answered 413
  std::chrono::milliseconds read_timeout{30'000};  // a request (or idle keep-alive) must arrive within
};

// Counters of GET /api/metrics.
struct ServerMetrics {
  std::uint64_t requests = 0;              // requests answered, good or bad
  std::uint64_t computations_started = 0;  // computations run (one per overlap window and key)
  std::uint64_t joined = 0;                // requests that shared a running computation
  std::uint64_t errors = 0;                // answers with status 400 or more
};

class Server {
 public:
  Server(ServerOptions options, ServedWorld world);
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

// `vantrel serve`: loads the world, listens, prints "Serving on http://HOST:PORT/ (Ctrl-C to
// stop)" and serves until SIGINT or SIGTERM. Returns the process exit status (1 with a message on
// standard error when the source or the address cannot be used).
int run_server(const ServerOptions& options);

}  // namespace vantrel::app
