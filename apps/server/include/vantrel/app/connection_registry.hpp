#pragma once
// The server's open connections as its caps see them: how many there are, in total and per client
// address, which of them wait without a request in progress, and which one to drop when a new
// connection would pass a cap. Thread-safe: the accepting loop admits, each connection's own loop
// marks it waiting or busy and removes it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantrel::app {

struct Connection {
  std::string address;  // the client's address, as bytes
  // Closes the connection from any thread (on its own loop); set when it is admitted.
  std::function<void()> close;
  bool waiting = true;   // no request in progress: idle, or its header incomplete
  bool dropped = false;  // closed to make room, or gone (no longer counted)
  std::chrono::steady_clock::time_point waiting_since;
  std::list<std::shared_ptr<Connection>>::iterator position;
};

class ConnectionRegistry {
 public:
  struct Admission {
    std::shared_ptr<Connection> admitted;  // null: refused
    std::shared_ptr<Connection> dropped;   // to be closed (its close())
  };

  ConnectionRegistry(std::size_t total, std::size_t per_client) : total_(total), per_client_(per_client) {}

  // A new connection from `address`: admitted when under both caps; otherwise it takes the place
  // of the longest-waiting connection (of the same address when that address is at its cap), or
  // is refused when there is none.
  [[nodiscard]] Admission admit(std::string address, std::function<void()> close);

  // The connection has a request in progress (false) or waits for one (true).
  void set_waiting(Connection& c, bool waiting);

  void remove(Connection& c);

  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] std::size_t open() const;

 private:
  [[nodiscard]] std::size_t count_of(const std::string& address) const;
  void forget(Connection& c);

  mutable std::mutex mutex_;
  std::size_t total_;
  std::size_t per_client_;
  std::list<std::shared_ptr<Connection>> open_;
  std::unordered_map<std::string, std::size_t> by_address_;
};

// The total cap kept below the process's file limit, with room (descriptor_reserve) for the
// listening socket, the files the computations open and the loops' own descriptors.
[[nodiscard]] std::size_t usable_connections(std::size_t wanted);

}  // namespace vantrel::app
