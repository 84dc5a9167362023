// Keeping answers: the stored form of a body (tags, gzip), the HTTP rules applied to it, the
// response cache's bound and order, and the surface store shared by the surface answers.
#include "vantrel/app/response_cache.hpp"
#include "vantrel/app/stored_response.hpp"
#include "vantrel/app/surface_store.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Decompresses into a buffer of exactly size bytes, the known length of the original. Any
// libdeflate failure, including output that does not fit, returns a marker text that no tested
// body equals.
std::string gunzip(const std::string& gz, std::size_t size) {
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(libdeflate_alloc_decompressor(),
                                                                                       &libdeflate_free_decompressor);
  std::string out(size, '\0');
  std::size_t got = 0;
  if (libdeflate_gzip_decompress(d.get(), gz.data(), gz.size(), out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS) {
    return "<not gzip>";
  }
  out.resize(got);
  return out;
}

// Wraps a body and media type into a shared stored response, with 0s as the time argument. The
// type defaults to JSON, so gzip applies unless a binary type is passed.
app::SharedResponse stored(std::string body, std::string type = "application/json") {
  return app::make_stored_response(app::ApiBody{std::move(body), std::move(type)}, 0s);
}

// Keys differ only in their single number, so tests address entries by n.
web::WalkKey key(std::uint32_t n) { return web::WalkKey{"op", {n}}; }

}  // namespace

TEST(StoredResponse, TagsByContentAndCompressesTextTypesOnce) {
  const std::string json = "{\"values\":[" + std::string(4000, '7') + "]}";
  const auto a = stored(json);
  EXPECT_EQ(a->body, json);
  EXPECT_EQ(a->etag.size(), 34u);  // quotes around 32 hex digits
  EXPECT_EQ(a->etag.front(), '"');
  EXPECT_EQ(a->etag, stored(json)->etag);
  EXPECT_NE(a->etag, stored(json + " ")->etag);
  EXPECT_TRUE(a->varies_by_encoding);
  ASSERT_FALSE(a->gzip_body.empty());
  // 4000 repeated digits compress to far less than a tenth of the body.
  EXPECT_LT(a->gzip_body.size(), json.size() / 10);
  EXPECT_EQ(gunzip(a->gzip_body, json.size()), json);
  // The gzip tag is the plain tag with -gz put before the closing quote. Its first 33 characters
  // are the opening quote and the 32 hex digits.
  EXPECT_EQ(a->gzip_etag, a->etag.substr(0, 33) + "-gz\"");

  // Binary types are sent as they are; a body that gzip cannot shrink keeps no gzip form.
  const auto png = stored(json, "image/png");
  EXPECT_TRUE(png->gzip_body.empty());
  EXPECT_TRUE(png->gzip_etag.empty());
  EXPECT_FALSE(png->varies_by_encoding);
  // "{}" is too small for gzip to shrink, so no gzip form is kept, yet the JSON type still marks
  // the response as varying by encoding.
  const auto tiny = stored("{}");
  EXPECT_TRUE(tiny->gzip_body.empty());
  EXPECT_TRUE(tiny->varies_by_encoding);
}

TEST(StoredResponse, AcceptEncodingNamesGzipUnlessItsQualityIsZero) {
  struct Case {
    std::string_view header;
    bool gzip;
  };
  // x-gzip counts as gzip and names compare without case. * accepts gzip unless gzip or * carries
  // quality 0, any nonzero quality such as 0.001 accepts, and gzipx is a different token.
  for (const Case& c : {Case{"gzip", true}, Case{"gzip, deflate, br", true}, Case{"br;q=1.0, GZIP;q=0.5", true},
                        Case{"x-gzip", true}, Case{"*", true}, Case{"", false}, Case{"identity", false},
                        Case{"br, deflate", false}, Case{"gzip;q=0", false}, Case{"gzip; q=0.000", false},
                        Case{"*, gzip;q=0", false}, Case{"*;q=0", false}, Case{"gzip;q=0.001", true},
                        Case{"gzipx", false}}) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(app::accepts_gzip(c.header), c.gzip);
  }
}

TEST(StoredResponse, IfNoneMatchComparesEitherFormsTagWeakly) {
  const auto r = stored("{\"values\":[" + std::string(4000, '7') + "]}");
  const std::string plain = r->etag;
  const std::string gz = r->gzip_etag;
  struct Case {
    std::string header;
    bool hit;
  };
  // Either tag matches, a W/ prefix is ignored and * matches anything. Lists split on commas with
  // or without spaces. A tag without quotes or cut short misses, and an unparseable entry before a
  // good tag does not stop the search.
  for (const Case& c : {Case{plain, true}, Case{gz, true}, Case{"W/" + plain, true}, Case{"*", true},
                        Case{"\"other\", " + plain, true}, Case{"\"other\"," + gz + ",\"more\"", true},
                        Case{"\"other\"", false}, Case{plain.substr(1, 32), false}, Case{"", false},
                        Case{plain.substr(0, 20), false}, Case{"junk, " + plain, true}}) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(app::none_match_hits(c.header, *r), c.hit);
  }
}

