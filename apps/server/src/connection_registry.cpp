/*
 * Bounds the open connections, both in total and per client address. When a new one would exceed a
 * bound, one droppable connection is evicted to make room, and if none can go, nothing is
 * admitted. Each connection keeps its position in the open_ list so it can be erased directly.
 * by_address_ counts connections per address and drops an address when its count reaches zero. A
 * session marks itself waiting, writing or making progress, and these marks decide whether it can
 * be dropped. usable_connections sizes the total bound from the process's descriptor limit.
 */
#include "vantrel/app/connection_registry.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "vantrel/app/limits.hpp"

namespace vantrel::app {

ConnectionRegistry::Admission ConnectionRegistry::admit(std::string address, std::function<void()> close) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  Admission result;
  // A per_client_ of 0 means there is no per-address bound.
  const bool client_full = per_client_ != 0 && count_of(address) >= per_client_;
  if (client_full || open_.size() >= total_) {
    std::shared_ptr<Connection> chosen;
    std::size_t chosen_count = 0;
    for (const auto& c : open_) {
      if (!droppable(*c, now) || (client_full && c->address != address)) continue;
      // At the total cap the address holding the most connections gives one up; within an
      // address, the longest-waiting connection goes.
      const std::size_t count = client_full ? 0 : count_of(c->address);
      // For example, at the total cap with address A holding 3 connections and B holding 1, a
      // droppable connection of A goes, and among A's the one whose waiting_since is oldest.
      if (!chosen || count > chosen_count || (count == chosen_count && c->waiting_since < chosen->waiting_since)) {
        chosen = c;
        chosen_count = count;
      }
    }
    // No connection can be dropped: admitted stays empty and the caller must refuse the newcomer.
    if (!chosen) return result;
    forget(*chosen);
    // The mark makes the session's later remove skip forget, so its list position is not erased
    // twice.
    chosen->dropped = true;
    result.dropped = std::move(chosen);
  }
  auto c = std::make_shared<Connection>();
  c->address = std::move(address);
  c->close = std::move(close);
  c->waiting_since = now;
  open_.push_front(c);
  c->position = open_.begin();
  ++by_address_[c->address];
  result.admitted = std::move(c);
  return result;
}

void ConnectionRegistry::set_waiting(Connection& c, bool waiting) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  c.waiting = waiting;
  if (waiting) c.waiting_since = now;
}

void ConnectionRegistry::set_writing(Connection& c, bool writing) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  c.writing = writing;
  // Both the start and the end of a write reset the clock, so a stall is measured from the last
  // progress.
  c.waiting_since = now;
}

void ConnectionRegistry::progress(Connection& c) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  c.waiting_since = now;
}

bool ConnectionRegistry::droppable(const Connection& c, std::chrono::steady_clock::time_point now) const {
  // An idle connection between requests can always be dropped. A writing one can be dropped only
  // after stall_ without progress. One computing its answer can never be dropped.
  return c.waiting || (c.writing && now - c.waiting_since >= stall_);
}

void ConnectionRegistry::remove(Connection& c) {
  const std::lock_guard lock(mutex_);
  if (!c.dropped) forget(c);
  c.dropped = true;
}

std::size_t ConnectionRegistry::open() const {
  const std::lock_guard lock(mutex_);
  return open_.size();
}

std::size_t ConnectionRegistry::count_of(const std::string& address) const {
  const auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second;
}

void ConnectionRegistry::forget(Connection& c) {
  open_.erase(c.position);
  if (const auto it = by_address_.find(c.address); it != by_address_.end() && --it->second == 0) {
    by_address_.erase(it);
  }
}

std::size_t usable_connections(std::size_t wanted) {
  rlimit limit{};
  // If the limit cannot be read or is unlimited, the wanted count is used unchanged.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t reserve = descriptor_reserve;
  // For example, a limit of 1024 with a reserve of 100 leaves 924. A limit of 150 with the same
  // reserve leaves 75, half the limit.
  const rlim_t room = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
  return std::max<std::size_t>(1, std::min<std::size_t>(wanted, room));
}

}  // namespace vantrel::app
