// Keeping answers: the stored form of a body (tags, gzip), the HTTP rules applied to it, and the
// store that shares computations among concurrent requests and keeps their values within a bound.
#include "vantrel/app/shared_store.hpp"
#include "vantrel/app/stored_response.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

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

app::SharedResponse stored(std::string body, std::string type = "application/json") {
  return app::make_stored_response(app::ApiBody{std::move(body), std::move(type)}, 0s);
}

web::WalkKey key(std::uint32_t n) { return web::WalkKey{"op", {n}}; }

using Store = app::SharedStore<app::SharedResponse, app::ApiFailure>;

std::size_t weigh(const app::SharedResponse& r) noexcept { return r->footprint(); }

// A computation that yields `value` (or fails with status 500 when it is empty) after `ms`
// milliseconds, counting its runs.
std::shared_ptr<const Store::Computation> after(int ms, app::SharedResponse value, int& runs) {
  return std::make_shared<const Store::Computation>([ms, value, &runs]() -> boost::asio::awaitable<Store::Outcome> {
    ++runs;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await t.async_wait(boost::asio::use_awaitable);
    if (!value) co_return std::unexpected(app::ApiFailure{500, "boom"});
    co_return value;
  });
}

// One request as the server makes it: join, await, done.
boost::asio::awaitable<void> request(Store& store, web::WalkKey k, std::shared_ptr<const Store::Computation> compute,
                                     Store::Outcome& out) {
  auto shared_key = std::make_shared<const web::WalkKey>(std::move(k));
  bool started = false;
  auto handle = store.join(shared_key, compute, started);
  out = co_await handle.wait();
  store.done(*shared_key);
}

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
  EXPECT_LT(a->gzip_body.size(), json.size() / 10);
  EXPECT_EQ(gunzip(a->gzip_body, json.size()), json);
  EXPECT_EQ(a->gzip_etag, a->etag.substr(0, 33) + "-gz\"");

  // Binary types are sent as they are; a body that gzip cannot shrink keeps no gzip form.
  const auto png = stored(json, "image/png");
  EXPECT_TRUE(png->gzip_body.empty());
  EXPECT_TRUE(png->gzip_etag.empty());
  EXPECT_FALSE(png->varies_by_encoding);
  const auto tiny = stored("{}");
  EXPECT_TRUE(tiny->gzip_body.empty());
  EXPECT_TRUE(tiny->varies_by_encoding);
}

TEST(StoredResponse, AcceptEncodingNamesGzipUnlessItsQualityIsZero) {
  struct Case {
    std::string_view header;
    bool gzip;
  };
  for (const Case& c : {Case{"gzip", true}, Case{"gzip, deflate, br", true}, Case{"br;q=1.0, GZIP;q=0.5", true},
                        Case{"x-gzip", true}, Case{"*", true}, Case{"", false}, Case{"identity", false},
                        Case{"br, deflate", false}, Case{"gzip;q=0", false}, Case{"gzip; q=0.000", false},
                        Case{"*, gzip;q=0", false}, Case{"*;q=0", false}, Case{"gzip;q=0.001", true},
                        Case{"gzipx", false},
                        // Weights that are not qvalues make their coding unacceptable.
                        Case{"gzip;q=0.0000", false}, Case{"gzip;q=2", false}, Case{"gzip;q=1.5", false},
                        Case{"gzip;q=", false}, Case{"gzip;q=1.000", true},
                        // Two field lines, as the server joins them.
                        Case{"br, gzip;q=0", false}, Case{"identity, gzip", true}}) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(app::accepts_gzip(c.header), c.gzip);
  }
}

