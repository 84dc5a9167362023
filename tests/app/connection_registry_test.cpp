// The connection caps: who is admitted, and whose connection makes room for a new one.
#include "vantrel/app/connection_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Admits a connection from `address`, counting its closes in `closed`.
std::shared_ptr<app::Connection> admit(app::ConnectionRegistry& r, const std::string& address, int& closed,
                                       bool expect_drop = false) {
  auto a = r.admit(address, [&closed] { ++closed; });
  EXPECT_EQ(a.dropped != nullptr, expect_drop) << address;
  if (a.dropped) a.dropped->close();
  return a.admitted;
}

}  // namespace

// At the total cap, the address that holds the most connections gives one up (its longest
// waiting), however long the clients of other addresses have waited.
TEST(ConnectionRegistry, AtTheTotalCapTheAddressWithTheMostConnectionsGivesOneUp) {
  app::ConnectionRegistry r(6, 0, 1s);
  int closed = 0;
  const auto good_a = admit(r, "a", closed);  // waited longest
  const auto good_b = admit(r, "b", closed);
  std::vector<std::shared_ptr<app::Connection>> many;
  for (int i = 0; i < 4; ++i) many.push_back(admit(r, "x", closed));
  const auto newcomer = admit(r, "c", closed, true);
  ASSERT_NE(newcomer, nullptr);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(good_a->dropped);
  EXPECT_FALSE(good_b->dropped);
  EXPECT_TRUE(many.front()->dropped);  // x's longest waiting
  EXPECT_EQ(r.open(), 6u);
}

// At an address's own cap, only its own connections make room.
TEST(ConnectionRegistry, AtAnAddresssCapOnlyItsOwnConnectionsMakeRoom) {
  app::ConnectionRegistry r(100, 2, 1s);
  int closed = 0;
  const auto other = admit(r, "b", closed);
  const auto first = admit(r, "a", closed);
  const auto second = admit(r, "a", closed);
  const auto third = admit(r, "a", closed, true);
  EXPECT_TRUE(first->dropped);
  EXPECT_FALSE(other->dropped);
}

// A connection with a request in progress is never dropped; one writing an answer its client no
// longer reads counts as waiting once the write has made no progress for the stall time.
TEST(ConnectionRegistry, BusyConnectionsStayUntilTheirWriteStalls) {
  app::ConnectionRegistry r(1, 0, 50ms);
  int closed = 0;
  const auto busy = admit(r, "a", closed);
  r.set_waiting(*busy, false);
  EXPECT_EQ(r.admit("b", [] {}).admitted, nullptr);  // refused: none to drop
  r.set_writing(*busy, true);
  EXPECT_EQ(r.admit("b", [] {}).admitted, nullptr);  // writing, not yet stalled
  std::this_thread::sleep_for(60ms);
  r.progress(*busy);  // the client read a piece: not stalled
  EXPECT_EQ(r.admit("b", [] {}).admitted, nullptr);
  std::this_thread::sleep_for(60ms);
  const auto b = admit(r, "b", closed, true);  // stalled: dropped for the newcomer
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(busy->dropped);
}