TEST(ResponseCache, EvictsLeastRecentlyUsedToStayWithinItsBytes) {
  const auto body = [](char c) { return stored(std::string(1000, c), "image/png"); };
  // The cost of one entry as the cache counts it: the response's footprint plus the key's
  // operation string capacity and its one 32-bit number. A capacity of three and a half entries
  // leaves no room for a fourth.
  const std::size_t one = body('x')->footprint() + key(0).operation.capacity() + sizeof(std::uint32_t);
  app::ResponseCache cache(3 * one + one / 2);  // room for three
  for (std::uint32_t i = 0; i < 3; ++i) cache.insert(key(i), body(static_cast<char>('a' + i)));
  EXPECT_EQ(cache.stats().entries, 3u);
  ASSERT_NE(cache.find(key(0)), nullptr);  // 0 is now the most recently used: 1 goes first
  cache.insert(key(3), body('d'));
  EXPECT_EQ(cache.find(key(1)), nullptr);
  for (std::uint32_t i : {0u, 2u, 3u}) EXPECT_NE(cache.find(key(i)), nullptr) << i;

  const auto s = cache.stats();
  EXPECT_EQ(s.evictions, 1u);
  EXPECT_EQ(s.entries, 3u);
  EXPECT_LE(s.bytes, s.capacity);
  // Hits are the find of key 0 before the insert and the three finds of 0, 2 and 3; the single
  // miss is key 1.
  EXPECT_EQ(s.hits, 4u);
  EXPECT_EQ(s.misses, 1u);

  // The same key again replaces its entry; an answer larger than the whole cache is not kept
  // and evicts nothing.
  cache.insert(key(3), body('e'));
  EXPECT_EQ(cache.find(key(3))->body, std::string(1000, 'e'));
  EXPECT_EQ(cache.stats().entries, 3u);
  // 10 * one bytes exceed the whole capacity, so the insert is refused before anything is evicted.
  cache.insert(key(9), stored(std::string(10 * one, 'z'), "image/png"));
  EXPECT_EQ(cache.find(key(9)), nullptr);
  EXPECT_EQ(cache.stats().entries, 3u);
}

// With no room, an insert is dropped and no bytes are counted.
TEST(ResponseCache, ZeroCapacityKeepsNothing) {
  app::ResponseCache cache(0);
  cache.insert(key(1), stored("{}"));
  EXPECT_EQ(cache.find(key(1)), nullptr);
  EXPECT_EQ(cache.stats().bytes, 0u);
}

TEST(SurfaceStore, ConcurrentCallersShareOneComputation) {
  app::SurfaceStore store(1 << 20);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> computed{0};
  // Every computation waits on the gate, so all four callers are inside get before any result
  // exists.
  const auto compute = [&] {
    open.wait();
    ++computed;
    web::SurfacePixels s;
    s.width = s.height = 2;
    s.pixels.assign(16, 9);
    return s;
  };
  std::vector<std::future<app::SurfaceStore::Surface>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return store.get({1, 2}, compute); }));
  }
  while (store.stats().reused < 3) std::this_thread::sleep_for(1ms);  // all four are in
  gate.set_value();
  const auto first = callers[0].get();
  for (auto& c : callers) {
    // callers[0] was already consumed by get(), which leaves it invalid, so only the other three
    // are compared.
    if (c.valid()) {
      EXPECT_EQ(c.get(), first);  // the very same object
    }
  }
  EXPECT_EQ(computed.load(), 1);
  EXPECT_EQ(store.get({1, 2}, compute), first);  // kept
  EXPECT_EQ(computed.load(), 1);
  EXPECT_NE(store.get({1, 3}, compute), first);  // another key
  // One computation for {1, 2} and one for {1, 3}.
  EXPECT_EQ(store.stats().computations, 2u);
}

TEST(SurfaceStore, AFailedComputationReachesItsCallersAndIsNotKept) {
  app::SurfaceStore store(1 << 20);
  int calls = 0;
  const auto failing = [&]() -> web::SurfacePixels {
    ++calls;
    throw std::runtime_error("no memory");
  };
  // The exception reaches the caller and the failed entry is dropped. The second get therefore
  // computes again, and calls reaches 2.
  EXPECT_THROW((void)store.get({7}, failing), std::runtime_error);
  EXPECT_THROW((void)store.get({7}, failing), std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(store.stats().bytes, 0u);
}

TEST(SurfaceStore, KeepsWithinItsBytes) {
  const auto sized = [](std::size_t n) {
    return [n] {
      web::SurfacePixels s;
      s.width = 1;
      s.height = 1;
      s.pixels.assign(n, 1);
      return s;
    };
  };
  app::SurfaceStore store(10'000);
  for (std::uint32_t i = 0; i < 10; ++i) (void)store.get({i}, sized(3000));
  const auto s = store.stats();
  EXPECT_LE(s.bytes, 10'000u);
  // Ten surfaces of 3000 bytes go into 10000: at most three fit, so at least seven are evicted.
  EXPECT_GE(s.evictions, 7u);
  // value() shows that the returned handle holds the pixels even though the store does not keep
  // them.
  EXPECT_EQ(store.get({20}, sized(50'000))->value().pixels.size(), 50'000u);  // handed out, not kept
  EXPECT_LE(store.stats().bytes, 10'000u);
}
