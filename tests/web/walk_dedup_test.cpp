/*
 * Tests WalkDedupMap, which lets concurrent requests for the same WalkKey share one computation.
 * Each test starts requests through get_or_start with a factory that counts its calls. It drives
 * the coroutines on a single-threaded io_context, then checks the run count, every waiter's
 * outcome and len() after cleanup_resolved. Together the tests require that a factory runs once
 * per key while that key's entry exists, that a finished entry stays until it is cleaned up, that
 * cleanup removes only finished entries, and that a factory calling back into the map aborts.
 */
#include "vantrel/web/walk_dedup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <vector>

using namespace vantrel::web;
namespace asio = boost::asio;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = std::expected<Bytes, std::string>;
using Map = WalkDedupMap<Bytes, std::string>;

// Suspends the calling coroutine on a steady_timer, so other spawned tasks can run meanwhile; the
// delays below decide which requests overlap.
asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

// A computation that yields value after ms milliseconds.
WalkComputation<Bytes, std::string> delayed(Outcome value, int ms) {
  co_await sleep_ms(ms);
  co_return value;
}

// A factory that counts its calls in runs.
auto factory(int& runs, Outcome value, int ms = 30) {
  // runs is captured by reference so the test can read the count afterwards; value is moved in
  // once, and each call passes a copy to delayed, so repeated calls yield the same outcome.
  return [&runs, value = std::move(value), ms] {
    ++runs;
    return delayed(value, ms);
  };
}

// get or start, await, clean up. (g++ 12 rejects braced lists and string literals in a full
// expression that contains co_await, so the coroutines below build their values beforehand.)
template <class F>
asio::awaitable<Outcome> request(Map& map, WalkKey key, F make) {
  // The entry is removed only after wait completes, so any request arriving while this one is
  // suspended joins the same computation.
  auto handle = map.get_or_start(key, make);
  Outcome out = co_await handle.wait();
  map.cleanup_resolved(key);
  co_return out;
}

// Runs every coroutine on one single-threaded io_context until all are done; exceptions escape.
void run_all(asio::io_context& io, std::vector<asio::awaitable<void>> tasks) {
  for (auto& t : tasks) {
    // The completion handler rethrows, so a failing task ends io.run() with its exception instead
    // of being swallowed.
    asio::co_spawn(io, std::move(t), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  }
  // Returns once every spawned task has finished; with one thread, tasks interleave only at
  // co_await points.
  io.run();
}

WalkKey key(std::string op, std::vector<std::uint32_t> dids) { return {std::move(op), std::move(dids)}; }

}  // namespace

TEST(WalkKey, EqualOnlyWhenTextAndDidsAre) {
  EXPECT_EQ(key("a", {1, 2}), key("a", {1, 2}));
  EXPECT_EQ(WalkKeyHash{}(key("a", {1, 2})), WalkKeyHash{}(key("a", {1, 2})));
  // Order and length of the DID list both matter: {1} differs from {1, 0}.
  EXPECT_NE(key("a", {1, 2}), key("a", {2, 1}));
  EXPECT_NE(key("a", {1}), key("a", {1, 0}));
  EXPECT_NE(key("a", {1}), key("b", {1}));
}

TEST(WalkDedup, SingleRequestRunsOnceAndCleansUp) {
  asio::io_context io;
  Map map;
  int runs = 0;
  Outcome got;
  std::vector<asio::awaitable<void>> tasks;
  // State goes in as parameters rather than captures, because a coroutine lambda's captures live
  // in the temporary lambda object, which is gone before the coroutine resumes.
  tasks.push_back([](Map& m, int& r, Outcome& out) -> asio::awaitable<void> {
    const auto k = key("fetchEntityAnimationKeyframes", {0x02000001});
    auto make = factory(r, Bytes{1, 2, 3});
    out = co_await request(m, k, make);
  }(map, runs, got));
  run_all(io, std::move(tasks));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(got, Outcome(Bytes{1, 2, 3}));
  EXPECT_EQ(map.len(), 0u);
}

