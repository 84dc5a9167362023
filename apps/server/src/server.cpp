// The only translation unit of the server that includes Asio and Beast (they compile slowly).
#include "vantrel/app/server.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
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
#include <boost/beast/core/string.hpp>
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
  std::atomic<std::uint64_t> computations_skipped{0};
  std::atomic<std::uint64_t> clients_gone{0};
  std::atomic<std::uint64_t> connections_refused{0};
  std::atomic<std::uint64_t> connections_dropped{0};
};

// A request's answer: a stored response (shared, never copied) or a failure.
using Answer = std::expected<SharedResponse, ApiFailure>;

Answer failure_answer(unsigned status, std::string message) {
  return std::unexpected(ApiFailure{status, std::move(message)});
}

// The answer of a computation dropped before it started because nobody waited for it any more.
// Never sent as such: a request still waiting when it comes starts the computation again.
constexpr unsigned skipped_status = 499;

// How many requests wait for one computation, counted through their tickets; read by the worker
// about to start the computation: none left, and it is skipped.
struct Interest {
  std::atomic<unsigned> waiters{0};
};

// One request's hold on the computation it waits for: attached on the first loop, given up by
// the request's own loop when its client leaves (at once, so that a worker about to start the
// computation sees it).
class Ticket {
 public:
  // Counts the request as a waiter of `interest` (and no longer of the one before), unless its
  // client has left.
  void attach(std::shared_ptr<Interest> interest) {
    const std::lock_guard lock(mutex_);
    if (left_) return;
    if (interest_) interest_->waiters.fetch_sub(1);
    interest_ = std::move(interest);
    if (interest_) interest_->waiters.fetch_add(1);
  }
  void leave() {
    const std::lock_guard lock(mutex_);
    if (left_) return;
    left_ = true;
    if (interest_) interest_->waiters.fetch_sub(1);
  }
  [[nodiscard]] bool left() const {
    const std::lock_guard lock(mutex_);
    return left_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Interest> interest_;  // the computation's, once the request has reached the map
  bool left_ = false;                   // the client has gone
};

// What the worker pool runs for a job: the computation, then the stored form of its answer.
struct PoolWork {
  std::function<ApiOutcome()> compute;
  std::chrono::seconds max_age{0};
  // The waiters' count, shared by every request for the same computation once it is started.
  std::shared_ptr<Interest> interest = std::make_shared<Interest>();
};

// A client connection as the connection caps see it. Created on the accepting loop; the stream
// pointer is set and cleared on the connection's own loop, the rest is guarded by the registry.
struct Connection {
  Connection(asio::io_context::executor_type e, asio::ip::address a) : executor(std::move(e)), address(std::move(a)) {}
  asio::io_context::executor_type executor;
  asio::ip::address address;
  beast::tcp_stream* stream = nullptr;  // while its session runs
  bool waiting = true;                  // no request in progress: idle, or its header incomplete
  bool dropped = false;                 // closed to make room (no longer counted)
  std::chrono::steady_clock::time_point waiting_since;
  std::list<std::shared_ptr<Connection>>::iterator position;
};

// The open connections, their count per client address, and the choice of one to drop when a
// new one would pass a cap.
class ConnectionRegistry {
 public:
  struct Admission {
    std::shared_ptr<Connection> admitted;  // null: refused
    std::shared_ptr<Connection> dropped;   // to be closed on its loop
  };

  ConnectionRegistry(std::size_t total, std::size_t per_client) : total_(total), per_client_(per_client) {}

  // A new connection from `address`: admitted when under both caps; otherwise it takes the place
  // of the longest-waiting connection (of the same address when that address is at its cap), or
  // is refused when there is none.
  Admission admit(asio::io_context::executor_type executor, const asio::ip::address& address) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    Admission result;
    const bool client_full = per_client_ != 0 && count_of(address) >= per_client_;
    if (client_full || open_.size() >= total_) {
      std::shared_ptr<Connection> oldest;
      for (const auto& c : open_) {
        if (!c->waiting || (client_full && c->address != address)) continue;
        if (!oldest || c->waiting_since < oldest->waiting_since) oldest = c;
      }
      if (!oldest) return result;
      forget(*oldest);
      oldest->dropped = true;
      result.dropped = std::move(oldest);
    }
    auto c = std::make_shared<Connection>(std::move(executor), address);
    c->waiting_since = now;
    open_.push_front(c);
    c->position = open_.begin();
    ++by_address_[address];
    result.admitted = std::move(c);
    return result;
  }

