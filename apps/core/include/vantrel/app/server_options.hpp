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
  std::size_t header_limit = 8 * 1024;     // larger request headers are answered 431
  std::size_t body_limit = 1024 * 1024;    // larger request bodies are answered 413
  std::chrono::milliseconds read_timeout{30'000};  // a request (or idle keep-alive) must arrive within
  OperationLimits limits;  // each computation's fetch budget and answer size (--max-result-mb)
};

}  // namespace vantrel::app
