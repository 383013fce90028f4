/*
 * Runs every HTTP transfer on one background thread that owns a curl multi handle. Other threads
 * only push start or cancel commands onto a mutex-guarded queue and wake that thread, which
 * applies them in order, advances the transfers, hands each finished one its curl result and then
 * waits in curl_multi_poll. The driver is a function-local static built on first use after curl's
 * global init.
 */
#include "net/curl_driver.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace dk::net_detail {
namespace {

// Longest sleep of the I/O thread when curl has no timer of its own pending; curl shortens it as needed.
constexpr int kIdlePollMs = 60'000;

class Driver {
 public:
  Driver() {
    multi_ = curl_multi_init();
    // Without a multi handle no thread starts; ok() reports false and the destructor skips the
    // join.
    if (multi_ == nullptr) return;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
    thread_ = std::thread([this] { run(); });
  }

  ~Driver() {
    if (multi_ == nullptr) return;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    // The flag is set under the lock before the wakeup, so the loop sees it on its next pass;
    // commands still queued are applied first, then the remaining transfers are dropped.
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool ok() const noexcept { return multi_ != nullptr; }

  void start(std::uint64_t id, std::unique_ptr<CurlTransfer> transfer) {
    {
      std::lock_guard lock(mu_);
      commands_.push_back({id, std::move(transfer)});
    }
    curl_multi_wakeup(multi_);
  }

  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mu_);
      // A null transfer marks a cancel; sharing the queue with starts means a cancel queued after
      // its start is applied after it.
      commands_.push_back({id, nullptr});
    }
    curl_multi_wakeup(multi_);
  }

 private:
  // A start carries its transfer; a cancel carries none. One queue keeps them in order.
  struct Command {
    std::uint64_t id;
    std::unique_ptr<CurlTransfer> transfer;
  };

  void run() {
    // A TLS write to a peer that has gone must fail with EPIPE here, not end the process.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    std::vector<Command> commands;
    for (;;) {
      bool stopping = false;
      {
        std::lock_guard lock(mu_);
        // Swapping takes the whole queue in one short hold of the lock, so callers never wait on
        // curl work.
        commands.swap(commands_);
        stopping = stopping_;
      }
      for (Command& command : commands) {
        if (command.transfer) {
          add(command.id, std::move(command.transfer));
        } else {
          // A cancel for an id no longer active, already finished or never added, does nothing.
          remove(command.id, false);
        }
      }
      commands.clear();
      if (stopping) break;

      int running = 0;
      // Performing before the poll drives newly added handles at once instead of after the next
      // wakeup.
      curl_multi_perform(multi_, &running);
      collect_finished();
      const CURLMcode polled = curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
      if (polled != CURLM_OK) {
        // Not expected; a short pause keeps a persistent failure from spinning.
        log::warn("http", "curl_multi_poll failed: {}", curl_multi_strerror(polled));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::vector<std::uint64_t> ids;
    ids.reserve(active_.size());
    for (const auto& entry : active_) ids.push_back(entry.first);
    // After stopping, each transfer still active is removed with shutting_down true, so its
    // dropped(true) runs.
    for (const std::uint64_t id : ids) remove(id, true);
  }

  void add(std::uint64_t id, std::unique_ptr<CurlTransfer> transfer) {
    CURL* easy = transfer->easy();
    // The transfer's id travels in curl's private pointer; it is never dereferenced.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<std::uintptr_t>(id)));
    const CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
      log::warn("http", "curl_multi_add_handle failed: {}", curl_multi_strerror(added));
      transfer->finished(CURLE_FAILED_INIT);
      return;  // deleting the transfer lets its task go
    }
    active_.emplace(id, std::move(transfer));
  }

  void remove(std::uint64_t id, bool shutting_down) {
    const auto found = active_.find(id);
    if (found == active_.end()) return;
    // Moved out before the erase so the transfer outlives the removal and is destroyed here, after
    // dropped().
    std::unique_ptr<CurlTransfer> transfer = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, transfer->easy());
    transfer->dropped(shutting_down);
  }

  void collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      char* slot = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
      const auto found = active_.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot)));
      if (found == active_.end()) {
        curl_multi_remove_handle(multi_, easy);
        continue;
      }
      std::unique_ptr<CurlTransfer> transfer = std::move(found->second);
      active_.erase(found);
      curl_multi_remove_handle(multi_, easy);
      transfer->finished(code);
    }
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Command> commands_;
  bool stopping_ = false;
  // Touched only by the I/O thread.
  std::unordered_map<std::uint64_t, std::unique_ptr<CurlTransfer>> active_;
};

// Ids start at 1; relaxed order is enough because only uniqueness matters.
std::atomic<std::uint64_t> g_next_id{1};

Result<Driver*> driver() {
  // Static locals run curl's global init and the driver's construction once, on the first call
  // from any thread.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_ALL);
  if (global != CURLE_OK) return fail(fmt::format("could not start the HTTP client: {}", curl_easy_strerror(global)));
  static Driver instance;
  if (!instance.ok()) return fail("could not start the HTTP client: curl_multi_init failed");
  return &instance;
}

}  // namespace

Result<void> curl_ready() {
  Result<Driver*> ready = driver();
  if (!ready) return fail(ready.error());
  return {};
}

std::uint64_t curl_next_id() noexcept { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

// Dereferences without a check, relying on curl_ready() having succeeded.
void curl_start(std::uint64_t id, std::unique_ptr<CurlTransfer> transfer) { (*driver())->start(id, std::move(transfer)); }

void curl_cancel(std::uint64_t id) {
  // A cancel when the driver could not start is ignored.
  if (Result<Driver*> ready = driver()) (*ready)->cancel(id);
}

}  // namespace dk::net_detail
