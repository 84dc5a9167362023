// The server as a whole: its event loops and worker pool, accepting connections within the caps,
// handing freed memory back, its metrics, and starting and stopping. Sessions (http_session.hpp),
// shared computations (answers.hpp) and the connection caps (connection_registry.hpp) are apart.
#include "vantrel/app/server.hpp"

#include <malloc.h>

#include <array>
#include <atomic>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "answers.hpp"
#include "http_session.hpp"
#include "worker_pool.hpp"

namespace vantrel::app {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A client address as the caps count it: its 16 bytes (an IPv4 address as IPv6-mapped).
std::string address_key(const asio::ip::address& a) {
  const auto bytes = a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes()
                               : a.to_v6().to_bytes();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, World w)
      : options(std::move(o)),
        world(std::move(w)),
        connections(usable_connections(std::max(1u, options.max_connections)), options.max_connections_per_client,
                    write_stall),
        pool(std::max(1u, options.workers)) {
    for (unsigned i = 0; i < std::max(1u, options.io_threads); ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      idle_guards.push_back(asio::make_work_guard(*loops.back()));  // a loop without connections waits
    }
    answers = std::make_unique<Answers>(owner(), pool, options.cache_bytes, options.memory_bytes, counters);
    services = std::make_unique<SessionServices>(SessionServices{
        options, world, connections, counters, log, *answers, [this](bool prometheus) { return metrics_answer(prometheus); }});
  }

  ServerOptions options;
  World world;
  MetricCounters counters;
  RequestLog log;
  ConnectionRegistry connections;
  // Shared computations and kept answers. Declared before the loops and the pool: destroyed after
  // them, together with the suspended request coroutines they still hold (which refer to its
  // de-duplication maps). Made once the loops and the pool are there.
  std::unique_ptr<Answers> answers;
  std::unique_ptr<SessionServices> services;
  // The event loops, each serving its share of the connections; the first also accepts them and
  // runs every shared computation.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle_guards;
  // Declared after the loops: destroyed before them (its threads joined), together with the
  // computations it never started (stopped with work queued), which hold the loops' timers.
  WorkerPool pool;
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
    ServerMetrics m;
    for (std::size_t i = 0; i < metric_count; ++i) m[static_cast<Metric>(i)] = counters.get(static_cast<Metric>(i));
    const Answers::Stats s = answers->stats();
    m[Metric::CacheHits] = s.answers.hits;
    m[Metric::CacheMisses] = s.answers.misses;
    m[Metric::CacheEvictions] = s.answers.evictions;
    m[Metric::CacheBytes] = s.answers.bytes;
    m[Metric::CacheEntries] = s.answers.entries;
    m[Metric::CacheCapacityBytes] = s.answers.capacity;
    m[Metric::SurfaceComputations] = s.prepared_computations;
    m[Metric::AnswersHeldBytes] = s.held_bytes;
    m[Metric::ConnectionsOpen] = connections.open();
    return m;
  }

  // A metrics answer: made afresh, never tagged or kept.
  ServedAnswer metrics_answer(bool prometheus) const {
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

  // Evicted answers, the working memory of computations and that of closed connections are
  // freed into the allocator's arenas, which keep the pages for the next use. Four times a second
  // the free memory is handed back when there is more of it than a burst of work reuses
  // (freed_memory_kept), or, once no computation runs, more than idle_freed_memory_kept: resident
  // memory follows what the server holds.
  asio::awaitable<void> return_freed_memory() {
    asio::steady_timer tick(owner());
    for (;;) {
      tick.expires_after(std::chrono::milliseconds(250));
      if (auto [ec] = co_await tick.async_wait(use_tuple); ec) co_return;
      const std::size_t free_bytes = ::mallinfo2().fordblks;
      const std::size_t keep = answers->running() == 0 ? idle_freed_memory_kept : freed_memory_kept;
      if (free_bytes > keep) ::malloc_trim(0);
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
      auto slot = std::make_shared<SessionSlot>();
      auto close = [executor = loop.get_executor(), slot] {
        asio::post(executor, [slot] {
          if (slot->stream != nullptr) slot->stream->close();
        });
      };
      ConnectionRegistry::Admission admission = connections.admit(address_key(peer.address()), std::move(close));
      if (admission.dropped) {
        counters.add(Metric::ConnectionsDropped);
        admission.dropped->close();
      }
      if (!admission.admitted) {
        counters.add(Metric::ConnectionsRefused);
        tcp::socket refused(std::move(socket));
        refuse(refused);
        continue;
      }
      next_loop = (next_loop + 1) % loops.size();
      asio::co_spawn(loop, serve_session(std::move(socket), std::move(admission.admitted), std::move(slot), *services),
                     asio::detached);
    }
  }

  // Stops accepting, serving and starting computations; once.
  void shut() {
    if (stopped) return;
    stopped = true;
    answers->stop();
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
  while (s.answers->running() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (s.answers->running() != 0) return false;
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
