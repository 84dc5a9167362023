#include "answers.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vantrel/app/limits.hpp"
#include "vantrel/app/png_cache.hpp"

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

ApiFailure memory_full() { return failure(503, "the server's memory for answers is full; try again"); }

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

Answers::Answers(asio::io_context& owner, WorkerPool& pool, std::size_t cache_bytes, std::size_t memory_bytes,
                 MetricCounters& counters)
    : owner_(owner),
      pool_(pool),
      counters_(counters),
      answers_(0, weigh_response),
      prepared_(0, weigh_prepared),
      cache_bytes_(cache_bytes),
      memory_bytes_(memory_bytes),
      fitted_cache_(std::min(cache_bytes, memory_bytes)) {
  set_cache_shares(fitted_cache_);
}

Answers::Stats Answers::stats() const noexcept {
  return {answers_.stats(), prepared_.stats().computations, held_bytes_.load()};
}

Answers::Hold Answers::hold(const SharedResponse& response) {
  const std::lock_guard lock(held_mutex_);
  if (held_[response.get()]++ == 0) {
    held_bytes_.fetch_add(response->footprint());
    fit_cache_locked();
  }
  return Hold(this, response.get());
}

void Answers::release(const StoredResponse* response) {
  const std::lock_guard lock(held_mutex_);
  const auto it = held_.find(response);
  if (it == held_.end() || --it->second != 0) return;
  held_.erase(it);
  held_bytes_.fetch_sub(response->footprint());  // still alive: the sender holds it until after this
  fit_cache_locked();
}

void Answers::fit_cache_locked() {
  const std::size_t held = held_bytes_.load();
  const std::size_t room = memory_bytes_ > held ? memory_bytes_ - held : 0;
  const std::size_t cache = std::min(cache_bytes_, room);
  if (cache == fitted_cache_) return;
  fitted_cache_ = cache;
  set_cache_shares(cache);
}

// A quarter of the cache keeps what staged outputs share, an eighth encoded images (png_cache),
// the rest answers.
void Answers::set_cache_shares(std::size_t cache) {
  prepared_.set_capacity(cache / 4);
  set_png_cache_capacity(cache / 8);
  answers_.set_capacity(cache - cache / 4 - cache / 8);
}

SharedResponse Answers::unique_body(SharedResponse response) {
  const std::lock_guard lock(bodies_mutex_);
  auto& known = bodies_[response->etag];
  if (SharedResponse same = known.lock();
      same && same->content_type == response->content_type && same->body.size() == response->body.size()) {
    return same;
  }
  known = response;
  // Entries whose answers are gone are swept once the index has doubled since the last sweep.
  if (bodies_.size() > 2 * std::max<std::size_t>(bodies_swept_at_, 512)) {
    std::erase_if(bodies_, [](const auto& entry) { return entry.second.expired(); });
    bodies_swept_at_ = bodies_.size();
  }
  return response;
}

std::optional<ApiFailure> Answers::kept_refusal(const web::WalkKey& key) {
  const std::lock_guard lock(refusals_mutex_);
  const auto it = refusals_.find(key);
  if (it == refusals_.end() || it->second.until < std::chrono::steady_clock::now()) return std::nullopt;
  return it->second.failure;
}

void Answers::keep_refusal(const web::WalkKey& key, const ApiFailure& failure) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(refusals_mutex_);
  // The oldest leave first: past their time, or to stay within the count.
  while (!refusal_order_.empty()) {
    const auto oldest = refusals_.find(refusal_order_.front());
    const bool expired = oldest == refusals_.end() || oldest->second.until < now;
    if (!expired && refusals_.size() < kept_refusals) break;
    if (oldest != refusals_.end()) refusals_.erase(oldest);
    refusal_order_.pop_front();
  }
  if (refusals_.insert_or_assign(key, Refusal{failure, now + refusal_keep_time}).second) refusal_order_.push_back(key);
}

