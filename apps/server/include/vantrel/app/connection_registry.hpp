#pragma once
// The server's open connections as its caps see them: how many there are, in total and per client
// address, which of them wait without a request in progress (idle, an incomplete header, or an
// answer the client has stopped reading), and which one to drop when a new connection would pass
// a cap. Thread-safe: the accepting loop admits, each connection's own loop marks its state and
// removes it.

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
  bool writing = false;  // an answer being written; stalled when the client has read none of it lately
  bool dropped = false;  // closed to make room, or gone (no longer counted)
  // Since when it waits, or since its write last moved.
  std::chrono::steady_clock::time_point waiting_since;
  std::list<std::shared_ptr<Connection>>::iterator position;
};

class ConnectionRegistry {
 public:
  struct Admission {
    std::shared_ptr<Connection> admitted;  // null: refused
    std::shared_ptr<Connection> dropped;   // to be closed (its close())
  };

  // stall: how long a write may make no progress before its connection counts as waiting.
  ConnectionRegistry(std::size_t total, std::size_t per_client, std::chrono::milliseconds stall)
      : total_(total), per_client_(per_client), stall_(stall) {}

  // A new connection from `address`: admitted when under both caps; otherwise it takes the place
  // of a waiting connection, or is refused when there is none. At the address's own cap, the
  // longest-waiting connection of that address goes; at the total cap, the longest-waiting one of
  // the address that holds the most connections, so that many connections from few addresses
  // never push out the clients that hold one or two.
  [[nodiscard]] Admission admit(std::string address, std::function<void()> close);

  // The connection has a request in progress (false) or waits for one (true).
  void set_waiting(Connection& c, bool waiting);
  // The connection writes an answer (true) or has finished (false); progress() after every piece
  // the client took.
  void set_writing(Connection& c, bool writing);
  void progress(Connection& c);

  void remove(Connection& c);

  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] std::size_t open() const;

 private:
  [[nodiscard]] std::size_t count_of(const std::string& address) const;
  [[nodiscard]] bool droppable(const Connection& c, std::chrono::steady_clock::time_point now) const;
  void forget(Connection& c);

  mutable std::mutex mutex_;
  std::size_t total_;
  std::size_t per_client_;
  std::chrono::milliseconds stall_;
  std::list<std::shared_ptr<Connection>> open_;
  std::unordered_map<std::string, std::size_t> by_address_;
};

// The total cap kept below the process's file limit, with room (descriptor_reserve) for the
// listening socket, the files the computations open and the loops' own descriptors.
[[nodiscard]] std::size_t usable_connections(std::size_t wanted);

}  // namespace vantrel::app
