// Market data's entries of the command table, and a full run's log free of the key and its credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

using fakes::FakeDatabento;

// Pins each market data command's name, sync or async kind and argument signature. Any added,
// removed or reshaped command fails here. The expected list is in name order.
TEST(MarketCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_marketdata_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "databento_recent_bars | sync | symbol: string",
                                "databento_stream_start | sync | (app); symbols: list of string",
                                "latest_bar | async | symbol: string",
                                "load_delta | async | symbol: string",
                                "probe_databento | async | -",
                                "probe_polygon | async | -",
                                "search_symbols | async | query: string",
                            }));
}

struct KeyHygieneTest : test::MarketFixture {};

// Odd-numbered range calls get a 403 and even ones a record, so the run logs both failures and
// successes. Afterwards, the log and every answer must be free of the key and the Authorization
// value.
TEST_F(KeyHygieneTest, ALoggedRunHoldsNoKeyOrCredentials) {
  log::Capture capture;
  databento.on_range([](const fakes::RangeCall& c) {
    if (c.number % 2 == 1) return FakeDatabento::vendor_error(403, "This account requires a subscription");
    return FakeDatabento::records(3, {fakes::dbn_ohlcv(1'797'507'000'000'000'000, 1, 1, 1, 1, 1)});
  });
  databento.on_dataset_range(fakes::Reply::json(200, R"({"end":"2026-12-17T11:00:00Z"})"));
  std::vector<test::Answer> answers;
  answers.push_back(call("probe_databento"));
  answers.push_back(call("latest_bar", R"({"symbol":"ES.c.0"})"));
  steady.advance(std::chrono::seconds(600));
  answers.push_back(call("load_delta", R"({"symbol":"ES.v.0"})"));
  answers.push_back(call("latest_bar", R"({"symbol":"NQ.c.0"})"));
  ASSERT_GE(databento.range_calls().size(), 3u);
  const std::string authorization = databento.range_calls().front().authorization;
  ASSERT_TRUE(authorization.starts_with("Basic "));
  const std::string text = capture.text();
  EXPECT_NE(text.find("fetch_ohlcv"), std::string::npos);
  // substr(6) drops the "Basic " prefix, so the encoded credentials are also searched for on their
  // own.
  for (const std::string& secret : {std::string(test::kTestKey), authorization, authorization.substr(6)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    for (const test::Answer& a : answers) EXPECT_EQ(a.text.find(secret), std::string::npos) << a.text;
  }
  EXPECT_EQ(text.find("Authorization"), std::string::npos);
}

}  // namespace
}  // namespace dk