TEST(WalkDedup, OverlappingRequestsShareOneRun) {
  asio::io_context io;
  Map map;
  int runs = 0;
  const auto k = key("fetchBuildingPlacement", {0x02000123});
  std::vector<Map::Handle> handles;
  // Only the first call finds no entry and invokes the factory; the other nine get handles to the
  // same pending entry.
  for (int i = 0; i < 10; ++i) handles.push_back(map.get_or_start(k, factory(runs, Bytes{0xAB, 0xCD, 0xEF}, 50)));
  EXPECT_EQ(runs, 1);  // the factory ran once, but nothing has run the computation yet
  EXPECT_EQ(map.len(), 1u);
  EXPECT_FALSE(handles[0].finished());

  std::vector<Outcome> got(10);
  std::vector<asio::awaitable<void>> tasks;
  for (int i = 0; i < 10; ++i) {
    // Each task gets its own copy of a handle, yet all ten await the single 50 ms computation.
    tasks.push_back([](Map::Handle h, Outcome& out) -> asio::awaitable<void> { out = co_await h.wait(); }(handles[i], got[i]));
  }
  run_all(io, std::move(tasks));
  EXPECT_EQ(runs, 1);
  for (const auto& g : got) EXPECT_EQ(g, Outcome(Bytes{0xAB, 0xCD, 0xEF}));
  EXPECT_TRUE(handles[9].finished());
  // Nothing was cleaned up by the waiters, so the finished entry stays until this call removes it.
  map.cleanup_resolved(k);
  EXPECT_EQ(map.len(), 0u);
}

TEST(WalkDedup, RequestsThatDoNotOverlapRunEachTime) {
  struct Case {
    const char* op;
    int requests;
  };
  for (const Case& c : {Case{"export-seq", 3}, Case{"export-no-overlap", 5}}) {
    SCOPED_TRACE(c.op);
    asio::io_context io;
    Map map;
    int runs = 0;
    std::vector<asio::awaitable<void>> tasks;
    // Each request is awaited and cleaned up before the next starts, so no two overlap and every
    // one calls its factory: 3 and 5 runs.
    tasks.push_back([](Map& m, int& r, Case cs) -> asio::awaitable<void> {
      for (int i = 0; i < cs.requests; ++i) {
        const Bytes want{static_cast<std::uint8_t>(i)};
        const auto k = key(cs.op, {0});
        auto make = factory(r, want, 5);
        const auto out = co_await request(m, k, make);
        EXPECT_EQ(out, Outcome(want));
        EXPECT_EQ(m.len(), 0u);
      }
    }(map, runs, c));
    run_all(io, std::move(tasks));
    EXPECT_EQ(runs, c.requests);
  }
}

TEST(WalkDedup, DistinctKeysNeverShare) {
  struct Case {
    const char* what;
    std::vector<WalkKey> keys;  // one concurrent request each
    int want_runs;
  };
  std::vector<WalkKey> four;
  // Three, two, three and two requests make ten requests over four distinct keys, so four runs are
  // expected.
  for (const auto& [op, n] : {std::pair{"exportA", 3}, {"exportB", 2}, {"exportC", 3}, {"exportD", 2}}) {
    for (int i = 0; i < n; ++i) four.push_back(key(op, {0}));
  }
  std::vector<WalkKey> many;
  // i % 25 spreads 119 requests over DIDs 0 to 24, giving 25 keys and 25 runs.
  for (std::uint32_t i = 0; i < 119; ++i) many.push_back(key("fetchEntityAnimationKeyframes", {i % 25}));

  for (const Case& c : {Case{"ten over four keys", four, 4}, Case{"119 over 25 keys", many, 25}}) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    Map map;
    int runs = 0;
    std::vector<Outcome> got(c.keys.size());
    std::vector<asio::awaitable<void>> tasks;
    // Each key's computation yields its own op length and first DID.
    const auto value_of = [](const WalkKey& k) {
      // For "exportB" with DID 0 this is {'B', 0}; distinct keys yield distinct bytes, so a waiter
      // that got another key's outcome would fail the check.
      return Bytes{static_cast<std::uint8_t>(k.operation.back()), static_cast<std::uint8_t>(k.dids[0])};
    };
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      // All tasks are spawned before io.run and each computation takes 50 ms, so requests for the
      // same key overlap and share one run.
      tasks.push_back([](Map& m, WalkKey k, auto make, Outcome& out) -> asio::awaitable<void> {
        out = co_await request(m, k, make);
      }(map, c.keys[i], factory(runs, value_of(c.keys[i]), 50), got[i]));
    }
    run_all(io, std::move(tasks));
    EXPECT_EQ(runs, c.want_runs);
    for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(got[i], Outcome(value_of(c.keys[i]))) << i;
    EXPECT_EQ(map.len(), 0u);
  }
}

