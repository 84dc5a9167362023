// The only translation unit of the server that includes Asio and Beast (they compile slowly).
#include "vantrel/app/server.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/web/walk_dedup.hpp"

namespace vantrel::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds write_timeout{30};

struct AtomicMetrics {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> computations_started{0};
  std::atomic<std::uint64_t> joined{0};
  std::atomic<std::uint64_t> errors{0};
};

std::string metrics_json(const ServerMetrics& m) {
  JsonWriter w;
  w.begin_object()
      .key("requests").value(m.requests)
      .key("computations_started").value(m.computations_started)
      .key("joined").value(m.joined)
      .key("errors").value(m.errors)
      .end_object();
  return w.take();
}

ApiOutcome failure_outcome(unsigned status, std::string message) {
  return std::unexpected(ApiFailure{status, std::move(message)});
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, World w) : options(std::move(o)), world(std::move(w)), pool(std::max(1u, options.workers)) {}

  ServerOptions options;
  World world;
  AtomicMetrics counters;
  // Touched only by the event-loop thread.
  web::WalkDedupMap<ApiBody, ApiFailure> dedup;
  asio::thread_pool pool;
  // Declared after the map and the pool: destroyed first, together with the suspended request
  // coroutines it still holds (which refer to both).
  asio::io_context loop{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread loop_thread;
  bool stopped = false;

  ServerMetrics snapshot() const {
    return {counters.requests.load(), counters.computations_started.load(), counters.joined.load(),
            counters.errors.load()};
  }

  // Runs work on the pool and resumes on the loop with its outcome; an exception (out of memory)
  // becomes a 500. (No lambda captures and no by-value parameters other than a shared pointer in
  // these coroutines: GCC 12 destroys such copies twice.)
  static asio::awaitable<ApiOutcome> invoke(std::shared_ptr<const std::function<ApiOutcome()>> work) {
    co_return (*work)();
  }

  asio::awaitable<ApiOutcome> on_pool(std::shared_ptr<const std::function<ApiOutcome()>> work) {
    try {
      co_return co_await asio::co_spawn(pool, invoke(work), asio::use_awaitable);
    } catch (const std::exception& e) {
      co_return failure_outcome(500, e.what());
    }
  }

  // One computing request: get or start, await, clean up.
  asio::awaitable<ApiOutcome> shared(const web::WalkKey& key, std::shared_ptr<const std::function<ApiOutcome()>> work) {
    bool started = false;
    auto handle = dedup.get_or_start(key, [this, &started, &work] {
      started = true;
      return on_pool(work);
    });
    ++(started ? counters.computations_started : counters.joined);
    ApiOutcome outcome = failure_outcome(500, "computation abandoned");
    try {
      outcome = co_await handle.wait();
    } catch (const std::exception& e) {
      outcome = failure_outcome(500, e.what());
    }
    dedup.cleanup_resolved(key);
    co_return outcome;
  }

  asio::awaitable<ApiOutcome> answer(const std::string_view target) {
    ApiRoute route = route_request(target, world, options.static_root);
    if (auto* immediate = std::get_if<ApiOutcome>(&route)) co_return std::move(*immediate);
    if (std::holds_alternative<MetricsRequest>(route)) co_return ApiBody{metrics_json(snapshot()), "application/json"};
    if (auto* file = std::get_if<FileJob>(&route)) {
      auto work = std::make_shared<const std::function<ApiOutcome()>>(std::move(file->work));
      co_return co_await on_pool(work);
    }
    auto& job = std::get<ApiJob>(route);
    const web::WalkKey key{std::move(job.operation), std::move(job.key)};
    auto work = std::make_shared<const std::function<ApiOutcome()>>(std::move(job.work));
    co_return co_await shared(key, work);
  }

  // Writes one answer; false when the connection is gone.
  template <class Request>
  asio::awaitable<bool> reply(beast::tcp_stream& stream, const Request* req, ApiOutcome& outcome, bool keep_alive) {
    http::status status = http::status::ok;
    std::string content_type;
    std::string body;
    if (outcome) {
      body = std::move(outcome->bytes);
      content_type = std::move(outcome->content_type);
    } else {
      counters.errors.fetch_add(1);
      status = static_cast<http::status>(outcome.error().status);
      body = error_json(outcome.error().message);
      content_type = "application/json";
    }
    const unsigned version = req ? req->version() : 11;
    boost::system::error_code ec;
    stream.expires_after(write_timeout);
    if (req && req->method() == http::verb::head) {
      http::response<http::empty_body> res{status, version};
      res.set(http::field::content_type, content_type);
      res.content_length(body.size());
      res.keep_alive(keep_alive);
      std::tie(ec, std::ignore) = co_await http::async_write(stream, res, use_tuple);
    } else {
      http::response<http::string_body> res{status, version};
      res.set(http::field::content_type, content_type);
      res.body() = std::move(body);
      res.keep_alive(keep_alive);
      res.prepare_payload();
      std::tie(ec, std::ignore) = co_await http::async_write(stream, res, use_tuple);
    }
    co_return !ec;
  }

  // After an error answer: stop sending, then read and drop what the client still sends (for a
  // short while and a bounded amount), so that closing does not reset the connection before the
  // client has read the answer.
  static asio::awaitable<void> linger(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 4096> sink{};
    for (std::size_t total = 0; total < (std::size_t{4} << 20);) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) break;
      total += n;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Bounded: a request is at most its header and body limits.
    beast::flat_buffer buffer(options.header_limit + options.body_limit + 64 * 1024);
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
      parser.body_limit(options.body_limit);
      stream.expires_after(options.read_timeout);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (ec) {
        // Nothing to answer when the client left, went quiet or stopped mid-request; otherwise
        // say what was wrong and close (the stream position is unknown after a bad request).
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec.category() == asio::error::get_system_category() ||
            ec == asio::error::eof) {
          break;
        }
        const bool header = ec == http::error::header_limit || (ec == http::error::buffer_overflow && !parser.is_header_done());
        const bool body = ec == http::error::body_limit || ec == http::error::buffer_overflow;
        counters.requests.fetch_add(1);
        const unsigned status = header ? 431 : body ? 413 : 400;
        const std::string message = header ? "request header too large"
                                    : body ? "request body too large"
                                           : fmt::format("malformed request: {}", ec.message());
        ApiOutcome failure = failure_outcome(status, message);
        const bool written = co_await reply<http::request<http::string_body>>(stream, nullptr, failure, false);
        if (written) co_await linger(stream);
        break;
      }
      counters.requests.fetch_add(1);
      const auto& req = parser.get();
      const bool keep_alive = req.keep_alive();
      // (No co_await inside a conditional expression: GCC 12 mishandles its temporaries.)
      ApiOutcome outcome = failure_outcome(405, "only GET and HEAD are served");
      if (req.method() == http::verb::get || req.method() == http::verb::head) {
        outcome = co_await answer(std::string_view(req.target().data(), req.target().size()));
      }
      const bool written = co_await reply(stream, &req, outcome, keep_alive);
      if (!written || !keep_alive) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
      if (!acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors or similar: pause briefly rather than spin.
        asio::steady_timer pause(loop, std::chrono::milliseconds(50));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      asio::co_spawn(loop, session(std::move(socket)), asio::detached);
    }
  }
};

