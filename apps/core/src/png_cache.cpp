/*
 * Encodes pixels to PNG at most once per distinct image. Each image is keyed by a 128-bit hash of
 * its bytes plus width, height and channels, and the results sit in one process-wide cache that
 * drops the least recently used entries when it exceeds a byte budget. Each call of
 * encode_png_once first asks the cache, and on a miss encodes the image and offers the result to
 * the cache. One mutex guards the recency list, the index and the stats.
 */
#include "vantrel/app/png_cache.hpp"

#include <xxhash.h>

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "vantrel/app/limits.hpp"
#include "vantrel/app/png.hpp"

namespace vantrel::app {

namespace {

// An image by its size, channels and a 128-bit hash of its bytes.
struct ImageKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  friend bool operator==(const ImageKey&, const ImageKey&) = default;
};

struct ImageKeyHash {
  // The bucket hash uses only the hash words, but equality compares every field, so identical
  // bytes with different dimensions stay distinct keys.
  std::size_t operator()(const ImageKey& k) const noexcept { return static_cast<std::size_t>(k.low ^ k.high); }
};

class EncodedImages {
 public:
  EncodedPng find(const ImageKey& key) {
    const std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    // Splicing moves the node without invalidating the iterator stored in index_.
    order_.splice(order_.begin(), order_, it->second);
    ++stats_.reused;
    return it->second->second;
  }

  void keep(const ImageKey& key, const EncodedPng& png) {
    // Declared before the lock, so evicted PNGs are freed only after the mutex is released.
    std::list<Entry> evicted;  // released after the lock
    const std::lock_guard lock(mutex_);
    ++stats_.encoded;
    // An encode is counted even when it is not kept; a duplicate key keeps the first copy.
    if (png->size() > capacity_ || index_.contains(key)) return;
    // With capacity 100 and a 30-byte PNG, entries are evicted until at most 70 bytes remain.
    evict_locked(capacity_ - png->size(), evicted);
    order_.emplace_front(key, png);
    index_.emplace(key, order_.begin());
    stats_.bytes += png->size();
  }

  void set_capacity(std::size_t bytes) {
    std::list<Entry> evicted;
    const std::lock_guard lock(mutex_);
    capacity_ = bytes;
    evict_locked(bytes, evicted);
  }

  PngCacheStats stats() {
    const std::lock_guard lock(mutex_);
    return stats_;
  }

 private:
  using Entry = std::pair<ImageKey, EncodedPng>;

  // Least recently used first, until what is kept is at most `bytes`.
  void evict_locked(std::size_t bytes, std::list<Entry>& evicted) {
    while (!order_.empty() && stats_.bytes > bytes) {
      stats_.bytes -= order_.back().second->size();
      index_.erase(order_.back().first);
      evicted.splice(evicted.end(), order_, std::prev(order_.end()));
    }
  }

  std::size_t capacity_ = encoded_png_cache_bytes;
  std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<ImageKey, std::list<Entry>::iterator, ImageKeyHash> index_;
  PngCacheStats stats_;
};

EncodedImages& encoded_images() {
  static EncodedImages images;
  return images;
}

}  // namespace

std::expected<EncodedPng, std::string> encode_png_once(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                       std::uint32_t height, int channels) {
  const XXH128_hash_t hash = XXH3_128bits(pixels.data(), pixels.size());
  const ImageKey key{hash.high64, hash.low64, width, height, channels};
  // Nothing locks between find and keep, so two threads may both encode the same image.
  if (EncodedPng kept = encoded_images().find(key)) return kept;
  auto png = encode_png(pixels, width, height, channels);
  if (!png) return std::unexpected(std::move(png).error());
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
  encoded_images().keep(key, shared);
  return shared;
}

PngCacheStats png_cache_stats() { return encoded_images().stats(); }

void set_png_cache_capacity(std::size_t bytes) { encoded_images().set_capacity(bytes); }

}  // namespace vantrel::app
