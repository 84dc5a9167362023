#pragma once
// For tests of code that must never block on a FIFO named like a file: a thread that, once a
// deadline passes, opens the FIFO's writing end and closes it again, so that a reader stuck in
// open() or read() gets end-of-file and the test fails on fired() instead of hanging. Header-only.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vantrel::test {

class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::filesystem::path fifo, std::chrono::seconds deadline = std::chrono::seconds(10))
      : thread_([this, fifo = std::move(fifo), deadline] { watch(fifo, deadline); }) {}
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;
  ~FifoWatchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // True when the deadline passed while the code under test still ran: it was blocked.
  [[nodiscard]] bool fired() const noexcept { return fired_.load(); }

 private:
  void watch(const std::filesystem::path& fifo, std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, deadline, [this] { return done_; })) return;
    fired_ = true;
    // A writer can open without blocking only while a reader has the FIFO open: retry until the
    // blocked reader is there or the test is over.
    while (!done_) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace vantrel::test