// A computation's outcome on its way from a worker back to the loop that waits for it.
template <class T>
struct Answers::Completion {
  explicit Completion(const asio::any_io_executor& e) : wake(e, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  std::optional<std::expected<T, ApiFailure>> outcome;
};

// Runs work on this worker; skipped when a request waits for it no longer or the server is
// stopping; an exception (out of memory) becomes a 500.
template <class T>
std::expected<T, ApiFailure> Answers::invoke(const Interest* interest, const PoolWork<T>& work) {
  // Counted as running before the stop flag is read: a stop that finds none running can rely on
  // none starting.
  running_.fetch_add(1);
  struct Done {
    std::atomic<unsigned>& running;
    ~Done() { running.fetch_sub(1); }
  } done{running_};
  if ((interest != nullptr && interest->waiters.load() == 0) || stopping_.load()) {
    counters_.add(Metric::ComputationsSkipped);
    return std::unexpected(failure(skipped_status, "nobody waits for this answer any more"));
  }
  if (interest != nullptr && held_bytes_.load() >= memory_bytes_) {
    // The answers being sent filled the memory bound while this one waited for a worker.
    counters_.add(Metric::MemoryRefused);
    return std::unexpected(memory_full());
  }
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(failure(500, e.what()));
  }
}

// Runs work in a lane of the pool and resumes on the calling loop with its outcome, which the
// worker hands to that loop directly (never through the pool's queue).
// (No lambda captures and no by-value parameters other than shared pointers in these coroutines:
// GCC 12 destroys such copies twice.)
template <class T>
asio::awaitable<std::expected<T, ApiFailure>> Answers::on_pool(WorkerPool::Lane lane, std::shared_ptr<Interest> interest,
                                                               std::shared_ptr<const PoolWork<T>> work) {
  auto completion = std::make_shared<Completion<T>>(co_await asio::this_coro::executor);
  pool_.post(lane, [this, completion, interest, work] {
    auto outcome = invoke<T>(interest.get(), *work);
    asio::post(completion->wake.get_executor(), [completion, outcome = std::move(outcome)]() mutable {
      completion->outcome = std::move(outcome);
      completion->wake.cancel();
    });
  });
  while (!completion->outcome) (void)co_await completion->wake.async_wait(use_tuple);
  co_return std::move(*completion->outcome);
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
      [this, interest, work] { return on_pool<PreparedValue>(WorkerPool::Lane::Heavy, interest, work); });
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
  const auto stored = [this, job](ApiOutcome outcome) -> ServedAnswer {
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return unique_body(make_stored_response(std::move(*outcome), job->max_age));
  };
  if (!job->staged()) {
    auto work = std::make_shared<const PoolWork<SharedResponse>>([job, stored] { return stored(job->work()); });
    answer = co_await on_pool<SharedResponse>(job->heavy ? WorkerPool::Lane::Heavy : WorkerPool::Lane::Light, interest,
                                              work);
  } else {
    auto prepared = co_await prepared_of(key, job, interest);
    if (!prepared) {
      answer = std::unexpected(std::move(prepared).error());
    } else if (!**prepared) {
      answer = std::unexpected(failure_of((*prepared)->error()));
    } else {
      // The output is rendered for whoever waits, as light work: its preparation is done already.
      auto work = std::make_shared<const PoolWork<SharedResponse>>(
          [job, stored, p = *prepared] { return stored(job->render(***p)); });
      answer = co_await on_pool<SharedResponse>(WorkerPool::Lane::Light, nullptr, work);
    }
  }
  if (const auto it = interests_.find(*key); it != interests_.end() && it->second == interest) interests_.erase(it);
  // A missing or unusable record stays so: the refusal is kept like an answer, for a while.
  if (!answer && (answer.error().status == 404 || answer.error().status == 422)) keep_refusal(*key, answer.error());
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
  if (auto refused = kept_refusal(found_key)) {
    counters_.add(Metric::RefusalHits);
    co_return ServedAnswer(std::unexpected(std::move(*refused)));
  }
  if (held_bytes_.load() >= memory_bytes_) {
    // The answers being sent fill the memory bound: no new one until some have gone out.
    counters_.add(Metric::MemoryRefused);
    co_return ServedAnswer(std::unexpected(memory_full()));
  }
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
