#pragma once
// The set-up of one dxlink stream test: the tastytrade fixture with a dxlink fake named by "/api-quote-tokens",
// scaled stream timing, a fixed wall clock, an application handle that records every event, and the log lines
// under "dxlink".
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_dxlink.hpp"
#include "framework/app_handle.hpp"
#include "support.hpp"
#include "support/eventually.hpp"
#include "tastytrade/dx_supervisor.hpp"
#include "tastytrade/options_stream.hpp"
#include "tastytrade/quote_streamer.hpp"
#include "tastytrade/stream_options.hpp"

namespace dk::test {

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload_json);
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events whose name starts with the prefix.
  std::vector<std::string> events(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// "LEVEL message" of every line under "dxlink".
inline std::vector<std::string> dx_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  std::istringstream in(capture.text());
  const std::string tag = "[dxlink][";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    const std::size_t close = line.find(']', at + tag.size());
    out.push_back(line.substr(at + tag.size(), close - at - tag.size()) + " " + line.substr(close + 2));
  }
  return out;
}

inline bool has_line(const log::Capture& capture, const std::string& line) {
  for (const auto& l : dx_lines(capture)) {
    if (l == line) return true;
  }
  return false;
}

inline std::string token_reply(const std::string& token, const std::string& url) {
  return fmt::format(R"({{"data":{{"token":"{}","dxlink-url":"{}","level":"api"}}}})", token, url);
}

struct StreamFixture : TastyFixture {
  StreamFixture() {
    live.route("GET", "/api-quote-tokens", fakes::Reply::json(200, token_reply("dx-token", dx.url())));
    stream.keepalive = std::chrono::seconds(30);
    stream.idle_limit = std::chrono::seconds(100);
    stream.auth_limit = std::chrono::seconds(10);
    // "Long enough" far beyond any failed attempt, even a TLS handshake under ASan on a loaded machine.
    stream.backoff = ReconnectOptions{.first = std::chrono::milliseconds(5),
                                      .cap = std::chrono::milliseconds(150),
                                      .long_enough = std::chrono::seconds(30)};
    stream.history_budget = std::chrono::milliseconds(2000);
    stream.history_wait_before = std::chrono::milliseconds(400);
    stream.history_wait_after = std::chrono::milliseconds(150);
    stream.unix_now = [t = unix_now] { return t->load(); };
    stream.backoff_seen = [w = waits](std::chrono::milliseconds d) {
      std::lock_guard lock(w->mutex);
      w->seen.push_back(d.count());
    };
    set_tasty_stream_options(ctx, stream);
  }

  ~StreamFixture() override { stop_all(); }

  // Stops both streams and waits for their tasks to end.
  void stop_all() {
    tasty_stream_close(ctx, app);
    tasty_options_stream_stop(ctx);
    for (const auto& slot : {tasty_stream_slot(ctx), tasty_options_slot(ctx)}) dx_wait_stopped(*slot);
  }

  void restart_timing() { set_tasty_stream_options(ctx, stream); }

  std::vector<long> backoffs() const {
    std::lock_guard lock(waits->mutex);
    return waits->seen;
  }

  Answer sync(const std::string& name, std::string_view args = "{}") { return test::call(router, name, args, &app); }

  struct Waits {
    std::mutex mutex;
    std::vector<long> seen;
  };

  FakeDxlink dx;
  RecordingApp app;
  TastyStreamOptions stream;
  std::shared_ptr<std::atomic<std::int64_t>> unix_now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  std::shared_ptr<Waits> waits = std::make_shared<Waits>();
  log::Capture capture;
};

}  // namespace dk::test
