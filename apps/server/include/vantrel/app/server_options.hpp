#pragma once
// How `vantrel serve` runs: its own options, declared here as data (the command line adds them to
// the serve subcommand without knowing the server), read by the server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/app/limits.hpp"
#include "vantrel/app/tool_command.hpp"

namespace vantrel::app {

struct ServerOptions {
  std::string host = "127.0.0.1";   // loopback unless told otherwise
  std::uint16_t port = 8080;        // 0 picks a free port
  std::filesystem::path static_root;  // holds viewer/ and node_modules/three/
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());  // computations at once
  // Event loops reading and answering requests (connections are shared out among them).
  unsigned io_threads = std::max(1u, std::thread::hardware_concurrency());
  // Bytes of finished answers and shared surfaces kept in memory (least recently used leave
  // first); 0 keeps nothing beyond the computations in flight.
  std::size_t cache_bytes = default_cache_mb << 20;
  // Bytes of answers kept and being sent, in all (the cache shrinks to make room for answers being
  // sent); past it, a request that would compute a new answer is answered 503.
  std::size_t memory_bytes = default_memory_mb << 20;
  // The lowest rate, in bytes a second, at which a client may read an answer.
  std::size_t min_send_rate = std::size_t{default_min_send_kib_per_second} * 1024;
  std::size_t header_limit = request_header_limit;
  std::size_t body_limit = request_body_limit;
  std::chrono::milliseconds header_timeout = default_header_timeout;
  std::chrono::milliseconds idle_timeout = default_idle_timeout;
  // A new connection beyond a cap takes the place of the longest-waiting connection that has no
  // request in progress (idle, or with an incomplete header); when every connection has one in
  // progress, it is answered 503 and closed. 0 per client: only the total cap.
  unsigned max_connections = default_max_connections;
  unsigned max_connections_per_client = default_max_connections_per_client;
  std::chrono::milliseconds grace = shutdown_grace;
};

// The options of `vantrel serve`, writing into options.
[[nodiscard]] std::vector<OptionSpec> server_option_specs(ServerOptions& options);

// Where the viewer's files are when --static does not say: the source tree the tool was built from.
[[nodiscard]] std::filesystem::path default_static_root();

}  // namespace vantrel::app
