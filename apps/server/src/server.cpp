// The only translation unit of the server that includes Asio and Beast (they compile slowly).
#include "vantrel/app/server.hpp"

#include <malloc.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/response_cache.hpp"
#include "vantrel/app/stored_response.hpp"
#include "vantrel/app/surface_store.hpp"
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
  std::atomic<std::uint64_t> not_modified{0};
  std::atomic<std::uint64_t> bytes_sent{0};
};

// A request's answer: a stored response (shared, never copied) or a failure.
using Answer = std::expected<SharedResponse, ApiFailure>;

Answer failure_answer(unsigned status, std::string message) {
  return std::unexpected(ApiFailure{status, std::move(message)});
}

// What the worker pool runs for a job: the computation, then the stored form of its answer.
struct PoolWork {
  std::function<ApiOutcome()> compute;
  std::chrono::seconds max_age{0};
};

// The parts of a request that shape its answer.
struct RequestView {
  unsigned version = 11;
  bool head = false;
  bool keep_alive = false;
  bool gzip = false;  // accepts gzip
  std::string_view if_none_match;
};

// The answer's header block, written into `out` (reused between requests). Returns the body to
// send after it (empty for HEAD and 304) and the status sent.
std::pair<std::string_view, unsigned> render_head(std::string& out, const RequestView& rq, const Answer& answer,
                                                  const std::string& error_body) {
  out.clear();
  auto it = std::back_inserter(out);
  const auto status_line = [&](unsigned status) {
    fmt::format_to(it, "HTTP/1.1 {} ", status);
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
  };
  const auto connection = [&] {
    if (!rq.keep_alive) {
      out += "Connection: close\r\n";
    } else if (rq.version < 11) {
      out += "Connection: keep-alive\r\n";
    }
  };
  if (!answer) {
    const unsigned status = answer.error().status;
    status_line(status);
    fmt::format_to(it, "Content-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: {}\r\n",
                   error_body.size());
    connection();
    out += "\r\n";
    return {rq.head ? std::string_view{} : std::string_view(error_body), status};
  }
  const StoredResponse& r = **answer;
  const bool tagged = !r.etag.empty();
  const bool not_modified = tagged && !rq.if_none_match.empty() && none_match_hits(rq.if_none_match, r);
  const bool gzip = rq.gzip && !r.gzip_body.empty();
  const std::string_view body = gzip ? r.gzip_body : r.body;
  status_line(not_modified ? 304 : 200);
  if (!not_modified) fmt::format_to(it, "Content-Type: {}\r\n", r.content_type);
  if (tagged) fmt::format_to(it, "ETag: {}\r\n", gzip ? r.gzip_etag : r.etag);
  if (!tagged) {
    out += "Cache-Control: no-store\r\n";
  } else if (r.max_age.count() > 0) {
    fmt::format_to(it, "Cache-Control: public, max-age={}\r\n", r.max_age.count());
  } else {
    out += "Cache-Control: no-cache\r\n";
  }
  if (r.varies_by_encoding) out += "Vary: Accept-Encoding\r\n";
  if (!not_modified) {
    if (gzip) out += "Content-Encoding: gzip\r\n";
    fmt::format_to(it, "Content-Length: {}\r\n", body.size());
  }
  connection();
  out += "\r\n";
  return {rq.head || not_modified ? std::string_view{} : body, not_modified ? 304u : 200u};
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, World w)
      : options(std::move(o)),
        world(std::move(w)),
        // A quarter of the budget keeps surfaces (shared by their JSON and PNG answers), the
        // rest keeps answers.
        surfaces(options.cache_bytes / 4),
        cache(options.cache_bytes - options.cache_bytes / 4),
        pool(std::max(1u, options.workers)) {
    for (unsigned i = 0; i < std::max(1u, options.io_threads); ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      idle_guards.push_back(asio::make_work_guard(*loops.back()));  // a loop without connections waits
    }
  }

  ServerOptions options;
  World world;
  AtomicMetrics counters;
  SurfaceStore surfaces;
  ResponseCache cache;
  RequestLog log;
  // Touched only by the first event loop, which runs every shared computation.
  web::WalkDedupMap<SharedResponse, ApiFailure> dedup;
  asio::thread_pool pool;
  // The event loops, each serving its share of the connections; the first also accepts them and
  // owns the de-duplication map. Declared after the map and the pool: destroyed first, together
  // with the suspended request coroutines they still hold (which refer to both).
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle_guards;
  std::size_t next_loop = 0;  // round robin, by the accepting loop
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> loop_threads;
  bool stopped = false;

  asio::io_context& owner() { return *loops.front(); }

  // Runs loops[1..] on threads of their own.
  void start_other_loops() {
    for (std::size_t i = 1; i < loops.size(); ++i) loop_threads.emplace_back([this, i] { loops[i]->run(); });
  }
  void stop_loops() {
    for (auto& l : loops) l->stop();
  }

  ServerMetrics snapshot() const {
    const ResponseCache::Stats c = cache.stats();
    return {.requests = counters.requests.load(),
            .computations_started = counters.computations_started.load(),
            .joined = counters.joined.load(),
            .errors = counters.errors.load(),
            .cache_hits = c.hits,
            .cache_misses = c.misses,
            .cache_evictions = c.evictions,
            .cache_bytes = c.bytes,
            .cache_entries = c.entries,
            .cache_capacity_bytes = c.capacity,
            .surface_computations = surfaces.stats().computations,
            .not_modified = counters.not_modified.load(),
            .bytes_sent = counters.bytes_sent.load()};
  }

  // Runs a job's computation and stores its answer (hash, gzip), on a worker. (No lambda
  // captures and no by-value parameters other than a shared pointer in these coroutines: GCC 12
  // destroys such copies twice.)
  static asio::awaitable<Answer> invoke(std::shared_ptr<const PoolWork> work) {
    ApiOutcome outcome = work->compute();
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    co_return make_stored_response(std::move(*outcome), work->max_age);
  }

  // Runs work on the pool and resumes on the loop with its answer; an exception (out of memory)
  // becomes a 500.
  asio::awaitable<Answer> on_pool(std::shared_ptr<const PoolWork> work) {
    try {
      co_return co_await asio::co_spawn(pool, invoke(work), asio::use_awaitable);
    } catch (const std::exception& e) {
      co_return failure_answer(500, e.what());
    }
  }

  // The computation shared under a key: runs on the pool, and its answer is kept in the cache
  // before any waiter resumes (so a request after it finds the cache, not the map). Errors are
  // not kept. Runs on the first loop.
  asio::awaitable<Answer> compute_and_keep(std::shared_ptr<const web::WalkKey> key,
                                           std::shared_ptr<const PoolWork> work) {
    Answer answer = co_await on_pool(work);
    if (answer) cache.insert(*key, *answer);
    co_return answer;
  }

  // One computing request, on the first loop: get or start, await, clean up.
  asio::awaitable<Answer> shared(std::shared_ptr<const web::WalkKey> key, std::shared_ptr<const PoolWork> work) {
    bool started = false;
    auto handle = dedup.get_or_start(*key, [this, &started, &key, &work] {
      started = true;
      return compute_and_keep(key, work);
    });
    ++(started ? counters.computations_started : counters.joined);
    Answer answer = failure_answer(500, "computation abandoned");
    try {
      answer = co_await handle.wait();
    } catch (const std::exception& e) {
      answer = failure_answer(500, e.what());
    }
    dedup.cleanup_resolved(*key);
    co_return answer;
  }

  // A metrics answer: made afresh, never tagged or kept.
  Answer metrics_answer(bool prometheus) const {
    auto r = std::make_shared<StoredResponse>();
    if (prometheus) {
      r->body = prometheus_text(snapshot(), log);
      r->content_type = "text/plain; version=0.0.4; charset=utf-8";
    } else {
      r->body = metrics_json(snapshot());
      r->content_type = "application/json";
    }
    return r;
  }

  asio::awaitable<Answer> answer(const std::string_view target) {
    ApiRoute route = route_request(target, world, options.static_root, &surfaces);
    if (auto* immediate = std::get_if<ApiOutcome>(&route)) {
      if (!*immediate) co_return std::unexpected(std::move(immediate->error()));
      co_return make_stored_response(std::move(**immediate), std::chrono::seconds(0));
    }
    if (const auto* metrics = std::get_if<MetricsRequest>(&route)) co_return metrics_answer(metrics->prometheus);
    auto& job = std::get<ApiJob>(route);
    web::WalkKey key{std::move(job.operation), std::move(job.key)};
    if (SharedResponse hit = cache.find(key)) co_return hit;
    auto shared_key = std::make_shared<const web::WalkKey>(std::move(key));
    auto work = std::make_shared<const PoolWork>(PoolWork{std::move(job.work), job.max_age});
    // The de-duplication map lives on the first loop; the answer comes back to this one.
    co_return co_await asio::co_spawn(owner(), shared(shared_key, work), asio::use_awaitable);
  }

  // Writes one answer; false when the connection is gone. Counts the answer.
  asio::awaitable<bool> reply(beast::tcp_stream& stream, std::string& head, const RequestView& rq,
                              const Answer& answer, std::string_view endpoint,
                              std::chrono::steady_clock::time_point started) {
    std::string error_body;
    if (!answer) {
      counters.errors.fetch_add(1);
      error_body = error_json(answer.error().message);
    }
    const auto [body, status] = render_head(head, rq, answer, error_body);
    if (status == 304) counters.not_modified.fetch_add(1);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body.data(), body.size())};
    stream.expires_after(write_timeout);
    auto [ec, written] = co_await asio::async_write(stream, buffers, use_tuple);
    counters.bytes_sent.fetch_add(written);
    log.record(endpoint, status, std::chrono::steady_clock::now() - started);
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
    {
      // Each answer goes out in one write: send it at once rather than wait for the previous ACK.
      boost::system::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
    }
    // Bounded: a request is at most its header and body limits.
    beast::flat_buffer buffer(options.header_limit + options.body_limit + 64 * 1024);
    std::string head;  // the answer's header block, reused
    head.reserve(512);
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
        const Answer failure = failure_answer(status, message);
        const RequestView rq;
        const bool written = co_await reply(stream, head, rq, failure, "other", std::chrono::steady_clock::now());
        if (written) co_await linger(stream);
        break;
      }
      const auto started = std::chrono::steady_clock::now();
      counters.requests.fetch_add(1);
      const auto& req = parser.get();
      const std::string_view target(req.target().data(), req.target().size());
      const auto field = [&req](http::field f) {
        const auto value = req[f];
        return std::string_view(value.data(), value.size());
      };
      const RequestView rq{.version = req.version(),
                           .head = req.method() == http::verb::head,
                           .keep_alive = req.keep_alive(),
                           .gzip = accepts_gzip(field(http::field::accept_encoding)),
                           .if_none_match = field(http::field::if_none_match)};
      // (No co_await inside a conditional expression: GCC 12 mishandles its temporaries.)
      Answer answered = failure_answer(405, "only GET and HEAD are served");
      if (req.method() == http::verb::get || req.method() == http::verb::head) {
        answered = co_await answer(target);
      }
      const bool written = co_await reply(stream, head, rq, answered, endpoint_label(target), started);
      if (!written || !rq.keep_alive) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Evicted answers and the working memory of computations are freed into the allocator's
  // per-thread arenas, which keep the pages; four times a second while computations run, hand
  // the free pages back, so that resident memory follows what the cache holds. (Answers from
  // the cache allocate nothing large: no trimming while only they are served.)
  asio::awaitable<void> return_freed_memory() {
    asio::steady_timer tick(owner());
    std::uint64_t computations = 0;
    for (;;) {
      tick.expires_after(std::chrono::milliseconds(250));
      if (auto [ec] = co_await tick.async_wait(use_tuple); ec) co_return;
      const std::uint64_t now = counters.computations_started.load();
      if (now != computations) ::malloc_trim(0);
      computations = now;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      asio::io_context& loop = *loops[next_loop];
      auto [ec, socket] = co_await acceptor->async_accept(loop, use_tuple);
      if (!acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors or similar: pause briefly rather than spin.
        asio::steady_timer pause(owner(), std::chrono::milliseconds(50));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      next_loop = (next_loop + 1) % loops.size();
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
  tcp::acceptor acceptor(s.owner());
  if (acceptor.open(endpoint.protocol(), ec); !ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on {}:{}: {}", s.options.host, s.options.port, ec.message()));
  const std::uint16_t port = acceptor.local_endpoint().port();
  s.acceptor.emplace(std::move(acceptor));
  asio::co_spawn(s.owner(), s.accept_loop(), asio::detached);
  asio::co_spawn(s.owner(), s.return_freed_memory(), asio::detached);
  return port;
}

void Server::start() {
  Impl& s = *impl_;
  s.loop_threads.emplace_back([&s] { s.owner().run(); });
  s.start_other_loops();
}

void Server::run_until_signal() {
  Impl& s = *impl_;
  asio::signal_set signals(s.owner(), SIGINT, SIGTERM);
  signals.async_wait([&s](const boost::system::error_code& ec, int) {
    if (ec) return;
    boost::system::error_code ignored;
    if (s.acceptor) s.acceptor->close(ignored);
    s.stop_loops();
  });
  s.start_other_loops();
  s.owner().run();
}

void Server::stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  asio::post(s.owner(), [&s] {
    boost::system::error_code ignored;
    if (s.acceptor) s.acceptor->close(ignored);
  });
  s.stop_loops();
  for (auto& t : s.loop_threads) {
    if (t.joinable()) t.join();
  }
  // Running computations finish; their completions queue on the stopped loops and are destroyed
  // with them.
  s.pool.join();
}

ServerMetrics Server::metrics() const { return impl_->snapshot(); }

}  // namespace vantrel::app
