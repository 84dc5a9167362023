/*
 * Keeps shared responses in least-recently-used order under a byte capacity that counts each
 * response's footprint plus its key's buffers. The mutex guards the list and the index from key to
 * list position; the counters are atomics, so stats() reads them without the lock. find moves a
 * hit to the front, and insert evicts from the back until the new entry fits.
 */
#include "vantrel/app/response_cache.hpp"

#include <iterator>

namespace vantrel::app {

namespace {

// Counts reserved capacity, not length: an operation with capacity 15 and dids with capacity 4
// give 15 + 4*4 = 31 bytes.
std::size_t key_bytes(const web::WalkKey& key) noexcept {
  return key.operation.capacity() + key.dids.capacity() * sizeof(std::uint32_t);
}

}  // namespace

SharedResponse ResponseCache::find(const web::WalkKey& key) {
  const std::lock_guard lock(mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  hits_.fetch_add(1, std::memory_order_relaxed);
  order_.splice(order_.begin(), order_, it->second);
  return it->second->response;
}

void ResponseCache::insert(const web::WalkKey& key, SharedResponse response) {
  if (!response) return;
  const std::size_t bytes = response->footprint() + key_bytes(key);
  // An entry bigger than the whole capacity is never stored and evicts nothing.
  if (bytes > capacity_) return;
  SharedResponse replaced;  // released after the lock
  const std::lock_guard lock(mutex_);
  if (const auto it = index_.find(key); it != index_.end()) {
    replaced = it->second->response;
    erase_locked(it->second);
  }
  // Stops once the entry fits, which it must once the list empties, since bytes is at most
  // capacity_.
  while (!order_.empty() && bytes_.load(std::memory_order_relaxed) + bytes > capacity_) {
    erase_locked(std::prev(order_.end()));
    evictions_.fetch_add(1, std::memory_order_relaxed);
  }
  order_.push_front(Entry{key, std::move(response), bytes});
  index_.emplace(order_.front().key, order_.begin());
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  entries_.fetch_add(1, std::memory_order_relaxed);
}

// The caller holds mutex_.
void ResponseCache::erase_locked(Order::iterator it) noexcept {
  bytes_.fetch_sub(it->bytes, std::memory_order_relaxed);
  entries_.fetch_sub(1, std::memory_order_relaxed);
  index_.erase(it->key);
  order_.erase(it);
}

ResponseCache::Stats ResponseCache::stats() const noexcept {
  return {hits_.load(std::memory_order_relaxed),      misses_.load(std::memory_order_relaxed),
          evictions_.load(std::memory_order_relaxed), bytes_.load(std::memory_order_relaxed),
          entries_.load(std::memory_order_relaxed),   capacity_};
}

}  // namespace vantrel::app
