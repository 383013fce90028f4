#pragma once
// The set-up of one market-data test, in a context of its own: the Databento fake on loopback TLS, a key in the
// test environment table, a wall clock and a monotonic clock that move only when told, short request limits, and
// the commands.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/log.hpp"
#include "fakes/databento_server.hpp"
#include "fakes/test_ca.hpp"
#include "framework/router.hpp"
#include "marketdata/commands.hpp"
#include "marketdata/options.hpp"
#include "runtime/runtime.hpp"
#include "support/answer.hpp"
#include "support/fake_clock.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

namespace dk::test {

inline constexpr const char* kTestKey = "db-0123456789abcdefghijklmnopqrs";  // 32 characters

// A wall clock that tests move by hand; starts at 2026-12-17T12:00:30Z.
struct FakeWallClock {
  std::shared_ptr<std::chrono::system_clock::time_point> now = std::make_shared<std::chrono::system_clock::time_point>(
      std::chrono::seconds(1'797'508'830));
  void advance(std::chrono::milliseconds d) { *now += d; }
  std::function<std::chrono::system_clock::time_point()> fn() const {
    return [t = now] { return *t; };
  }
  std::int64_t seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now->time_since_epoch()).count();
  }
};

// The lines a capture saw under a target, each as "LEVEL message".
inline std::vector<std::string> lines_of(const log::Capture& capture, const std::string& target) {
  return log_lines(capture, target);
}

struct MarketFixture : ::testing::Test {
  MarketFixture() {
    env.set("DATABENTO_API_KEY", kTestKey);
    options.databento_base = databento.base_url();
    options.extra_ca_file = fakes::TestCa::instance().ca_file();
    options.wall_now = wall.fn();
    options.steady_now = steady.fn();
    // Short enough for the stall tests, long enough for ten TLS exchanges at once under a sanitizer on a busy machine.
    options.connect_timeout = std::chrono::seconds(10);
    options.idle_timeout = std::chrono::seconds(5);
    set_marketdata_options(ctx, options);
    register_marketdata_commands(router, ctx);
  }

  Answer call(const std::string& name, std::string_view args = "{}") {
    return call_and_wait(router, name, args, nullptr);
  }

  std::uint64_t now_ns() const { return static_cast<std::uint64_t>(wall.seconds()) * 1'000'000'000u; }

  fakes::FakeDatabento databento;
  FakeClock steady;
  FakeWallClock wall;
  MarketDataOptions options;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
};

}  // namespace dk::test
