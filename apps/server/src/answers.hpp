#pragma once
// The answers of jobs: kept ones sent at once, identical requests in flight sharing one
// computation, computations run on the worker pool, and the clients that leave while they wait
// noticed, so that a computation nobody waits for any more is skipped before it starts.
//
// A staged job (a surface's document or one of its maps) first gets what its outputs share,
// through a second store, then renders its output: both stages run on the pool, and a request
// that wants a value another request is computing suspends on the event loop until it is there;
// no worker ever waits for another.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/server_metrics.hpp"
#include "vantrel/app/shared_store.hpp"
#include "vantrel/app/stored_response.hpp"

namespace vantrel::app {

class Answers {
 public:
  struct Stats {
    SharedStore<SharedResponse, ApiFailure>::Stats answers;
    std::uint64_t prepared_computations = 0;
  };

  // owner: the event loop that runs every shared computation (it owns the de-duplication maps).
  // A quarter of cache_bytes keeps what staged outputs share, the rest keeps answers.
  Answers(boost::asio::io_context& owner, boost::asio::thread_pool& pool, std::size_t cache_bytes,
          MetricCounters& counters);
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;

  // The answer of job for the client on socket, from the request's own loop; nullopt when the
  // client left before it was ready (then the computation is skipped if nobody else waits for it
  // before it starts). The job is moved from when it must be computed; it must live until the
  // answer is there.
  [[nodiscard]] boost::asio::awaitable<std::optional<ServedAnswer>> answer(boost::asio::ip::tcp::socket& socket,
                                                                          ApiJob& job);

  // From now on, computations not yet started are skipped.
  void stop() noexcept { stopping_.store(true); }
  // Computations running on the pool.
  [[nodiscard]] unsigned running() const noexcept { return running_.load(); }
  [[nodiscard]] Stats stats() const noexcept;

 private:
  struct Interest;
  class Ticket;
  struct Pending;
  using PreparedValue = std::shared_ptr<const PreparedResult>;
  template <class T>
  using PoolWork = std::function<std::expected<T, ApiFailure>()>;

  template <class T>
  boost::asio::awaitable<std::expected<T, ApiFailure>> invoke(std::shared_ptr<Interest> interest,
                                                               std::shared_ptr<const PoolWork<T>> work);
  template <class T>
  boost::asio::awaitable<std::expected<T, ApiFailure>> on_pool(std::shared_ptr<Interest> interest,
                                                                std::shared_ptr<const PoolWork<T>> work);
  boost::asio::awaitable<ServedAnswer> compute_answer(std::shared_ptr<const web::WalkKey> key,
                                                      std::shared_ptr<const ApiJob> job,
                                                      std::shared_ptr<Interest> interest);
  boost::asio::awaitable<std::expected<PreparedValue, ApiFailure>> prepared_of(
      std::shared_ptr<const web::WalkKey> key, std::shared_ptr<const ApiJob> job, std::shared_ptr<Interest> interest);
  boost::asio::awaitable<ServedAnswer> shared(std::shared_ptr<const web::WalkKey> key,
                                              std::shared_ptr<const ApiJob> job, std::shared_ptr<Ticket> ticket);

  boost::asio::io_context& owner_;
  boost::asio::thread_pool& pool_;
  MetricCounters& counters_;
  SharedStore<SharedResponse, ApiFailure> answers_;
  SharedStore<PreparedValue, ApiFailure> prepared_;
  // The waiters' count of each answer computation that has not finished; owner loop only.
  std::unordered_map<web::WalkKey, std::shared_ptr<Interest>, web::WalkKeyHash> interests_;
  std::atomic<unsigned> running_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace vantrel::app
