#pragma once
// Values computed once and shared: the server's one facility for finished answers and for what
// the outputs of a staged operation share (a surface's pixels and maps). Identical requests in
// flight share one computation (the library's de-duplication map), and finished values are kept,
// bounded by the bytes they hold, least recently used leaving first. Records do not change while a
// server runs, so a kept value stays right until it is evicted.
//
// Lookups (find, peek, insert) take one short lock and may come from any thread. Computations are
// joined and awaited on one thread only (the event loop that owns the de-duplication map), in the
// map's order: join, await the handle, done. Waiting never blocks a thread: a request that wants
// a value being computed suspends until it is there.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "vantrel/web/walk_dedup.hpp"

namespace vantrel::app {

template <class V, class E>
class SharedStore {
 public:
  using Outcome = std::expected<V, E>;
  using Computation = std::function<boost::asio::awaitable<Outcome>()>;
  using Handle = web::SharedComputation<V, E>;
  // The bytes a value holds in memory.
  using Weigh = std::size_t (*)(const V&) noexcept;

  struct Stats {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t evictions = 0;
    std::uint64_t bytes = 0;  // held now
    std::uint64_t entries = 0;
    std::uint64_t capacity = 0;
    std::uint64_t computations = 0;  // started
  };

  // capacity_bytes 0 keeps nothing (computations in flight are still shared).
  SharedStore(std::size_t capacity_bytes, Weigh weigh) noexcept : capacity_(capacity_bytes), weigh_(weigh) {}

  // A new bound: the least recently used values leave until what is kept fits it. Any thread.
  void set_capacity(std::size_t capacity_bytes) {
    std::list<Entry> evicted;  // released after the lock
    const std::lock_guard lock(mutex_);
    capacity_.store(capacity_bytes, std::memory_order_relaxed);
    while (!order_.empty() && bytes_.load(std::memory_order_relaxed) > capacity_bytes) {
      erase_locked(std::prev(order_.end()), evicted);
      evictions_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  // The value kept under key, made the most recently used; empty when there is none. Counts a hit
  // or a miss.
  [[nodiscard]] V find(const web::WalkKey& key) {
    V v = peek(key);
    (v ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
    return v;
  }

  // The same without counting.
  [[nodiscard]] V peek(const web::WalkKey& key) {
    const std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return V{};
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Keeps value under key (replacing an earlier one), evicting the least recently used values
  // until the total fits. A value larger than the whole capacity is not kept.
  void insert(const web::WalkKey& key, V value) {
    if (!value) return;
    const std::size_t bytes = weigh_(value) + key.operation.capacity() + key.dids.capacity() * sizeof(std::uint32_t);
    V replaced;  // released after the lock
    std::list<Entry> evicted;
    const std::lock_guard lock(mutex_);
    const std::size_t capacity = capacity_.load(std::memory_order_relaxed);
    if (bytes > capacity) return;
    if (const auto it = index_.find(key); it != index_.end()) {
      replaced = std::move(it->second->value);
      erase_locked(it->second, evicted);
    }
    while (!order_.empty() && bytes_.load(std::memory_order_relaxed) + bytes > capacity) {
      erase_locked(std::prev(order_.end()), evicted);
      evictions_.fetch_add(1, std::memory_order_relaxed);
    }
    order_.push_front(Entry{key, std::move(value), bytes});
    index_.emplace(order_.front().key, order_.begin());
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    entries_.fetch_add(1, std::memory_order_relaxed);
  }

  // The computation of key: the one in flight, or a new one around compute() (started is then
  // true). A successful outcome is kept before any waiter resumes, so that a request after it
  // finds it kept. Never suspends; owning thread only.
  [[nodiscard]] Handle join(std::shared_ptr<const web::WalkKey> key, std::shared_ptr<const Computation> compute,
                            bool& started) {
    started = false;
    Handle handle = inflight_.get_or_start(*key, [&] {
      started = true;
      computations_.fetch_add(1, std::memory_order_relaxed);
      return keep_when_done(key, compute);
    });
    return handle;
  }

  // After a join's handle was awaited: forgets the computation once it has finished. Owning thread.
  void done(const web::WalkKey& key) { inflight_.cleanup_resolved(key); }

  [[nodiscard]] Stats stats() const noexcept {
    return {hits_.load(std::memory_order_relaxed),   misses_.load(std::memory_order_relaxed),
            evictions_.load(std::memory_order_relaxed), bytes_.load(std::memory_order_relaxed),
            entries_.load(std::memory_order_relaxed), capacity_.load(std::memory_order_relaxed),
            computations_.load(std::memory_order_relaxed)};
  }

 private:
  struct Entry {
    web::WalkKey key;
    V value;
    std::size_t bytes = 0;
  };
  using Order = std::list<Entry>;  // most recently used first

  // (Shared pointers only as parameters: GCC 12 destroys other by-value coroutine parameters twice.)
  boost::asio::awaitable<Outcome> keep_when_done(std::shared_ptr<const web::WalkKey> key,
                                                 std::shared_ptr<const Computation> compute) {
    Outcome outcome = co_await (*compute)();
    if (outcome) insert(*key, *outcome);
    co_return outcome;
  }

  // Moves the entry into `out`, so that its value is released after the lock.
  void erase_locked(typename Order::iterator it, std::list<Entry>& out) noexcept {
    bytes_.fetch_sub(it->bytes, std::memory_order_relaxed);
    entries_.fetch_sub(1, std::memory_order_relaxed);
    index_.erase(it->key);
    out.splice(out.end(), order_, it);
  }

  std::atomic<std::size_t> capacity_;
  const Weigh weigh_;
  std::mutex mutex_;
  Order order_;
  std::unordered_map<web::WalkKey, typename Order::iterator, web::WalkKeyHash> index_;
  web::WalkDedupMap<V, E> inflight_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
  std::atomic<std::uint64_t> evictions_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> entries_{0};
  std::atomic<std::uint64_t> computations_{0};
};

}  // namespace vantrel::app