  // The connection has a request in progress (false) or waits for one (true).
  void set_waiting(Connection& c, bool waiting) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    c.waiting = waiting;
    if (waiting) c.waiting_since = now;
  }

  void remove(Connection& c) {
    const std::lock_guard lock(mutex_);
    if (!c.dropped) forget(c);
    c.dropped = true;
  }

  [[nodiscard]] std::size_t total() const { return total_; }

  [[nodiscard]] std::size_t open() const {
    const std::lock_guard lock(mutex_);
    return open_.size();
  }

 private:
  std::size_t count_of(const asio::ip::address& address) const {
    const auto it = by_address_.find(address);
    return it == by_address_.end() ? 0 : it->second;
  }
  void forget(Connection& c) {
    open_.erase(c.position);
    if (const auto it = by_address_.find(c.address); it != by_address_.end() && --it->second == 0) {
      by_address_.erase(it);
    }
  }

  mutable std::mutex mutex_;
  std::size_t total_;
  std::size_t per_client_;
  std::list<std::shared_ptr<Connection>> open_;
  std::unordered_map<asio::ip::address, std::size_t> by_address_;
};

// The total cap kept below the file limit, with room for the listening socket, the files the
// computations open and the loops' own descriptors.
std::size_t usable_connections(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  constexpr rlim_t reserve = 64;
  const rlim_t room = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
  return std::max<std::size_t>(1, std::min<std::size_t>(wanted, room));
}

