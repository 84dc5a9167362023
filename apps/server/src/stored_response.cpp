#include "vantrel/app/stored_response.hpp"

#include <libdeflate.h>
#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>

#include <fmt/format.h>

namespace vantrel::app {

namespace {

// libdeflate's default level: close to the best ratio for text at a fraction of level 12's time;
// each body is compressed once.
constexpr int gzip_level = 6;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// The gzip form of bytes, or empty when compression saves nothing.
std::string gzip_of(std::string_view bytes) {
  // A compressor holds a few hundred KiB of tables: one per worker thread, made on first use.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(gzip_level));
  if (!compressor) throw std::bad_alloc();
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), bytes.size()), '\0');
  const std::size_t size = libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
  if (size == 0 || size >= bytes.size()) return {};
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A qvalue in thousandths: "0" or "1", then at most three decimals ("1" only with zeros);
// nullopt for anything else.
std::optional<int> qvalue(std::string_view q) noexcept {
  if (q.empty() || (q.front() != '0' && q.front() != '1')) return std::nullopt;
  const bool one = q.front() == '1';
  q.remove_prefix(1);
  if (q.empty()) return one ? 1000 : 0;
  if (q.front() != '.' || q.size() > 4) return std::nullopt;
  int thousandths = 0;
  int scale = 100;
  for (const char c : q.substr(1)) {
    if (c < '0' || c > '9' || (one && c != '0')) return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  return one ? 1000 : thousandths;
}

}  // namespace

std::size_t StoredResponse::footprint() const noexcept {
  // The strings' heap blocks, the object, its control block and a cache entry's key and links.
  constexpr std::size_t bookkeeping = 256;
  return body.capacity() + gzip_body.capacity() + content_type.capacity() + etag.capacity() + gzip_etag.capacity() +
         sizeof(StoredResponse) + bookkeeping;
}

bool is_compressible(std::string_view content_type) noexcept {
  const std::string_view type = trim(content_type.substr(0, content_type.find(';')));
  for (std::string_view t : {"application/json", "text/javascript", "application/javascript", "text/html", "text/css",
                             "image/svg+xml"}) {
    if (equals_ignoring_case(type, t)) return true;
  }
  return false;
}

SharedResponse make_stored_response(ApiBody body, std::chrono::seconds max_age) {
  auto out = std::make_shared<StoredResponse>();
  const XXH128_hash_t hash = XXH3_128bits(body.bytes.data(), body.bytes.size());
  const std::string digits = fmt::format("{:016x}{:016x}", hash.high64, hash.low64);
  out->etag = fmt::format("\"{}\"", digits);
  out->varies_by_encoding = is_compressible(body.content_type);
  if (out->varies_by_encoding) {
    out->gzip_body = gzip_of(body.bytes);
    if (!out->gzip_body.empty()) out->gzip_etag = fmt::format("\"{}-gz\"", digits);
  }
  out->body = std::move(body.bytes);
  out->body.shrink_to_fit();  // a body grown by doubling may hold twice its size
  out->content_type = std::move(body.content_type);
  out->max_age = max_age;
  return out;
}

bool accepts_gzip(std::string_view accept_encoding) noexcept {
  bool gzip = false;  // named explicitly
  bool gzip_refused = false;
  bool any = false;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    const std::size_t semi = item.find(';');
    const std::string_view coding = trim(item.substr(0, semi));
    bool refused = false;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
         !params.empty();) {
      const std::size_t next = params.find(';');
      const std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        refused = qvalue(trim(param.substr(2))).value_or(0) == 0;
      }
    }
    if (equals_ignoring_case(coding, "gzip") || equals_ignoring_case(coding, "x-gzip")) {
      (refused ? gzip_refused : gzip) = true;
    } else if (coding == "*" && !refused) {
      any = true;
    }
  }
  return !gzip_refused && (gzip || any);
}

bool none_match_hits(std::string_view if_none_match, std::string_view etag) noexcept {
  if (trim(if_none_match) == "*") return true;
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  std::string_view rest = if_none_match;
  while (!rest.empty()) {
    if (is_space(rest.front()) || rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    if (rest.starts_with("W/")) rest.remove_prefix(2);
    // A quoted tag (which may hold commas), then only white space before the next comma.
    std::size_t end = rest.size();
    bool well_formed = false;
    if (!rest.empty() && rest.front() == '"') {
      const std::size_t close = rest.find('"', 1);
      if (close != std::string_view::npos) {
        std::size_t after = close + 1;
        while (after < rest.size() && is_space(rest[after])) ++after;
        well_formed = after == rest.size() || rest[after] == ',';
        if (well_formed && rest.substr(0, close + 1) == etag) return true;
        end = well_formed ? after : end;
      }
    }
    if (!well_formed) end = std::min(rest.find(','), rest.size());  // not a tag: skip the member
    rest.remove_prefix(end);
  }
  return false;
}

}  // namespace vantrel::app
