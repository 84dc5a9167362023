#pragma once
// How `vantrel serve` runs: filled in by the command line, read by the server.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "vantrel/app/limits.hpp"

namespace vantrel::app {

struct ServerOptions {
  std::string host = "127.0.0.1";  // loopback unless told otherwise
  std::uint16_t port = 8080;       // 0 picks a free port
  std::optional<std::filesystem::path> source_dir;  // the built-in sample world when absent
  std::optional<std::filesystem::path> overrides_file;  // a user override document, when given
  std::filesystem::path static_root;                // holds viewer/ and node_modules/three/
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());  // computations at once
  // Event loops reading and answering requests (connections are shared out among them).
  unsigned io_threads = std::max(1u, std::thread::hardware_concurrency());
  // Bytes of finished answers and shared surfaces kept in memory (least recently used leave
  // first); 0 keeps nothing beyond the computations in flight.
  std::size_t cache_bytes = std::size_t{256} << 20;
  // Bytes of a request's header as read (start line, fields, line ends), whatever the fields
  // hold; a longer header is answered 431 and its connection closed.
  std::size_t header_limit = 8 * 1024;
  std::size_t body_limit = 1024 * 1024;    // larger request bodies are answered 413
  // A request must be read whole (header and body) within this time of its first byte, and a new
  // connection must bring its first request's header within it; slower ones are closed.
  std::chrono::milliseconds header_timeout{5'000};
  // How long an open keep-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{15'000};
  // Connections open at once, in total and from one client address (0: no per-client cap). The
  // total is also kept below the process's file limit. A new connection beyond a cap takes the
  // place of the longest-waiting connection that has no request in progress (idle, or with an
  // incomplete header); when every connection has one in progress, it is answered 503 and closed.
  unsigned max_connections = 512;
  unsigned max_connections_per_client = 64;
  // At shutdown, how long computations still running are waited for before they are abandoned.
  std::chrono::milliseconds shutdown_grace{2'000};
  OperationLimits limits;  // each computation's fetch budget and answer size (--max-result-mb)
};

}  // namespace vantrel::app