// Answers a connection over the caps without reading it, and closes it. The socket is new, so
// the short answer fits its send buffer at once.
template <class Socket>
void refuse(Socket& socket) {
  static constexpr std::string_view body = R"({"error":"too many connections; try again"})";
  static const std::string answer = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
      "Retry-After: 1\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(answer), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// Transfer codings other than a single "chunked" are not understood: their body's length is
// unknown, so such a request is refused rather than read as if it had none.
bool unsupported_transfer_coding(const http::request<http::string_body>& req) {
  const auto [first, last] = req.equal_range(http::field::transfer_encoding);
  if (first == last) return false;
  if (std::next(first) != last) return true;
  std::string_view v(first->value().data(), first->value().size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return !beast::iequals(v, "chunked");
}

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
        connections(usable_connections(std::max(1u, options.max_connections)), options.max_connections_per_client),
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
  ConnectionRegistry connections;
  // Touched only by the first event loop, which runs every shared computation.
  web::WalkDedupMap<SharedResponse, ApiFailure> dedup;
  // The waiters' count of each computation in the map that has not finished; first loop only.
  std::unordered_map<web::WalkKey, std::shared_ptr<Interest>, web::WalkKeyHash> interests;
  std::atomic<unsigned> running{0};  // computations running on the pool
  std::atomic<bool> stopping{false};
  // The event loops, each serving its share of the connections; the first also accepts them and
  // owns the de-duplication map. Declared after the map: destroyed first, together with the
  // suspended request coroutines they still hold (which refer to it).
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle_guards;
  // Declared after the loops: destroyed before them, together with the computations it never
  // started (stopped with work queued), whose coroutines keep the first loop's executor.
  asio::thread_pool pool;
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
            .bytes_sent = counters.bytes_sent.load(),
            .computations_skipped = counters.computations_skipped.load(),
            .clients_gone = counters.clients_gone.load(),
            .connections_open = connections.open(),
            .connections_refused = counters.connections_refused.load(),
            .connections_dropped = counters.connections_dropped.load()};
  }

  // Runs a job's computation and stores its answer (hash, gzip), on a worker; skipped when no
  // request waits for it any more or the server is stopping. (No lambda captures and no
  // by-value parameters other than a shared pointer in these coroutines: GCC 12 destroys such
  // copies twice.)
  asio::awaitable<Answer> invoke(std::shared_ptr<const PoolWork> work) {
    // Counted as running before the stop flag is read: a stop that finds none running can
    // rely on none starting.
    running.fetch_add(1);
    struct Done {
      std::atomic<unsigned>& running;
      ~Done() { running.fetch_sub(1); }
    } done{running};
    if (work->interest->waiters.load() == 0 || stopping.load()) {
      counters.computations_skipped.fetch_add(1);
      co_return failure_answer(skipped_status, "nobody waits for this answer any more");
    }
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
    if (const auto it = interests.find(*key); it != interests.end() && it->second == work->interest) {
      interests.erase(it);
    }
    if (answer) cache.insert(*key, *answer);
    co_return answer;
  }

  // One computing request, on the first loop: get or start, await, clean up. A computation
  // skipped because everyone had left while this request was on its way is started again.
  asio::awaitable<Answer> shared(std::shared_ptr<const web::WalkKey> key, std::shared_ptr<const PoolWork> work,
                                 std::shared_ptr<Ticket> ticket) {
    Answer answer = failure_answer(500, "computation abandoned");
    for (int attempt = 0; attempt < 3; ++attempt) {
      bool started = false;
      auto handle = dedup.get_or_start(*key, [this, &started, &key, &work] {
        started = true;
        return compute_and_keep(key, work);
      });
      if (started) {
        counters.computations_started.fetch_add(1);
        interests[*key] = work->interest;
      } else if (attempt == 0) {
        counters.joined.fetch_add(1);
      }
      const auto interest = interests.find(*key);
      ticket->attach(interest != interests.end() ? interest->second : nullptr);
      try {
        answer = co_await handle.wait();
      } catch (const std::exception& e) {
        answer = failure_answer(500, e.what());
      }
      dedup.cleanup_resolved(*key);
      if (answer || answer.error().status != skipped_status || ticket->left() || stopping.load()) break;
    }
    if (!answer && answer.error().status == skipped_status) {
      answer = failure_answer(503, "the server is stopping or busy; try again");
    }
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

  // A computation's answer on its way back to a request's loop, or the news that the client
  // has gone; either wakes the request.
  struct Pending {
    explicit Pending(const asio::any_io_executor& e) : wake(e, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::optional<Answer> answer;
    bool gone = false;
  };

  // What a look at a connection's unread bytes says about its client.
  enum class Peer { present, waiting, gone };
  static Peer look(tcp::socket& socket) {
    char byte = 0;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Peer::present;  // a next request already sent (pipelined)
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Peer::waiting;
    return Peer::gone;  // end of stream or reset
  }

  // Watches a connection whose request waits for a computation: the client closing it marks the
  // request gone. A next request already sent ends the watch: the client is there.
  static void watch_hangup(tcp::socket& socket, std::shared_ptr<Pending> pending) {
    socket.async_wait(tcp::socket::wait_read, [&socket, pending](const boost::system::error_code& ec) {
      if (ec || pending->answer) return;  // cancelled, or the answer came first
      switch (look(socket)) {
        case Peer::present:
          return;
        case Peer::waiting:
          watch_hangup(socket, pending);
          return;
        case Peer::gone:
          pending->gone = true;
          pending->wake.cancel();
          return;
      }
    });
  }

  // The answer of a computing job, shared through the first loop's map; nullopt when the client
  // left first (then the computation is skipped if nobody else waits for it before it starts).
  asio::awaitable<std::optional<Answer>> computed(beast::tcp_stream& stream, std::shared_ptr<const web::WalkKey> key,
                                                  std::shared_ptr<const PoolWork> work) {
    if (look(stream.socket()) == Peer::gone) {  // hung up right after asking: nothing to start
      counters.clients_gone.fetch_add(1);
      co_return std::nullopt;
    }
    auto ticket = std::make_shared<Ticket>();
    auto pending = std::make_shared<Pending>(stream.get_executor());
    asio::co_spawn(owner(), shared(key, work, ticket), [pending](const std::exception_ptr& e, Answer a) {
      Answer result = e ? failure_answer(500, "computation failed") : std::move(a);
      asio::post(pending->wake.get_executor(), [pending, result = std::move(result)]() mutable {
        pending->answer = std::move(result);
        pending->wake.cancel();
      });
    });
    watch_hangup(stream.socket(), pending);
    while (!pending->answer && !pending->gone) (void)co_await pending->wake.async_wait(use_tuple);
    if (pending->answer) {
      boost::system::error_code ignored;
      stream.socket().cancel(ignored);  // ends the watch
      co_return std::move(*pending->answer);
    }
    counters.clients_gone.fetch_add(1);
    ticket->leave();
    co_return std::nullopt;
  }

  // The answer to a GET or HEAD; nullopt when the client left while it was computed.
  asio::awaitable<std::optional<Answer>> answer(beast::tcp_stream& stream, const std::string_view target) {
    ApiRoute route = route_request(target, world, options.static_root, &surfaces);
    if (auto* immediate = std::get_if<ApiOutcome>(&route)) {
      if (!*immediate) co_return Answer(std::unexpected(std::move(immediate->error())));
      co_return make_stored_response(std::move(**immediate), std::chrono::seconds(0));
    }
    if (const auto* metrics = std::get_if<MetricsRequest>(&route)) co_return metrics_answer(metrics->prometheus);
    auto& job = std::get<ApiJob>(route);
    web::WalkKey key{std::move(job.operation), std::move(job.key)};
    if (SharedResponse hit = cache.find(key)) co_return Answer(std::move(hit));
    auto shared_key = std::make_shared<const web::WalkKey>(std::move(key));
    auto work = std::make_shared<const PoolWork>(PoolWork{std::move(job.work), job.max_age});
    co_return co_await computed(stream, shared_key, work);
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

  // Reads a request's header into the parser, by `deadline`. Every byte read counts against
  // the header limit, whatever the fields hold (the parser alone bounds only what one call
  // sees). Bytes after the header stay in the buffer.
  asio::awaitable<boost::system::error_code> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                         http::request_parser<http::string_body>& parser,
                                                         std::chrono::steady_clock::time_point deadline) {
    std::size_t taken = 0;  // header bytes the parser has consumed
    for (;;) {
      if (buffer.size() != 0) {
        boost::system::error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        taken += used;
        if (parser.is_header_done()) co_return boost::system::error_code{};
        if (ec && ec != http::error::need_more) co_return ec;
      }
      if (taken + buffer.size() >= options.header_limit) co_return http::error::header_limit;
      stream.expires_at(deadline);
      const std::size_t room = options.header_limit - taken - buffer.size();
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), use_tuple);
      buffer.commit(n);
      if (ec == asio::error::eof && parser.got_some()) co_return http::error::partial_message;
      if (ec) co_return ec;
    }
  }

  // Reads the next request whole: waits up to the idle time for its first byte (a new
  // connection: up to the header time), then reads header and body within the header time.
  asio::awaitable<boost::system::error_code> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                          http::request_parser<http::string_body>& parser, bool first) {
    auto deadline = std::chrono::steady_clock::now() + options.header_timeout;
    if (buffer.size() == 0) {
      if (first) {
        stream.expires_at(deadline);
      } else {
        stream.expires_after(options.idle_timeout);
      }
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(options.header_limit), use_tuple);
      buffer.commit(n);
      if (ec == asio::error::eof) co_return http::error::end_of_stream;
      if (ec) co_return ec;
      if (!first) deadline = std::chrono::steady_clock::now() + options.header_timeout;
    }
    if (auto ec = co_await read_header(stream, buffer, parser, deadline); ec) co_return ec;
    if (parser.is_done() || unsupported_transfer_coding(parser.get())) co_return boost::system::error_code{};
    stream.expires_at(deadline);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    co_return ec;
  }

  asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<Connection> connection) {
    beast::tcp_stream stream(std::move(socket));
    connection->stream = &stream;
    // However the session ends (or is destroyed with its loop), its place is given back.
    struct Leave {
      ConnectionRegistry& registry;
      Connection& connection;
      ~Leave() {
        connection.stream = nullptr;
        registry.remove(connection);
      }
    } leave_registry{connections, *connection};
    {
      // Each answer goes out in one write: send it at once rather than wait for the previous ACK.
      boost::system::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
    }
    // Bounded: a request is at most its header and body limits.
    beast::flat_buffer buffer(options.header_limit + options.body_limit + 64 * 1024);
    std::string head;  // the answer's header block, reused
    head.reserve(512);
    for (bool first = true;; first = false) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
      parser.body_limit(options.body_limit);
      const boost::system::error_code ec = co_await read_request(stream, buffer, parser, first);
      connections.set_waiting(*connection, false);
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
      if (unsupported_transfer_coding(req)) {
        // The body's end is unknown: answer and close without reading it as a next request.
        const Answer failure = failure_answer(501, "only the chunked transfer coding is understood");
        const bool written = co_await reply(stream, head, RequestView{}, failure, "other", started);
        if (written) co_await linger(stream);
        break;
      }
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
      std::optional<Answer> answered = failure_answer(405, "only GET and HEAD are served");
      if (req.method() == http::verb::get || req.method() == http::verb::head) {
        answered = co_await answer(stream, target);
      }
      if (!answered) break;  // the client has gone
      const bool written = co_await reply(stream, head, rq, *answered, endpoint_label(target), started);
      if (!written || !rq.keep_alive) break;
      connections.set_waiting(*connection, true);
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Evicted answers, the working memory of computations and that of closed connections are
  // freed into the allocator's per-thread arenas, which keep the pages; four times a second
  // while computations run or after many connections have closed, hand the free pages back, so
  // that resident memory follows what the cache holds. (Answers from the cache allocate nothing
  // large: no trimming while only they are served.)
  asio::awaitable<void> return_freed_memory() {
    asio::steady_timer tick(owner());
    std::uint64_t computations = 0;
    std::size_t open = 0;
    for (;;) {
      tick.expires_after(std::chrono::milliseconds(250));
      if (auto [ec] = co_await tick.async_wait(use_tuple); ec) co_return;
      const std::uint64_t now = counters.computations_started.load();
      const std::size_t open_now = connections.open();
      if (now != computations || open_now + 16 < open) ::malloc_trim(0);
      computations = now;
      open = open_now;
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
      boost::system::error_code peer_ec;
      const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
      if (peer_ec) continue;  // already gone
      ConnectionRegistry::Admission admission = connections.admit(loop.get_executor(), peer.address());
      if (admission.dropped) {
        counters.connections_dropped.fetch_add(1);
        asio::post(admission.dropped->executor, [dropped = admission.dropped] {
          if (dropped->stream != nullptr) dropped->stream->close();
        });
      }
      if (!admission.admitted) {
        counters.connections_refused.fetch_add(1);
        refuse(socket);
        continue;
      }
      next_loop = (next_loop + 1) % loops.size();
      asio::co_spawn(loop, session(std::move(socket), std::move(admission.admitted)), asio::detached);
    }
  }

  // Stops accepting, serving and starting computations; once.
  void shut() {
    if (stopped) return;
    stopped = true;
    stopping.store(true);
    asio::post(owner(), [this] {
      boost::system::error_code ignored;
      if (acceptor) acceptor->close(ignored);
    });
    stop_loops();
    for (auto& t : loop_threads) {
      if (t.joinable()) t.join();
    }
    // Computations not yet started are dropped; running ones finish, and their completions
    // queue on the stopped loops and are destroyed with them.
    pool.stop();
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

bool Server::stop(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  s.shut();
  const auto until = std::chrono::steady_clock::now() + grace;
  while (s.running.load() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (s.running.load() != 0) return false;
  s.pool.join();
  return true;
}

void Server::stop() {
  Impl& s = *impl_;
  s.shut();
  s.pool.join();
}

std::size_t Server::max_connections() const { return impl_->connections.total(); }

ServerMetrics Server::metrics() const { return impl_->snapshot(); }

}  // namespace vantrel::app
