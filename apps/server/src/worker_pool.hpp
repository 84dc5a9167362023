#pragma once
// The threads that run the server's computations, in two lanes. Light work is what answers
// quickly: the cheap operations, and the last step of every computation (rendering an output,
// hashing and compressing an answer), so that a finished answer is never queued behind other
// computations. Heavy work is the rest (a surface's pixels and maps, a glTF export). Every
// worker takes light work before heavy work, and one more thread takes light work only: however
// many heavy computations are queued, a light one starts as soon as that thread is free.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::app {

class WorkerPool {
 public:
  enum class Lane : unsigned char { Light, Heavy };

  // `workers` threads for both lanes (at least one), and one for light work only.
  explicit WorkerPool(unsigned workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();  // stop(), then join()

  // Queues work; dropped when the pool has stopped. Any thread.
  void post(Lane lane, std::function<void()> work);
  // Drops the queued work; work already running goes on. Idempotent.
  void stop();
  // Waits for the running work to end (after stop()). Idempotent.
  void join();

 private:
  void run(bool light_only);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> light_;
  std::deque<std::function<void()>> heavy_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantrel::app
