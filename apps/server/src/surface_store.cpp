/*
 * Computes each surface at most once while requests for its key overlap, and keeps finished
 * results in a least-recently-used store bounded in bytes. get either waits on the slot already
 * registered for its key and shares its result or exception, or registers a slot, computes outside
 * the lock, then publishes under the lock and wakes every waiter. keep_locked keeps a successful
 * result, evicting from the back of order_ until it fits within capacity_. A failed slot is
 * removed so the next caller computes again.
 */
#include "vantrel/app/surface_store.hpp"

#include <exception>

namespace vantrel::app {

namespace {

// Counts the pixel buffers' capacities for a surface or the error text for a failure. It adds the
// key twice, since slots_ and order_ each hold a copy, plus 256 for nodes and blocks.
std::size_t bytes_of(const SurfaceStore::SurfaceResult& r, std::size_t key_size) noexcept {
  constexpr std::size_t bookkeeping = 256;  // slot, shared-pointer blocks, map and list nodes
  const std::size_t held = r ? r->pixels.capacity() + r->normal_pixels.capacity() + r->height_pixels.capacity()
                             : r.error().text.capacity();
  return held + sizeof(SurfaceStore::SurfaceResult) + 2 * key_size * sizeof(std::uint32_t) + bookkeeping;
}

}  // namespace

SurfaceStore::Surface SurfaceStore::get(const std::vector<std::uint32_t>& key,
                                        const std::function<SurfaceResult()>& compute) {
  std::unique_lock lock(mutex_);
  if (const auto it = slots_.find(key); it != slots_.end()) {
    const std::shared_ptr<Slot> slot = it->second;
    ++stats_.reused;
    // The slot may still be computing. Waiters sleep on finished_ until done, and the lookup
    // counts as reused even if it then rethrows.
    finished_.wait(lock, [&] { return slot->done; });
    if (slot->fault) std::rethrow_exception(slot->fault);
    // Only a kept slot has a valid lru iterator; splice moves it to the front without invalidating
    // it.
    if (slot->kept) order_.splice(order_.begin(), order_, slot->lru);
    return slot->surface;
  }
  const auto slot = std::make_shared<Slot>();
  slots_.emplace(key, slot);
  ++stats_.computations;
  // Unlocked during compute so other keys proceed; identical requests find this slot and wait.
  lock.unlock();

  Surface surface;
  std::exception_ptr fault;
  try {
    surface = std::make_shared<const SurfaceResult>(compute());
  } catch (...) {
    fault = std::current_exception();
  }

  lock.lock();
  slot->done = true;
  slot->surface = surface;
  slot->fault = fault;
  if (fault) {
    // Removed so a later request computes again; threads already waiting still read the fault from
    // their slot.
    slots_.erase(key);
  } else {
    keep_locked(key, *slot);
  }
  lock.unlock();
  finished_.notify_all();
  if (fault) std::rethrow_exception(fault);
  return surface;
}

void SurfaceStore::keep_locked(const std::vector<std::uint32_t>& key, Slot& slot) {
  slot.bytes = bytes_of(*slot.surface, key.size());
  // A result larger than the whole capacity is never kept and evicts nothing.
  if (slot.bytes > capacity_) {
    slots_.erase(key);  // handed to the callers, not kept
    return;
  }
  while (!order_.empty() && stats_.bytes + slot.bytes > capacity_) {
    const auto victim = slots_.find(order_.back());
    stats_.bytes -= victim->second->bytes;
    victim->second->kept = false;
    slots_.erase(victim);
    order_.pop_back();
    ++stats_.evictions;
  }
  order_.push_front(key);
  slot.lru = order_.begin();
  slot.kept = true;
  stats_.bytes += slot.bytes;
}

SurfaceStore::Stats SurfaceStore::stats() const {
  const std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace vantrel::app
