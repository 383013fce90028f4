// The reconnect policy's waits for the streams' numbers, driven by a hand-moved clock.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "runtime/reconnect_policy.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Test clock whose time moves only when a test adds to now; fn hands the policy a lambda that
// reads now through this, so the clock must outlive the policy, which holds because each test
// declares the clock first.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  ReconnectPolicy::Clock fn() {
    return [this] { return now; };
  }
};

// Each entry: how long the link lived before it ended, and the wait the policy must give after it.
struct Link {
  ms lived;
  ms wait;
};

// One parameter set: name becomes the test name suffix, options build the policy, and links are
// played in order against that one policy.
struct PolicyCase {
  const char* name;
  ReconnectOptions options;
  std::vector<Link> links;
};

class ReconnectPolicyTest : public testing::TestWithParam<PolicyCase> {};

TEST_P(ReconnectPolicyTest, WaitsFollowTheLinks) {
  ManualClock clock;
  ReconnectPolicy policy(GetParam().options, clock.fn());
  int index = 0;
  for (const Link& link : GetParam().links) {
    // Each link marks the attempt, lets the clock run for the link's life, asks for the wait, then
    // moves the clock through that wait so the next attempt starts after it; index tags which
    // entry failed.
    policy.attempt_started();
    clock.now += link.lived;
    EXPECT_EQ(policy.next_delay(), link.wait) << "link " << index;
    clock.now += policy.current();
    ++index;
  }
}

// Traced: failing_at_once doubles from 1000 to 8000 and then stays at 15000; in long_link_resets a
// 30 s link gives 500 ms and the next short link starts again at 1000, while 29999 ms still counts
// as short; in large_factor_saturates 1 ms times 1'000'000 is 1000 s, so every wait is the 10 s
// cap.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReconnectPolicyTest,
    testing::Values(
        PolicyCase{"failing_at_once",
                   ReconnectPolicy::streams(),
                   {{0ms, 1000ms}, {0ms, 2000ms}, {0ms, 4000ms}, {0ms, 8000ms}, {0ms, 15000ms}, {0ms, 15000ms}}},
        PolicyCase{"long_link_resets",
                   ReconnectPolicy::streams(),
                   {{10ms, 1000ms}, {5s, 2000ms}, {30s, 500ms}, {0ms, 1000ms}, {29999ms, 2000ms}, {45s, 500ms}}},
        PolicyCase{"gateway_from_one_second",
                   ReconnectPolicy::gateway(),
                   {{0ms, 2000ms}, {0ms, 4000ms}, {0ms, 8000ms}, {0ms, 15000ms}, {31s, 1000ms}, {0ms, 2000ms}}},
        PolicyCase{"fixed_interval",
                   ReconnectPolicy::every(5s),
                   {{0ms, 5000ms}, {0ms, 5000ms}, {1h, 5000ms}}},
        PolicyCase{"separate_wait_after_long_link",
                   ReconnectOptions{.first = 1000ms, .factor = 2, .cap = 15s, .long_enough = 30s, .after_long = 500ms},
                   {{0ms, 2000ms}, {30s, 500ms}, {0ms, 2000ms}}},
        PolicyCase{"large_factor_saturates",
                   ReconnectOptions{.first = 1ms, .factor = 1'000'000, .cap = 10s, .long_enough = 1h},
                   {{0ms, 10s}, {0ms, 10s}, {0ms, 10s}}}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// Without attempt_started, an hour on the clock is not treated as a long link: the first wait
// comes back as 1000 ms.
TEST(ReconnectPolicy, NoAttemptMarkedCountsAsShortLink) {
  ManualClock clock;
  ReconnectPolicy policy(ReconnectPolicy::streams(), clock.fn());
  clock.now += 1h;
  EXPECT_EQ(policy.next_delay(), 1000ms);
}

// Construction checks the options: a zero first wait, a zero factor and a first wait above the cap
// each throw invalid_argument.
TEST(ReconnectPolicy, RejectsNumbersThatCannotWork) {
  EXPECT_THROW(ReconnectPolicy(ReconnectOptions{.first = 0ms}), std::invalid_argument);
  EXPECT_THROW(ReconnectPolicy(ReconnectOptions{.factor = 0}), std::invalid_argument);
  EXPECT_THROW(ReconnectPolicy(ReconnectOptions{.first = 2s, .cap = 1s}), std::invalid_argument);
}

}  // namespace
}  // namespace dk
