// The history commands' entries of the command table, and the backtest's bars fetched from Databento once the
// history commands are registered.
#include <gtest/gtest.h>

#include "ai/ai_options.hpp"
#include "ai/commands.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::dbn_ohlcv;
using fakes::FakeDatabento;

// The router's table must list one row per history command, in this order: its name, that it runs
// async, and its argument types. Changing a name, a type or the order of registration makes this
// comparison fail.
TEST(HistoryCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_history_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "load_daily | async | symbol: string; years: optional 32-bit unsigned; via: optional string",
                                "load_history | async | symbol: string; days: optional 32-bit unsigned; via: optional string",
                            }));
}

// The AI commands are registered on the history fixture's router, so run_backtest can reach the
// history code registered by that fixture.
struct BacktestBarsTest : test::HistoryFixture {
  BacktestBarsTest() {
    register_ai_commands(router, ctx);
    AiOptions ai = ai_options(ctx);
    // The lambda captures the fixture's wall seconds once, at construction, so every call to the
    // AI clock returns that same instant.
    ai.unix_now = [s = wall.seconds()] { return s; };
    ai.extra_ca_file = fakes::TestCa::instance().ca_file();
    set_ai_options(ctx, ai);
    // The backtest URL points at the local fake server, and that server answers each POST
    // /backtest with {"trades":1}.
    env.set("DRAVENKOL_BACKTEST_URL", service.base_url());
    service.on("POST", "/backtest", fakes::Reply::json(200, R"({"trades":1})"));
  }
  fakes::HttpServer service;
};

TEST_F(BacktestBarsTest, ABacktestFetchesItsBarsFromDatabento) {
  // The fake Databento range endpoint answers every call with one OHLCV record, whose four prices
  // are all the same value.
  databento.on_range([](const fakes::RangeCall&) {
    return FakeDatabento::records(3, {dbn_ohlcv(1'797'400'000'000'000'000, 2'000'000'000, 2'000'000'000,
                                                2'000'000'000, 2'000'000'000, 5)});
  });
  // The command's answer is the fake service's reply passed through unchanged.
  EXPECT_EQ(call("run_backtest", R"({"symbol":"ES.v.0","years":1,"back":0,"tfMin":1,"params":{}})"),
            test::ok(R"({"trades":1})"));
  const auto calls = databento.range_calls();
  ASSERT_FALSE(calls.empty());
  // The symbol reaches Databento exactly as given, ES.v.0, and tfMin 1 selects the one-minute
  // OHLCV schema.
  EXPECT_EQ(calls[0].form.at("symbols"), "ES.v.0");
  EXPECT_EQ(calls[0].form.at("schema"), "ohlcv-1m");
  ASSERT_EQ(service.request_count(), 1u);
  // The backtest request body carries the fetched bars as "candles". Its single element matches
  // the single record that Databento returned.
  const json::Value body = json::Value::parse(service.requests()[0].body).value();
  ASSERT_NE(body.find("candles"), nullptr);
  EXPECT_EQ(body.find("candles")->as_array().size(), 1u);
}

}  // namespace
}  // namespace dk