// If-None-Match names the tag of the form the request would get: the identity form's tag does not
// name the gzip form.
TEST(StoredResponse, IfNoneMatchComparesTheSentFormsTagWeakly) {
  const auto r = stored("{\"values\":[" + std::string(4000, '7') + "]}");
  const std::string plain = r->etag;
  const std::string gz = r->gzip_etag;
  struct Case {
    std::string header;
    std::string tag;
    bool hit;
  };
  for (const Case& c : {Case{plain, plain, true}, Case{gz, gz, true}, Case{plain, gz, false}, Case{gz, plain, false},
                        Case{"W/" + plain, plain, true}, Case{"*", gz, true}, Case{"\"other\", " + plain, plain, true},
                        Case{"\"other\"," + gz + ",\"more\"", gz, true}, Case{"\"other\"", plain, false},
                        Case{plain.substr(1, 32), plain, false}, Case{"", plain, false},
                        Case{plain.substr(0, 20), plain, false}, Case{"junk, " + plain, plain, true},
                        Case{plain + "x", plain, false}, Case{plain + "x, " + gz, gz, true},
                        Case{"\"a,b\", " + plain, plain, true}}) {
    SCOPED_TRACE(c.header + " against " + c.tag);
    EXPECT_EQ(app::none_match_hits(c.header, c.tag), c.hit);
  }
}

TEST(SharedStore, EvictsLeastRecentlyUsedToStayWithinItsBytes) {
  const auto body = [](char c) { return stored(std::string(1000, c), "image/png"); };
  const std::size_t one = body('x')->footprint() + key(0).operation.capacity() + sizeof(std::uint32_t);
  Store store(3 * one + one / 2, weigh);  // room for three
  for (std::uint32_t i = 0; i < 3; ++i) store.insert(key(i), body(static_cast<char>('a' + i)));
  EXPECT_EQ(store.stats().entries, 3u);
  ASSERT_NE(store.find(key(0)), nullptr);  // 0 is now the most recently used: 1 goes first
  store.insert(key(3), body('d'));
  EXPECT_EQ(store.find(key(1)), nullptr);
  for (std::uint32_t i : {0u, 2u, 3u}) EXPECT_NE(store.find(key(i)), nullptr) << i;

  const auto s = store.stats();
  EXPECT_EQ(s.evictions, 1u);
  EXPECT_EQ(s.entries, 3u);
  EXPECT_LE(s.bytes, s.capacity);
  EXPECT_EQ(s.hits, 4u);
  EXPECT_EQ(s.misses, 1u);

  // The same key again replaces its entry; a value larger than the whole store is not kept and
  // evicts nothing.
  store.insert(key(3), body('e'));
  EXPECT_EQ(store.find(key(3))->body, std::string(1000, 'e'));
  EXPECT_EQ(store.stats().entries, 3u);
  store.insert(key(9), stored(std::string(10 * one, 'z'), "image/png"));
  EXPECT_EQ(store.find(key(9)), nullptr);
  EXPECT_EQ(store.stats().entries, 3u);
}

TEST(SharedStore, ZeroCapacityKeepsNothing) {
  Store store(0, weigh);
  store.insert(key(1), stored("{}"));
  EXPECT_EQ(store.find(key(1)), nullptr);
  EXPECT_EQ(store.stats().bytes, 0u);
}

// Requests that overlap share one computation and receive its very value, which is kept before
// any of them resumes; a failure reaches every waiter and is not kept.
TEST(SharedStore, OverlappingRequestsShareOneComputationAndItsValueIsKept) {
  boost::asio::io_context io;
  Store store(1 << 20, weigh);
  const app::SharedResponse value = stored("{\"a\":1}");
  int runs = 0;
  std::vector<Store::Outcome> got(4);
  for (auto& out : got) boost::asio::co_spawn(io, request(store, key(1), after(20, value, runs), out), boost::asio::detached);
  io.run();
  EXPECT_EQ(runs, 1);
  for (const auto& out : got) {
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, value);  // the very same object
  }
  EXPECT_EQ(store.peek(key(1)), value);
  EXPECT_EQ(store.stats().computations, 1u);

  int failing_runs = 0;
  std::vector<Store::Outcome> failed(2);
  for (auto& out : failed) {
    boost::asio::co_spawn(io, request(store, key(2), after(20, nullptr, failing_runs), out), boost::asio::detached);
  }
  io.restart();
  io.run();
  EXPECT_EQ(failing_runs, 1);
  for (const auto& out : failed) EXPECT_EQ(out, Store::Outcome(std::unexpected(app::ApiFailure{500, "boom"})));
  EXPECT_EQ(store.peek(key(2)), nullptr);
  // Once cleaned up, the key computes afresh.
  Store::Outcome again;
  boost::asio::co_spawn(io, request(store, key(2), after(1, nullptr, failing_runs), again), boost::asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(failing_runs, 2);
}
