/*
 * Runs posted work on n general threads and one thread that takes only light work, all waiting on
 * one condition variable under one mutex. stop sets stopped_ and empties both queues, and each
 * thread exits once its current work returns. join then waits for them.
 */
#include "worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace vantrel::app {

WorkerPool::WorkerPool(unsigned workers) {
  const unsigned n = std::max(1u, workers);
  // The extra slot is the light-only thread; workers of 0 still gives one general thread.
  threads_.reserve(n + 1);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(false); });
  threads_.emplace_back([this] { run(true); });
}

WorkerPool::~WorkerPool() {
  stop();
  join();
}

void WorkerPool::post(Lane lane, std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    (lane == Lane::Light ? light_ : heavy_).push_back(std::move(work));
  }
  // Light work may be for the light-only thread, heavy work for any other: wake them all when
  // in doubt is cheap next to a computation.
  wake_.notify_all();
}

void WorkerPool::stop() {
  // Queued work is moved out and destroyed when stop returns, outside the lock, so a capture whose
  // destructor calls post cannot deadlock on mutex_.
  std::deque<std::function<void()>> dropped_light;
  std::deque<std::function<void()>> dropped_heavy;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped_light.swap(light_);
    dropped_heavy.swap(heavy_);
  }
  wake_.notify_all();
}

void WorkerPool::join() {
  for (std::thread& t : threads_) {
    // Skips the calling thread, since a thread joining itself throws; this happens when work
    // running on the pool destroys it.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

void WorkerPool::run(bool light_only) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopped_ || !light_.empty() || (!light_only && !heavy_.empty()); });
      // After stop, a woken thread exits instead of taking more work.
      if (stopped_) return;
      // The wait's predicate ensures the chosen queue is non-empty; the light-only thread wakes
      // only with light_ non-empty.
      std::deque<std::function<void()>>& from = !light_.empty() ? light_ : heavy_;
      work = std::move(from.front());
      from.pop_front();
    }
    work();
  }
}

}  // namespace vantrel::app
