// The pool: one io_context (created once, never destroyed, so I/O objects may outlive a shutdown) run by a few
// threads, and the registry of live tasks that shutdown aborts.
#include "runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/asio_bridge.hpp"
#include "runtime/pool.hpp"

namespace dk {
namespace {

// Set only on threads started by ensure_started(); require_plain_thread() and on_pool_thread()
// read it.
thread_local bool t_pool_thread = false;

// Clamps the hardware count to the range 2 to 8: 16 cores give 8, 4 give 4, and an unknown count
// (0) gives 2.
std::size_t pick_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::max<std::size_t>(2, std::min<std::size_t>(8, hardware));
}

class Pool {
 public:
  Pool() : threads_wanted_(pick_thread_count()), io_(new asio::io_context(static_cast<int>(threads_wanted_))) {}

  asio::io_context& io() {
    ensure_started();
    return *io_;
  }

  std::size_t thread_count() const noexcept { return threads_wanted_; }

  // Double-checked start: the acquire load is the fast path, and the relaxed recheck under
  // start_mu_ stops two starters. restart() clears the stopped state left by an earlier shutdown,
  // and the work guard keeps run() from returning while no work is queued.
  void ensure_started() {
    if (started_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(start_mu_);
    if (started_.load(std::memory_order_relaxed)) return;
    io_->restart();
    guard_.emplace(io_->get_executor());
    for (std::size_t i = 0; i < threads_wanted_; ++i) {
      threads_.emplace_back([io = io_] {
        t_pool_thread = true;
        io->run();
      });
    }
    started_.store(true, std::memory_order_release);
  }

  // A task registered while shutting_down_ is set is aborted at once, outside the lock, so
  // shutdown's wait for an empty registry covers it too.
  void register_task(const std::shared_ptr<detail::TaskState>& state) {
    bool abort_now = false;
    {
      std::lock_guard lock(live_mu_);
      live_.emplace(state.get(), state);
      abort_now = shutting_down_;
    }
    if (abort_now) state->abort();
  }

  // last is declared before the lock guard, so it is destroyed after the unlock; the state's final
  // release then runs without live_mu_ held. Emptying the registry wakes shutdown().
  void forget_task(detail::TaskState& state) {
    std::shared_ptr<detail::TaskState> last;  // dropped outside the lock
    std::lock_guard lock(live_mu_);
    const auto it = live_.find(&state);
    if (it == live_.end()) return;
    last = std::move(it->second);
    live_.erase(it);
    if (live_.empty()) live_cv_.notify_all();
  }

  // stop_mu_ serializes whole shutdowns. Tasks are snapshotted under live_mu_ and aborted outside
  // it, because forget_task() takes that mutex. The snapshot is cleared before the wait so it
  // holds no extra references. Only when the registry is empty are the guard dropped, the
  // io_context stopped and the threads joined outside start_mu_. started_ goes false after the
  // joins, so a later io() starts fresh threads.
  void shutdown() {
    std::lock_guard stop_lock(stop_mu_);
    if (!started_.load(std::memory_order_acquire)) return;
    std::vector<std::shared_ptr<detail::TaskState>> live;
    {
      std::lock_guard lock(live_mu_);
      shutting_down_ = true;
      for (const auto& [key, state] : live_) live.push_back(state);
    }
    for (const auto& state : live) state->abort();
    live.clear();
    {
      std::unique_lock lock(live_mu_);
      live_cv_.wait(lock, [this] { return live_.empty(); });
    }
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(start_mu_);
      guard_.reset();
      io_->stop();
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    {
      std::lock_guard lock(start_mu_);
      started_.store(false, std::memory_order_release);
    }
    std::lock_guard lock(live_mu_);
    // Cleared last, so tasks spawned after this are no longer aborted on registration.
    shutting_down_ = false;
  }

 private:
  const std::size_t threads_wanted_;
  asio::io_context* const io_;  // never deleted: sockets and timers may outlive a shutdown

  std::mutex stop_mu_;
  std::mutex start_mu_;
  std::atomic<bool> started_{false};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;

  std::mutex live_mu_;
  std::condition_variable live_cv_;
  std::unordered_map<detail::TaskState*, std::shared_ptr<detail::TaskState>> live_;
  bool shutting_down_ = false;
};

Pool& pool() {
  static Pool* const instance = new Pool();  // never destroyed: pool threads may still run during static destruction
  return *instance;
}

// The coroutine keeps state by value, so the task state outlives the wait; once JoinWait
// completes, a stored failure is rethrown to the joiner.
Task<void> join_task(std::shared_ptr<detail::TaskState> state) {
  co_await detail::JoinWait(state, std::nullopt, false);
  if (std::exception_ptr failure = state->failure()) std::rethrow_exception(failure);
}

}  // namespace

asio::io_context& io_context() { return pool().io(); }

namespace detail {

void post_to_pool(std::shared_ptr<TaskState> state) {
  asio::post(pool().io(), [state = std::move(state)] { state->run(); });
}

void register_task(const std::shared_ptr<TaskState>& state) { pool().register_task(state); }

void forget_task(TaskState& state) { pool().forget_task(state); }

// Throws when the caller is a pool thread, because blocking it would take one of the threads that
// run tasks.
void require_plain_thread(const char* what) {
  if (t_pool_thread) throw std::logic_error(std::string(what) + " would block a pool thread");
}

}  // namespace detail

// Each call ensures the pool runs, so instance() after shutdown() starts the threads again.
Runtime& Runtime::instance() {
  static Runtime runtime;
  pool().ensure_started();
  return runtime;
}

void Runtime::shutdown() {
  detail::require_plain_thread("Runtime::shutdown");
  pool().shutdown();
}

bool Runtime::on_pool_thread() noexcept { return t_pool_thread; }

std::size_t Runtime::thread_count() const noexcept { return pool().thread_count(); }

// The handle is taken out of the Task, so the Task no longer refers to the coroutine; the promise
// is bound to the shared state before start() so the state exists before the body can run.
TaskHandle Runtime::spawn(Task<void> task) {
  auto handle = detail::TaskAccess::release(task);
  if (!handle) throw std::logic_error("spawn of an empty Task");
  auto state = std::make_shared<detail::TaskState>(handle);
  handle.promise().bind(state.get(), {});
  state->start();
  return TaskHandle(std::move(state));
}

void Runtime::post(std::function<void()> work) { asio::post(pool().io(), std::move(work)); }

void TaskHandle::abort() const {
  if (state_) state_->abort();
}

bool TaskHandle::finished() const { return state_ && state_->finished(); }

bool TaskHandle::aborted() const { return state_ && state_->aborted(); }

Task<void> TaskHandle::join() const {
  if (!state_) throw std::logic_error("join on an empty TaskHandle");
  return join_task(state_);
}

// Blocks the calling thread until the task ends, then rethrows the task's failure here.
void TaskHandle::wait() const {
  if (!state_) throw std::logic_error("wait on an empty TaskHandle");
  detail::require_plain_thread("TaskHandle::wait");
  state_->wait();
  if (std::exception_ptr failure = state_->failure()) std::rethrow_exception(failure);
}

}  // namespace dk
