#pragma once
// A finished answer as the server keeps and sends it: the body, its gzip form and its entity
// tags, made once on a worker thread and never changed after. The cache, every request that
// joined the computation and every write in flight share one instance through a shared pointer,
// so no request copies a body.
//
// Also the few rules of HTTP caching the server applies to such an answer: which requests
// accept gzip, and which If-None-Match headers name the answer (304 Not Modified).

#include <chrono>
#include <expected>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "vantrel/app/api_routes.hpp"

namespace vantrel::app {

struct StoredResponse {
  std::string content_type;
  std::string body;       // identity encoding
  std::string gzip_body;  // empty when the type is not compressed or gzip saves nothing
  std::string etag;       // strong, quoted: "<32 hex digits of a 128-bit hash of body>"
  std::string gzip_etag;  // the gzip form's own tag: "<same digits>-gz"
  // Clients may reuse the answer this long without asking; 0 means "no-cache" (revalidate
  // with the ETag every time).
  std::chrono::seconds max_age{0};
  // Compressible type: answers carry "Vary: Accept-Encoding" whichever form they send.
  bool varies_by_encoding = false;

  // Bytes the answer holds in memory, the bookkeeping of a cache entry included.
  [[nodiscard]] std::size_t footprint() const noexcept;
};

using SharedResponse = std::shared_ptr<const StoredResponse>;

// A request's answer as the server sends it: a stored response (shared, never copied) or a
// failure.
using ServedAnswer = std::expected<SharedResponse, ApiFailure>;

// The stored form of a computed body: hashed, and gzip-compressed once when its type is JSON,
// JavaScript, HTML, CSS or SVG and the compressed form is smaller. Costs a pass over the body
// (and a compression): call it on a worker. Throws only std::bad_alloc.
[[nodiscard]] SharedResponse make_stored_response(ApiBody body, std::chrono::seconds max_age);

// True for the content types sent gzip-compressed to clients that accept it.
[[nodiscard]] bool is_compressible(std::string_view content_type) noexcept;

// True when an Accept-Encoding value (every field line of it, joined by commas) accepts gzip: a
// "gzip", "x-gzip" or "*" coding whose weight is not zero (an explicit "gzip;q=0" refuses it even
// beside "*"). A weight that is not a qvalue ("0" or "1" with at most three decimals, e.g.
// "q=0.0000" or "q=2") makes its coding unacceptable.
[[nodiscard]] bool accepts_gzip(std::string_view accept_encoding) noexcept;

// True when an If-None-Match value (every field line of it, joined by commas) names the entity
// tag `etag` of the form that would be sent: "*", or a list of entity tags one of which equals it
// (weak comparison, as for GET and HEAD: a W/ prefix is ignored). A list member that is not an
// entity tag (`"tag"x`, an unclosed quote) matches nothing; the members after it still count.
[[nodiscard]] bool none_match_hits(std::string_view if_none_match, std::string_view etag) noexcept;

}  // namespace vantrel::app
