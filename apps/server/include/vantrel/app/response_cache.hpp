#pragma once
// The server's bounded cache of finished answers: key (operation and every number that changes
// the answer, as the de-duplication keys requests) -> shared stored response. Bounded by the
// bytes its answers hold; the least recently used answers leave first. Records do not change
// while a server runs, so an entry stays right until it is evicted.
//
// Thread-safe: every event loop looks answers up, the loop that runs the de-duplication keeps
// them. One short lock per call (a hash lookup and a list splice).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "vantrel/app/stored_response.hpp"
#include "vantrel/web/walk_dedup.hpp"

namespace vantrel::app {

class ResponseCache {
 public:
  struct Stats {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t evictions = 0;
    std::uint64_t bytes = 0;  // held now
    std::uint64_t entries = 0;
    std::uint64_t capacity = 0;
  };

  // capacity_bytes 0 keeps nothing (every lookup misses).
  explicit ResponseCache(std::size_t capacity_bytes) noexcept : capacity_(capacity_bytes) {}
  ResponseCache(const ResponseCache&) = delete;
  ResponseCache& operator=(const ResponseCache&) = delete;

  // The answer kept under key, made the most recently used; null when there is none. Counts a
  // hit or a miss.
  [[nodiscard]] SharedResponse find(const web::WalkKey& key);

  // Keeps response under key (replacing an earlier one), evicting the least recently used
  // answers until the total fits. An answer larger than the whole capacity is not kept.
  void insert(const web::WalkKey& key, SharedResponse response);

  [[nodiscard]] Stats stats() const noexcept;

 private:
  struct Entry {
    web::WalkKey key;
    SharedResponse response;
    std::size_t bytes = 0;
  };
  using Order = std::list<Entry>;  // most recently used first

  void erase_locked(Order::iterator it) noexcept;

  std::size_t capacity_;
  std::mutex mutex_;
  Order order_;
  std::unordered_map<web::WalkKey, Order::iterator, web::WalkKeyHash> index_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
  std::atomic<std::uint64_t> evictions_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> entries_{0};
};

}  // namespace vantrel::app
