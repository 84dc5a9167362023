#include "answers.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vantrel/app/limits.hpp"

namespace vantrel::app {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The answer of a computation dropped before it started because nobody waited for it any more.
// Never sent as such: a request still waiting when it comes starts the computation again.
constexpr unsigned skipped_status = 499;

ApiFailure failure(unsigned status, std::string message) { return ApiFailure{status, std::move(message)}; }

std::size_t weigh_response(const SharedResponse& r) noexcept { return r->footprint(); }

// What a staged job's outputs share, or the operation's failure (kept all the same: the records
// do not change).
std::size_t weigh_prepared(const std::shared_ptr<const PreparedResult>& r) noexcept {
  constexpr std::size_t bookkeeping = 256;  // result, shared-pointer blocks, list and map nodes
  return (*r ? (**r)->bytes() : r->error().text.capacity()) + sizeof(PreparedResult) + bookkeeping;
}

// What a look at a connection's unread bytes says about its client.
enum class Peer { present, waiting, gone };
Peer look(tcp::socket& socket) {
  char byte = 0;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Peer::present;  // a next request already sent (pipelined)
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Peer::waiting;
  return Peer::gone;  // end of stream or reset
}

}  // namespace

// How many requests wait for one computation, counted through their tickets; read by the worker
// about to start the computation: none left, and it is skipped.
struct Answers::Interest {
  std::atomic<unsigned> waiters{0};
};

