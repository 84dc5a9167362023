#pragma once
// The HTTP/1.1 server of the viewer's API (`vantrel serve`). A few event-loop threads (one per
// processor by default) parse and answer the requests of their connections (http_session): an
// answer kept in memory is sent from the loop at once. Other requests go to the first loop, which
// owns the de-duplication maps, so identical concurrent requests share one computation and every
// one of them sends the same shared bytes (answers). The computations themselves (and the hashing
// and compression of their answers) run on a small worker pool, so one slow model never stalls
// other requests.
//
// Answers carry a strong ETag (If-None-Match gets 304 Not Modified), Cache-Control (the API's
// answers "no-cache", the viewer's files and three.js a max-age) and, for text types, gzip when
// the request accepts it (with "Vary: Accept-Encoding").
//
// Limits that hold against hostile clients (limits.hpp): a request header is bounded by the bytes
// read (431), a request must arrive whole within the header time of its first byte, a keep-alive
// connection may idle for the idle time, and the connections are capped in total and per client
// address (connection_registry: a new one replaces the longest-waiting idle or unfinished one). A
// transfer coding other than chunked is answered 501 and the connection closed. A computation
// whose every waiting client has left before it starts is skipped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "vantrel/app/world.hpp"
#include "vantrel/app/server_metrics.hpp"
#include "vantrel/app/server_options.hpp"

namespace vantrel::app {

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
  // Stops accepting and serving; computations not yet started are dropped. Waits for the
  // running ones; idempotent.
  void stop();
  // The same, but waits at most `grace` for the running computations: false when some still
  // run then. The destructor still waits for them: a process that must end at once exits
  // without destroying the server.
  [[nodiscard]] bool stop(std::chrono::milliseconds grace);

  // Connections served at once: the cap asked for, kept below the process's file limit.
  [[nodiscard]] std::size_t max_connections() const;

  [[nodiscard]] ServerMetrics metrics() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::app
