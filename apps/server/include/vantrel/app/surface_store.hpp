#pragma once
// Surfaces computed once and shared: the JSON answer of a surface and its pixels, normal and
// height PNGs all come from one computation per surface, palette and overlays. The store keeps
// finished surfaces, bounded by their bytes (least recently used leave first), and lets a
// request that asks for a surface being computed on another worker wait for that computation
// rather than start its own.
//
// Thread-safe: called from the server's worker threads.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

class SurfaceStore {
 public:
  struct Stats {
    std::uint64_t computations = 0;  // surfaces computed
    std::uint64_t reused = 0;        // requests answered with a kept or running computation
    std::uint64_t evictions = 0;
    std::uint64_t bytes = 0;  // held now
  };
  // A surface, or why it cannot be had (kept all the same: the records do not change).
  using SurfaceResult = std::expected<web::SurfacePixels, web::Diagnosis>;
  using Surface = std::shared_ptr<const SurfaceResult>;

  // capacity_bytes 0 keeps nothing once computed (running computations are still shared).
  explicit SurfaceStore(std::size_t capacity_bytes) noexcept : capacity_(capacity_bytes) {}
  SurfaceStore(const SurfaceStore&) = delete;
  SurfaceStore& operator=(const SurfaceStore&) = delete;

  // The surface of key: kept, or being computed by another thread (waits for it), or computed
  // now on the calling thread by compute(). An exception from compute() reaches every caller
  // waiting for it, and the key is computed afresh next time.
  [[nodiscard]] Surface get(const std::vector<std::uint32_t>& key, const std::function<SurfaceResult()>& compute);

  [[nodiscard]] Stats stats() const;

 private:
  struct Slot {
    Surface surface;  // null while computing
    std::exception_ptr fault;
    bool done = false;
    bool kept = false;  // in order_ (lru valid)
    std::size_t bytes = 0;
    std::list<std::vector<std::uint32_t>>::iterator lru;  // valid once kept
  };

  void keep_locked(const std::vector<std::uint32_t>& key, Slot& slot);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::map<std::vector<std::uint32_t>, std::shared_ptr<Slot>> slots_;
  std::list<std::vector<std::uint32_t>> order_;  // kept keys, most recently used first
  Stats stats_;
};

}  // namespace vantrel::app
