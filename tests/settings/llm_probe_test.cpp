// The local model-server probe against real listeners on loopback; the ports and the clock are injected.
#include <gtest/gtest.h>

#include <vector>

#include "settings/config_state.hpp"
#include "settings/llm_probe.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

struct LlmProbeTest : test::SettingsFixture {
  void use_ports(std::vector<std::uint16_t> ports) {
    LlmProbeOptions options;
    options.ports = std::move(ports);
    options.now = clock.fn();
    set_llm_probe_options(ctx, options);
  }
  static std::string address(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port) + "/v1/chat/completions";
  }
  test::FakeClock clock;
};

TEST_F(LlmProbeTest, FirstAcceptingPortInListOrderWins) {
  test::Listener second, third;
  use_ports({test::closed_port(), second.port(), third.port(), test::closed_port()});
  EXPECT_EQ(block_on(config_llm_url(ctx)), address(second.port()));
}

TEST_F(LlmProbeTest, AnswerIsReusedForUnderEightSecondsThenProbedAgain) {
  auto second = std::make_unique<test::Listener>();
  test::Listener third;
  use_ports({test::closed_port(), second->port(), third.port(), test::closed_port()});
  const std::string first_answer = address(second->port());
  EXPECT_EQ(block_on(config_llm_url(ctx)), first_answer);

  second->close();  // the server stops
  clock.advance(7999ms);
  EXPECT_EQ(block_on(config_llm_url(ctx)), first_answer);
  clock.advance(1ms);  // eight whole seconds
  EXPECT_EQ(block_on(config_llm_url(ctx)), address(third.port()));
}

TEST_F(LlmProbeTest, NothingListeningGivesTheDefaultAndIsCachedToo) {
  const std::uint16_t port = test::closed_port();
  use_ports({port});
  EXPECT_EQ(llm_probe(ctx).found, false);
  EXPECT_EQ(llm_probe(ctx).port, port);  // the last port tried
  EXPECT_EQ(block_on(config_llm_url(ctx)), "http://localhost:8767/v1/chat/completions");

  test::Listener now_up(port);
  clock.advance(7s);
  EXPECT_EQ(block_on(config_llm_url(ctx)), "http://localhost:8767/v1/chat/completions");
  clock.advance(1s);
  EXPECT_EQ(block_on(config_llm_url(ctx)), address(port));
}

TEST_F(LlmProbeTest, APortThatNeverAnswersCostsOneTimeOut) {
  // A listener whose accept queue is full drops further connection attempts: the connect neither succeeds nor
  // is refused, and only the time-out ends it.
  test::Listener full(0, 0);
  int queued = 0;
  while (queued < 16 && loopback_accepts(full.port(), 150ms)) ++queued;  // each probe leaves one in the queue
  ASSERT_LT(queued, 16);
  EXPECT_FALSE(loopback_accepts(full.port(), 150ms));

  test::Listener after;
  use_ports({full.port(), after.port()});
  EXPECT_EQ(block_on(config_llm_url(ctx)), address(after.port()));
}

}  // namespace
}  // namespace dk
