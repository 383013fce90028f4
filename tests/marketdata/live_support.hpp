/*
 * Shared set-up for the live-stream tests. LiveFixture extends MarketFixture; it starts with the
 * gateway port on a closed port and 10 s timeouts, and writes the live options back into the
 * context whenever use or set_live changes them. RecordingApp is the AppHandle given to the start
 * command, storing each emitted event under a mutex so the test thread can poll it. The destructor
 * stops the stream and waits for its task before the context goes.
 */
#pragma once
// The set-up of the live-stream tests: the market-data fixture plus the live gateway fake's address, an application
// handle that records every event, and the stream stopped and its task ended before the context goes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/databento_live.hpp"
#include "framework/app_handle.hpp"
#include "marketdata/live_options.hpp"
#include "marketdata/live_stream.hpp"
#include "records/codec.hpp"
#include "records/market.hpp"
#include "support.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"

namespace dk::test {

class RecordingApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(const std::string& name, const std::string& payload) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Event& e : events_) n += e.name == name && e.payload == payload ? 1 : 0;
    return n;
  }
  // Polls with eventually until name and payload have been emitted at least times times; returns
  // false if that never happens.
  bool wait_for(const std::string& name, const std::string& payload, std::size_t times = 1) const {
    return eventually([&] { return count(name, payload) >= times; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline std::ostream& operator<<(std::ostream& os, const RecordingApp::Event& e) {
  return os << e.name << " " << e.payload;
}

inline RecordingApp::Event up() { return {"databento-stream", "\"up\""}; }
inline RecordingApp::Event down() { return {"databento-stream", "\"down\""}; }
inline RecordingApp::Event trade(std::string symbol, double price, double size, std::int64_t time) {
  return {"databento-trade", json::to_json(TradePrint{std::move(symbol), price, size, time})};
}

struct LiveFixture : MarketFixture {
  LiveFixture() {
    live.host = "127.0.0.1";
    live.port = closed_port();
    live.login_timeout = std::chrono::seconds(10);
    live.silence_timeout = std::chrono::seconds(10);
    set_live_options(ctx, live);
  }
  ~LiveFixture() override { stop_and_join(); }

  // Changes only the port, keeping every other live option as it was.
  void use(const fakes::TcpGateway& gateway) {
    live.port = gateway.port();
    set_live_options(ctx, live);
  }
  void set_live(const LiveOptions& o) {
    live = o;
    set_live_options(ctx, live);
  }
  Answer start(std::string_view symbols_json) {
    return test::call(router, "databento_stream_start", std::string(R"({"symbols":)") + std::string(symbols_json) + "}",
                      &app);
  }
  Answer bars(const std::string& symbol) {
    return test::call(router, "databento_recent_bars", R"({"symbol":")" + symbol + R"("})");
  }
  // The handle is read before the stop, because after a stop databento_stream_handle is empty and
  // there would be nothing left to wait on.
  void stop_and_join() {
    const TaskHandle running = databento_stream_handle(ctx);
    databento_stream_stop(ctx);
    if (running) running.wait();
  }
  std::int64_t now_s() const { return wall.seconds(); }

  LiveOptions live;
  RecordingApp app;
};

inline constexpr std::int64_t kPx = 1'000'000'000;  // one price unit in DBN's fixed point

}  // namespace dk::test
