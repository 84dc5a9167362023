#pragma once
// Encoded PNGs kept by the content of their image, in the process: an image that many models show
// (a shared texture in export --all) or that is asked for again under another name is encoded
// once. Bounded by the bytes of the kept files, least recently used leaving first. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app {

using EncodedPng = std::shared_ptr<const std::vector<std::uint8_t>>;

// encode_png(pixels, width, height, channels) with the default settings, or the file kept from an
// earlier call for the same image (the same size, channels and bytes): byte for byte what
// encode_png gives. Failures are not kept.
[[nodiscard]] std::expected<EncodedPng, std::string> encode_png_once(std::span<const std::uint8_t> pixels,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      int channels);

struct PngCacheStats {
  std::uint64_t encoded = 0;  // images encoded
  std::uint64_t reused = 0;   // calls answered with a kept file
  std::uint64_t bytes = 0;    // held now
};
[[nodiscard]] PngCacheStats png_cache_stats();

// The most the kept files may hold (encoded_png_cache_bytes at first); the least recently used
// leave until they fit. A server counts them within its cache.
void set_png_cache_capacity(std::size_t bytes);

}  // namespace vantrel::app
