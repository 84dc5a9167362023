#pragma once
// The answers of jobs: kept ones sent at once, identical requests in flight sharing one
// computation, computations run on the worker pool, and the clients that leave while they wait
// noticed, so that a computation nobody waits for any more is skipped before it starts.
//
// A staged job (a surface's document or one of its maps) first gets what its outputs share,
// through a second store, then renders its output: both stages run on the pool, and a request
// that wants a value another request is computing suspends on the event loop until it is there;
// no worker ever waits for another.
//
// Memory: the answers being sent are held apart from the cache (each answer once, however many
// clients it goes to), and the cache shrinks so that both fit the memory bound; when the answers
// being sent fill it alone, a request that would compute a new answer is answered 503. Identical
// answers computed under different keys share one body. Refusals of missing or unusable records
// are kept for a while, so a repeated hostile request costs a lookup.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/server_metrics.hpp"
#include "vantrel/app/shared_store.hpp"
#include "vantrel/app/stored_response.hpp"
#include "worker_pool.hpp"

namespace vantrel::app {

class Answers {
 public:
  struct Stats {
    SharedStore<SharedResponse, ApiFailure>::Stats answers;
    std::uint64_t prepared_computations = 0;
    std::uint64_t held_bytes = 0;  // answers being sent
  };

  // An answer counted as being sent while the hold lives.
  class Hold {
   public:
    Hold() = default;
    Hold(Answers* owner, const StoredResponse* response) noexcept : owner_(owner), response_(response) {}
    Hold(Hold&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), response_(o.response_) {}
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold() {
      if (owner_ != nullptr) owner_->release(response_);
    }

   private:
    Answers* owner_ = nullptr;
    const StoredResponse* response_ = nullptr;
  };

  // owner: the event loop that runs every shared computation (it owns the de-duplication maps).
  // cache_bytes is shared out among answers, what staged outputs share and encoded images;
  // memory_bytes bounds the cache and the answers being sent together.
  Answers(boost::asio::io_context& owner, WorkerPool& pool, std::size_t cache_bytes, std::size_t memory_bytes,
          MetricCounters& counters);
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;

  // The answer of job for the client on socket, from the request's own loop; nullopt when the
  // client left before it was ready (then the computation is skipped if nobody else waits for it
  // before it starts). The job is moved from when it must be computed; it must live until the
  // answer is there.
  [[nodiscard]] boost::asio::awaitable<std::optional<ServedAnswer>> answer(boost::asio::ip::tcp::socket& socket,
                                                                          ApiJob& job);

  // Counts response as being sent until the hold is gone. Any thread.
  [[nodiscard]] Hold hold(const SharedResponse& response);

  // From now on, computations not yet started are skipped.
  void stop() noexcept { stopping_.store(true); }
  // Computations running on the pool.
  [[nodiscard]] unsigned running() const noexcept { return running_.load(); }
  [[nodiscard]] Stats stats() const noexcept;

 private:
  struct Interest;
  class Ticket;
  struct Pending;
  template <class T>
  struct Completion;
  using PreparedValue = std::shared_ptr<const PreparedResult>;
  template <class T>
  using PoolWork = std::function<std::expected<T, ApiFailure>()>;

  template <class T>
  std::expected<T, ApiFailure> invoke(const Interest* interest, const PoolWork<T>& work);
  template <class T>
  boost::asio::awaitable<std::expected<T, ApiFailure>> on_pool(WorkerPool::Lane lane, std::shared_ptr<Interest> interest,
                                                                std::shared_ptr<const PoolWork<T>> work);
  boost::asio::awaitable<ServedAnswer> compute_answer(std::shared_ptr<const web::WalkKey> key,
                                                      std::shared_ptr<const ApiJob> job,
                                                      std::shared_ptr<Interest> interest);
  boost::asio::awaitable<std::expected<PreparedValue, ApiFailure>> prepared_of(
      std::shared_ptr<const web::WalkKey> key, std::shared_ptr<const ApiJob> job, std::shared_ptr<Interest> interest);
  boost::asio::awaitable<ServedAnswer> shared(std::shared_ptr<const web::WalkKey> key,
                                              std::shared_ptr<const ApiJob> job, std::shared_ptr<Ticket> ticket);

  void release(const StoredResponse* response);
  // Fits the cache into what the answers being sent leave of the memory bound; lock held.
  void fit_cache_locked();
  void set_cache_shares(std::size_t cache);
  // An answer with the body of an identical one already in memory, when there is one.
  [[nodiscard]] SharedResponse unique_body(SharedResponse response);
  [[nodiscard]] std::optional<ApiFailure> kept_refusal(const web::WalkKey& key);
  void keep_refusal(const web::WalkKey& key, const ApiFailure& failure);

  boost::asio::io_context& owner_;
  WorkerPool& pool_;
  MetricCounters& counters_;
  SharedStore<SharedResponse, ApiFailure> answers_;
  SharedStore<PreparedValue, ApiFailure> prepared_;
  // The waiters' count of each answer computation that has not finished; owner loop only.
  std::unordered_map<web::WalkKey, std::shared_ptr<Interest>, web::WalkKeyHash> interests_;
  std::atomic<unsigned> running_{0};
  std::atomic<bool> stopping_{false};

  const std::size_t cache_bytes_;
  const std::size_t memory_bytes_;
  std::mutex held_mutex_;
  std::unordered_map<const StoredResponse*, std::size_t> held_;  // answer -> sends in progress
  std::atomic<std::size_t> held_bytes_{0};
  std::size_t fitted_cache_ = 0;  // the cache bound last set

  std::mutex bodies_mutex_;
  std::unordered_map<std::string, std::weak_ptr<const StoredResponse>> bodies_;  // by entity tag
  std::size_t bodies_swept_at_ = 0;

  struct Refusal {
    ApiFailure failure;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex refusals_mutex_;
  std::unordered_map<web::WalkKey, Refusal, web::WalkKeyHash> refusals_;
  std::deque<web::WalkKey> refusal_order_;  // oldest first
};

}  // namespace vantrel::app