// One request's hold on the computation it waits for: attached on the owner loop, given up by the
// request's own loop when its client leaves (at once, so that a worker about to start the
// computation sees it).
class Answers::Ticket {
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

// A computation's answer on its way back to a request's loop, or the news that the client has
// gone; either wakes the request.
struct Answers::Pending {
  explicit Pending(const asio::any_io_executor& e) : wake(e, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  std::optional<ServedAnswer> answer;
  bool gone = false;
};

namespace {

// Watches a connection whose request waits for a computation: the client closing it marks the
// request gone. A next request already sent ends the watch: the client is there.
template <class PendingPtr>
void watch_hangup(tcp::socket& socket, PendingPtr pending) {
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

}  // namespace

Answers::Answers(asio::io_context& owner, asio::thread_pool& pool, std::size_t cache_bytes, MetricCounters& counters)
    : owner_(owner),
      pool_(pool),
      counters_(counters),
      answers_(cache_bytes - cache_bytes / 4, weigh_response),
      prepared_(cache_bytes / 4, weigh_prepared) {}

Answers::Stats Answers::stats() const noexcept { return {answers_.stats(), prepared_.stats().computations}; }

// Runs work on a worker; skipped when a request waits for it no longer or the server is stopping.
// (No lambda captures and no by-value parameters other than a shared pointer in these coroutines:
// GCC 12 destroys such copies twice.)
template <class T>
asio::awaitable<std::expected<T, ApiFailure>> Answers::invoke(std::shared_ptr<Interest> interest,
                                                              std::shared_ptr<const PoolWork<T>> work) {
  // Counted as running before the stop flag is read: a stop that finds none running can rely on
  // none starting.
  running_.fetch_add(1);
  struct Done {
    std::atomic<unsigned>& running;
    ~Done() { running.fetch_sub(1); }
  } done{running_};
  if ((interest && interest->waiters.load() == 0) || stopping_.load()) {
    counters_.add(Metric::ComputationsSkipped);
    co_return std::unexpected(failure(skipped_status, "nobody waits for this answer any more"));
  }
  co_return (*work)();
}

// Runs work on the pool and resumes on the calling loop with its outcome; an exception (out of
// memory) becomes a 500.
template <class T>
asio::awaitable<std::expected<T, ApiFailure>> Answers::on_pool(std::shared_ptr<Interest> interest,
                                                               std::shared_ptr<const PoolWork<T>> work) {
  try {
    co_return co_await asio::co_spawn(pool_, invoke<T>(interest, work), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(failure(500, e.what()));
  }
}

// What a staged job's outputs share: kept, being prepared for another request (awaited on the
// owner loop), or prepared now on the pool. Owner loop.
asio::awaitable<std::expected<Answers::PreparedValue, ApiFailure>> Answers::prepared_of(
    std::shared_ptr<const web::WalkKey> answer_key, std::shared_ptr<const ApiJob> job,
    std::shared_ptr<Interest> interest) {
  // Under the same numbers as the answer's key: the output does not change what is shared.
  auto key = std::make_shared<const web::WalkKey>(web::WalkKey{job->prepared_operation, answer_key->dids});
  if (PreparedValue kept = prepared_.peek(*key)) co_return kept;
  auto work = std::make_shared<const PoolWork<PreparedValue>>(
      [job]() -> std::expected<PreparedValue, ApiFailure> { return std::make_shared<const PreparedResult>(job->prepare()); });
  auto compute = std::make_shared<const SharedStore<PreparedValue, ApiFailure>::Computation>(
      [this, interest, work] { return on_pool<PreparedValue>(interest, work); });
  bool started = false;
  auto handle = prepared_.join(key, compute, started);
  std::expected<PreparedValue, ApiFailure> outcome = std::unexpected(failure(500, "computation abandoned"));
  try {
    outcome = co_await handle.wait();
  } catch (const std::exception& e) {
    outcome = std::unexpected(failure(500, e.what()));
  }
  prepared_.done(*key);
  co_return outcome;
}

// The computation shared under an answer's key, on the owner loop: the answer, stored (hashed,
// compressed) on the pool. Its interest stops counting once it has finished.
asio::awaitable<ServedAnswer> Answers::compute_answer(std::shared_ptr<const web::WalkKey> key,
                                                      std::shared_ptr<const ApiJob> job,
                                                      std::shared_ptr<Interest> interest) {
  ServedAnswer answer = std::unexpected(failure(500, "computation abandoned"));
  const auto stored = [job](ApiOutcome outcome) -> ServedAnswer {
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return make_stored_response(std::move(*outcome), job->max_age);
  };
  if (!job->staged()) {
    auto work = std::make_shared<const PoolWork<SharedResponse>>([job, stored] { return stored(job->work()); });
    answer = co_await on_pool<SharedResponse>(interest, work);
  } else {
    auto prepared = co_await prepared_of(key, job, interest);
    if (!prepared) {
      answer = std::unexpected(std::move(prepared).error());
    } else if (!**prepared) {
      answer = std::unexpected(failure_of((*prepared)->error()));
    } else {
      // The output is rendered for whoever waits: its preparation is done already.
      auto work = std::make_shared<const PoolWork<SharedResponse>>(
          [job, stored, p = *prepared] { return stored(job->render(***p)); });
      answer = co_await on_pool<SharedResponse>(nullptr, work);
    }
  }
  if (const auto it = interests_.find(*key); it != interests_.end() && it->second == interest) interests_.erase(it);
  co_return answer;
}

// One computing request, on the owner loop: get or start, await, clean up. A computation skipped
// because everyone had left while this request was on its way is started again.
asio::awaitable<ServedAnswer> Answers::shared(std::shared_ptr<const web::WalkKey> key,
                                              std::shared_ptr<const ApiJob> job, std::shared_ptr<Ticket> ticket) {
  ServedAnswer answer = std::unexpected(failure(500, "computation abandoned"));
  for (int attempt = 0; attempt < skipped_computation_attempts; ++attempt) {
    // Finished while this request was on its way to the owner loop.
    if (SharedResponse kept = answers_.peek(*key)) co_return kept;
    auto interest = std::make_shared<Interest>();
    auto compute = std::make_shared<const SharedStore<SharedResponse, ApiFailure>::Computation>(
        [this, key, job, interest] { return compute_answer(key, job, interest); });
    bool started = false;
    auto handle = answers_.join(key, compute, started);
    if (started) {
      counters_.add(Metric::ComputationsStarted);
      interests_[*key] = interest;
    } else if (attempt == 0) {
      counters_.add(Metric::Joined);
    }
    const auto found = interests_.find(*key);
    ticket->attach(found != interests_.end() ? found->second : nullptr);
    try {
      answer = co_await handle.wait();
    } catch (const std::exception& e) {
      answer = std::unexpected(failure(500, e.what()));
    }
    answers_.done(*key);
    if (answer || answer.error().status != skipped_status || ticket->left() || stopping_.load()) break;
  }
  if (!answer && answer.error().status == skipped_status) {
    answer = std::unexpected(failure(503, "the server is stopping or busy; try again"));
  }
  co_return answer;
}

asio::awaitable<std::optional<ServedAnswer>> Answers::answer(tcp::socket& socket, ApiJob& routed) {
  web::WalkKey found_key{std::move(routed.operation), std::move(routed.key)};
  if (SharedResponse hit = answers_.find(found_key)) co_return ServedAnswer(std::move(hit));
  auto key = std::make_shared<const web::WalkKey>(std::move(found_key));
  auto job = std::make_shared<const ApiJob>(std::move(routed));
  if (look(socket) == Peer::gone) {  // hung up right after asking: nothing to start
    counters_.add(Metric::ClientsGone);
    co_return std::nullopt;
  }
  auto ticket = std::make_shared<Ticket>();
  auto pending = std::make_shared<Pending>(socket.get_executor());
  asio::co_spawn(owner_, shared(key, job, ticket), [pending](const std::exception_ptr& e, ServedAnswer a) {
    ServedAnswer result = e ? std::unexpected(failure(500, "computation failed")) : std::move(a);
    asio::post(pending->wake.get_executor(), [pending, result = std::move(result)]() mutable {
      pending->answer = std::move(result);
      pending->wake.cancel();
    });
  });
  watch_hangup(socket, pending);
  while (!pending->answer && !pending->gone) (void)co_await pending->wake.async_wait(use_tuple);
  if (pending->answer) {
    boost::system::error_code ignored;
    socket.cancel(ignored);  // ends the watch
    co_return std::move(*pending->answer);
  }
  counters_.add(Metric::ClientsGone);
  ticket->leave();
  co_return std::nullopt;
}

}  // namespace vantrel::app