TEST(WalkDedup, ErrorsReachTheWaitersAndAreNotRemembered) {
  asio::io_context io;
  Map map;
  int runs = 0;
  const auto k = key("export-fail", {0x99});
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back([](Map& m, int& r, WalkKey kk) -> asio::awaitable<void> {
    // The failing computation yields this error through the same path as a value.
    const Outcome boom = std::unexpected(std::string("boom"));
    auto failing = factory(r, boom);
    const auto first = co_await request(m, kk, failing);
    EXPECT_EQ(first, boom);
    // Cleanup removes an entry that finished with an error too, so the next request starts a new
    // run instead of reusing the error.
    EXPECT_EQ(m.len(), 0u);
    auto succeeding = factory(r, Bytes{7});
    const auto second = co_await request(m, kk, succeeding);
    EXPECT_EQ(second, Outcome(Bytes{7}));
  }(map, runs, k));
  run_all(io, std::move(tasks));
  EXPECT_EQ(runs, 2);
}

TEST(WalkDedup, CleanupLeavesAbsentAndRunningKeysAlone) {
  asio::io_context io;
  Map map;
  int runs = 0;
  const auto k = key("export", {1});
  // With the map empty, this and the next two calls must change nothing; the entry for k has not
  // yet been awaited.
  map.cleanup_resolved(k);  // empty map
  EXPECT_EQ(map.len(), 0u);
  auto handle = map.get_or_start(k, factory(runs, Bytes{1}, 40));
  map.cleanup_resolved(key("export", {2}));  // no entry for this key
  map.cleanup_resolved(k);                   // not started yet
  EXPECT_EQ(map.len(), 1u);

  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back([](Map::Handle h) -> asio::awaitable<void> { (void)co_await h.wait(); }(handle));
  tasks.push_back([](Map& m, WalkKey kk, Map::Handle h) -> asio::awaitable<void> {
    // 10 ms falls inside the 40 ms computation, so the entry is still running when cleanup is
    // tried.
    co_await sleep_ms(10);
    EXPECT_FALSE(h.finished());
    m.cleanup_resolved(kk);  // running
    EXPECT_EQ(m.len(), 1u);
  }(map, k, handle));
  run_all(io, std::move(tasks));
  EXPECT_TRUE(handle.finished());
  map.cleanup_resolved(k);
  EXPECT_EQ(map.len(), 0u);
  EXPECT_EQ(runs, 1);
}

TEST(WalkDedup, FinishedEntryServesItsOutcomeUntilCleanedUp) {
  asio::io_context io;
  Map map;
  int runs = 0;
  const auto k = key("fetchEntityAnimationKeyframes", {0x02000005});
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back([](Map& m, int& r, WalkKey kk) -> asio::awaitable<void> {
    // First request forgets to clean up.
    const Outcome stored = Bytes{4, 5}, fresh = Bytes{9};
    auto first = m.get_or_start(kk, factory(r, stored));
    const auto got_first = co_await first.wait();
    EXPECT_EQ(got_first, stored);
    // The finished entry answers directly: the factory is not called, so runs stays at 1 until the
    // third request.
    auto second = m.get_or_start(kk, factory(r, fresh));
    EXPECT_TRUE(second.finished());
    const auto got_second = co_await second.wait();
    EXPECT_EQ(got_second, stored);
    m.cleanup_resolved(kk);
    auto make = factory(r, fresh);
    const auto got_third = co_await request(m, kk, make);
    EXPECT_EQ(got_third, fresh);
  }(map, runs, k));
  run_all(io, std::move(tasks));
  EXPECT_EQ(runs, 2);
}

TEST(WalkDedup, FactoryCallingBackIntoTheMapStopsTheProgram) {
  EXPECT_DEATH(
      {
        Map map;
        int runs = 0;
        (void)map.get_or_start(key("x", {}), [&] {
          (void)map.len();
          // Calling len() from inside the factory, while get_or_start is still running, must abort
          // with the "already borrowed" message.
          return factory(runs, Bytes{})();
        });
      },
      "already borrowed");
}
