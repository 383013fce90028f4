#pragma once
// The set-up of one Alpaca trade-stream test, in a context of its own: the market-data stream as a loopback TLS
// WebSocket fake on "/v2/iex", keys from a Store record the test changes, a steady clock read from a script and
// then moving by a settable step, back-off waits recorded and cut to a millisecond, an application handle that
// records every event, and the log lines under "alpaca".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "alpaca_stream/commands.hpp"
#include "alpaca_stream/stream_control.hpp"
#include "alpaca_stream/stream_options.hpp"
#include "alpaca_stream/stream_slot.hpp"
#include "core/context.hpp"
#include "core/log.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/ws_server.hpp"
#include "framework/app_handle.hpp"
#include "framework/router.hpp"
#include "runtime/timer.hpp"
#include "support/answer.hpp"
#include "support/eventually.hpp"
#include "support/test_env.hpp"

namespace dk::test {

using namespace std::chrono_literals;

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
  std::size_t count(std::string_view event) const {
    std::size_t n = 0;
    for (const std::string& e : events()) n += e == event ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A steady clock that first returns the scripted offsets (milliseconds) and then moves by `step` on every read.
class ScriptedClock {
 public:
  std::chrono::steady_clock::time_point read() {
    std::lock_guard lock(mutex_);
    if (!script_.empty()) {
      at_ = script_.front();
      script_.pop_front();
    } else {
      at_ += step_;
    }
    return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) + std::chrono::milliseconds(at_);
  }
  void script(std::deque<std::int64_t> offsets) {
    std::lock_guard lock(mutex_);
    script_ = std::move(offsets);
  }
  void step(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    step_ = ms;
  }

 private:
  std::mutex mutex_;
  std::deque<std::int64_t> script_;
  std::int64_t at_ = 0;
  std::int64_t step_ = 1000;
};

// "LEVEL message" of every line under "alpaca".
inline std::vector<std::string> alpaca_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  std::istringstream in(capture.text());
  const std::string tag = "[alpaca][";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    const std::size_t close = line.find(']', at + tag.size());
    out.push_back(line.substr(at + tag.size(), close - at - tag.size()) + " " + line.substr(close + 2));
  }
  return out;
}

inline fakes::WsStep after_login() { return fakes::WsStep::wait_for(fakes::FrameKind::text, 2); }

inline std::string trade(std::string_view symbol, double price, std::string_view time) {
  return fmt::format(R"({{"T":"t","S":"{}","p":{},"s":100,"t":"{}","x":"V","i":1}})", symbol, price, time);
}

struct StreamFixture : ::testing::Test {
  StreamFixture() {
    server.accept_path("/v2/iex");
    store.paper = AlpacaKeyPair{"PKPAPER", "paper-secret"};
    store.live = AlpacaKeyPair{"AKLIVE", "live-secret"};
    store.paper_mode = true;
    options.url = server.url("/v2/iex");
    options.extra_ca_file = fakes::TestCa::instance().ca_file();
    options.now = [this] { return clock.read(); };
    options.wait = [this](std::chrono::milliseconds delay) {
      {
        std::lock_guard lock(mutex);
        waits.push_back(delay.count());
      }
      return sleep_for(1ms);
    };
    set_alpaca_stream_options(ctx, options);
    set_alpaca_stream_keys(ctx, [this] {
      std::lock_guard lock(mutex);
      return store;
    });
    register_alpaca_stream_commands(router, ctx);
  }
  ~StreamFixture() override {
    alpaca_signal_stream_stop(ctx);
    alpaca_stream_wait_stopped(ctx);
    server.stop();
  }

  void apply(const std::function<void(AlpacaStreamOptions&)>& change) {
    change(options);
    set_alpaca_stream_options(ctx, options);
  }
  void keys(AlpacaStore next) {
    std::lock_guard lock(mutex);
    store = std::move(next);
  }
  Answer start(std::string_view symbol) {
    return call(router, "alpaca_stream_start", fmt::format(R"({{"symbol":"{}"}})", symbol), &app);
  }
  std::vector<std::int64_t> recorded_waits() {
    std::lock_guard lock(mutex);
    return waits;
  }
  // The text frames the client sent on one connection.
  std::vector<std::string> texts_on(std::size_t connection) const {
    std::vector<std::string> out;
    for (const fakes::WsFrameSeen& f : server.frames_on(connection)) {
      if (f.kind == fakes::FrameKind::text) out.push_back(f.payload);
    }
    return out;
  }
  std::vector<std::string> trades() const {
    std::vector<std::string> out;
    for (const std::string& e : app.events()) {
      if (e.starts_with("alpaca-trade ")) out.push_back(e.substr(13));
    }
    return out;
  }

  fakes::WsServer server{fakes::WsServer::Options{.tls = true}};
  std::mutex mutex;
  AlpacaStore store;
  std::vector<std::int64_t> waits;
  ScriptedClock clock;
  AlpacaStreamOptions options;
  RecordingApp app;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
};

}  // namespace dk::test
