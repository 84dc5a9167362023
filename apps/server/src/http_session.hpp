#pragma once
// One client connection as the server serves it: requests read within the header and body limits
// and deadlines, each routed (api_routes.hpp) and answered (answers.hpp, or the server's own
// metrics), written with its ETag, caching and encoding headers, until the client closes, goes
// quiet or sends something that leaves the stream's position unknown.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "answers.hpp"
#include "vantrel/app/connection_registry.hpp"
#include "vantrel/app/server_metrics.hpp"
#include "vantrel/app/server_options.hpp"
#include "vantrel/app/world.hpp"

namespace vantrel::app {

// What every session of a server shares.
struct SessionServices {
  const ServerOptions& options;
  const World& world;
  ConnectionRegistry& connections;
  MetricCounters& counters;
  RequestLog& log;
  Answers& answers;
  // The server's own metrics, made afresh: JSON, or the Prometheus text.
  std::function<ServedAnswer(bool prometheus)> metrics;
};

// Where a session's stream can be reached to close it from its connection's close() (on the
// session's own loop).
struct SessionSlot {
  boost::beast::tcp_stream* stream = nullptr;  // while the session runs
};

// Serves one admitted connection until it ends, then gives its place back.
[[nodiscard]] boost::asio::awaitable<void> serve_session(boost::asio::ip::tcp::socket socket,
                                                         std::shared_ptr<Connection> connection,
                                                         std::shared_ptr<SessionSlot> slot, SessionServices& services);

// Answers a connection over the caps without reading it (503, Retry-After), and closes it. The
// socket is new, so the short answer fits its send buffer at once.
void refuse(boost::asio::ip::tcp::socket& socket);

}  // namespace vantrel::app
