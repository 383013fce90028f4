// The blocking pool: a few plain threads taking work from one queue; they live until process exit.
#include "runtime/blocking.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dk {
namespace {

// The thread count is fixed and blocking_thread_count() reports it unchanged; all of these threads
// start in the constructor.
constexpr std::size_t kBlockingThreads = 4;

class BlockingPool {
 public:
  BlockingPool() {
    for (std::size_t i = 0; i < kBlockingThreads; ++i) threads_.emplace_back([this] { loop(); });
  }
  // This runs at static destruction. stopping_ is set under the lock so that no thread can test
  // the predicate and then miss the notify. loop() returns only on an empty queue, so work still
  // queued runs before the joins finish.
  ~BlockingPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    ready_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left to finish
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      // Work runs outside the lock, so other threads keep taking work and post() never waits
      // behind a long call.
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The pool is built on the first post_blocking(), using thread-safe static initialization.
BlockingPool& pool() {
  static BlockingPool p;
  return p;
}

}  // namespace

namespace detail {

void post_blocking(std::function<void()> work) { pool().post(std::move(work)); }

}  // namespace detail

std::size_t blocking_thread_count() noexcept { return kBlockingThreads; }

}  // namespace dk
