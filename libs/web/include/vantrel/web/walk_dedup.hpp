#pragma once
// Sharing one computation among concurrent identical requests. The request layer keys its work
// (an operation name and the DIDs it touches); the first request for a key starts the
// computation, requests that arrive while it is in flight wait for the same one, and each
// receives its own copy of the outcome. Once the computation has finished and a caller has
// cleaned the key up, the next request starts afresh: nothing is cached beyond the in-flight
// window.
//
// Meant for one thread running many cooperative coroutines (a single-threaded Boost.Asio
// executor). The map guards its entries with an exclusive-borrow flag, tested at run time and
// never held across a suspension point; a re-entrant borrow is a programming error and stops the
// program.
//
// Per request:
//   auto handle = map.get_or_start(key, factory);   // never suspends
//   auto outcome = co_await handle.wait();            // a copy: T or E
//   map.cleanup_resolved(key);                        // never suspends

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vantrel::web {

// The key of a de-duplicated request: operation name and DIDs, equal when both are.
struct WalkKey {
  std::string operation;
  std::vector<std::uint32_t> dids;
  friend bool operator==(const WalkKey&, const WalkKey&) = default;
};

struct WalkKeyHash {
  [[nodiscard]] std::size_t operator()(const WalkKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.operation);
    for (const std::uint32_t did : k.dids) h ^= did + std::size_t{0x9E3779B97F4A7C15u} + (h << 6) + (h >> 2);
    return h ^ k.dids.size();
  }
};

// A value that grants one exclusive borrow at a time, checked at run time.
template <class V>
class BorrowCell {
 public:
  class Borrow {
   public:
    explicit Borrow(BorrowCell& cell) noexcept : cell_(&cell) {}
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { cell_->borrowed_ = false; }
    V& operator*() const noexcept { return cell_->value_; }
    V* operator->() const noexcept { return &cell_->value_; }

   private:
    BorrowCell* cell_;
  };

  // The exclusive borrow; taking it while it is already taken stops the program.
  [[nodiscard]] Borrow borrow_mut() {
    if (borrowed_) {
      std::fputs("WalkDedupMapT: entries already borrowed (a factory called back into its map)\n", stderr);
      std::abort();
    }
    borrowed_ = true;
    return Borrow(*this);
  }

 private:
  V value_{};
  bool borrowed_ = false;
};

// A computation yielding a T or an E. Awaitables start only when awaited, so a factory that
// returns one has not yet started any work.
template <class T, class E>
using WalkComputation = boost::asio::awaitable<std::expected<T, E>>;

// A reference-counted handle to one computation and, once finished, its outcome. Copies share
// the computation. The first waiter drives it; later waiters sleep until it has finished.
template <class T, class E>
class SharedComputation {
 public:
  using Outcome = std::expected<T, E>;

  explicit SharedComputation(WalkComputation<T, E> work) : state_(std::make_shared<State>()) {
    state_->work.emplace(std::move(work));
  }

  // True once the computation has produced its outcome (a T or an E); never suspends.
  [[nodiscard]] bool finished() const noexcept { return state_->outcome.has_value(); }

  // A copy of the outcome, running the computation if no waiter has started it yet. Rethrows
  // an exception that escaped the computation, and an operation_aborted system_error when the
  // driving waiter was destroyed before the computation finished.
  [[nodiscard]] boost::asio::awaitable<Outcome> wait() const { return wait_on(state_); }

 private:
  struct State;
  struct Driver;

  // The state is a parameter, copied into the coroutine frame, so the awaitable stays valid even
  // if this handle is gone before it is first resumed.
  static boost::asio::awaitable<Outcome> wait_on(std::shared_ptr<State> state) {
    for (;;) {
      if (state->outcome) co_return *state->outcome;
      if (state->fault) std::rethrow_exception(state->fault);
      if (state->work) {
        WalkComputation<T, E> work = std::move(*state->work);
        state->work.reset();
        const Driver driver(state);
        try {
          state->outcome.emplace(co_await std::move(work));
        } catch (...) {
          state->fault = std::current_exception();
        }
        continue;  // leaving the block wakes the other waiters
      }
      if (!state->wake) {
        state->wake.emplace(co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
      }
      (void)co_await state->wake->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

  struct State {
    std::optional<WalkComputation<T, E>> work;  // until the first waiter takes it
    std::optional<Outcome> outcome;
    std::exception_ptr fault;
    std::optional<boost::asio::steady_timer> wake;  // waiters other than the driver sleep on it
  };

  // Wakes the sleeping waiters when the driving waiter is done with the computation: finished,
  // failed, or destroyed mid-way (then the others see a fault rather than sleep for ever).
  struct Driver {
    std::shared_ptr<State> state;
    explicit Driver(std::shared_ptr<State> s) noexcept : state(std::move(s)) {}
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() {
      if (!state->outcome && !state->fault) {
        state->fault = std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
      }
      state->wake.reset();  // destroying the timer completes every pending wait
    }
  };

  std::shared_ptr<State> state_;
};

// The de-duplication map: key -> shared handle of the computation started for it.
template <class K, class T, class E, class Hash = std::hash<K>>
class WalkDedupMapT {
 public:
  using Handle = SharedComputation<T, E>;

  WalkDedupMapT() = default;

  // The key's handle: the existing one when the key has an entry (the factory is not called;
  // a finished entry not yet cleaned up yields its stored outcome), else a new handle around
  // factory(), stored under a copy of the key. The factory must not call back into this map.
  template <class Factory>
  [[nodiscard]] Handle get_or_start(const K& key, Factory&& factory) {
    auto entries = entries_.borrow_mut();
    if (const auto it = entries->find(key); it != entries->end()) return it->second;
    Handle handle(std::forward<Factory>(factory)());
    entries->emplace(key, handle);
    return handle;
  }

  // Removes the key's entry if its computation has finished; otherwise changes nothing.
  void cleanup_resolved(const K& key) {
    auto entries = entries_.borrow_mut();
    if (entries->empty()) return;
    if (const auto it = entries->find(key); it != entries->end() && it->second.finished()) entries->erase(it);
  }

  // Number of entries: computations started and not yet cleaned up.
  [[nodiscard]] std::size_t len() {
    auto entries = entries_.borrow_mut();
    return entries->size();
  }

 private:
  BorrowCell<std::unordered_map<K, Handle, Hash>> entries_;
};

// The map the request layer uses: requests keyed by operation name and DIDs.
template <class T, class E>
using WalkDedupMap = WalkDedupMapT<WalkKey, T, E, WalkKeyHash>;

}  // namespace vantrel::web