Server::Server(ServerOptions options, World world)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(world))) {}

Server::~Server() { stop(); }

std::expected<std::uint16_t, std::string> Server::listen() {
  Impl& s = *impl_;
  boost::system::error_code ec;
  const std::string host = s.options.host == "localhost" ? "127.0.0.1" : s.options.host;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on '{}': not an IP address", s.options.host));
  const tcp::endpoint endpoint(address, s.options.port);
  tcp::acceptor acceptor(s.loop);
  if (acceptor.open(endpoint.protocol(), ec); !ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on {}:{}: {}", s.options.host, s.options.port, ec.message()));
  const std::uint16_t port = acceptor.local_endpoint().port();
  s.acceptor.emplace(std::move(acceptor));
  asio::co_spawn(s.loop, s.accept_loop(), asio::detached);
  return port;
}

void Server::start() {
  impl_->loop_thread = std::thread([this] { impl_->loop.run(); });
}

void Server::run_until_signal() {
  Impl& s = *impl_;
  asio::signal_set signals(s.loop, SIGINT, SIGTERM);
  signals.async_wait([&s](const boost::system::error_code& ec, int) {
    if (ec) return;
    boost::system::error_code ignored;
    if (s.acceptor) s.acceptor->close(ignored);
    s.loop.stop();
  });
  s.loop.run();
}

void Server::stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  asio::post(s.loop, [&s] {
    boost::system::error_code ignored;
    if (s.acceptor) s.acceptor->close(ignored);
  });
  s.loop.stop();
  if (s.loop_thread.joinable()) s.loop_thread.join();
  // Running computations finish; their completions queue on the stopped loop and are destroyed
  // with it.
  s.pool.join();
}

ServerMetrics Server::metrics() const { return impl_->snapshot(); }

}  // namespace vantrel::app
