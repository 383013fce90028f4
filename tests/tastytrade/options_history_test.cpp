// The options stream and the candle history end to end against the dxlink fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_support.hpp"

namespace dk::test {
namespace {

using OptionsStream = StreamFixture;
using History = StreamFixture;

TEST_F(OptionsStream, SubscribesFramesResubscribesAndStops) {
  // FEED_CONFIG declares Quote as eventSymbol, bidPrice, askPrice, so the compact Quote array
  // below is read in triples.
  auto steps = FakeDxlink::handshake(7, R"({"Quote":["eventSymbol","bidPrice","askPrice"]})");
  // The two .SPY1C quote triples give bid 0.0 and ask 1.5, so a NaN field does not replace the
  // other record's number. The Trade at price 0 is absent from the frame, while a Summary open
  // interest of 0 is kept.
  steps.push_back(FakeDxlink::text(FakeDxlink::feed_data(
      7, R"(["Quote",[".SPY1C","NaN",1.5,".SPY1C",0,"NaN"],"Summary",[".SPY1C",0],"Trade",["SPY",0]])")));
  // This Trade at −1 yields no second tasty-opt-frame event: the three expected events contain
  // only one frame.
  steps.push_back(FakeDxlink::text(FakeDxlink::feed_data(7, R"(["Trade",["SPY",-1]])")));
  // After the sixth text (the resubscription), a FEED_CONFIG without eventFields follows. hang
  // then keeps the connection open so the stream stays up.
  steps.push_back(FakeDxlink::wait_texts(6));
  steps.push_back(FakeDxlink::text(R"({"type":"FEED_CONFIG","channel":7})"));
  steps.push_back(FakeDxlink::Step::hang());
  dx.push(steps);

  // The command answers null at once, and the stream's events arrive asynchronously, hence the
  // eventually waits.
  EXPECT_EQ(sync("tasty_options_stream", R"({"symbols":[".SPY1C","SPY"]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return app.events().size() >= 2; }));
  // A second start while running resubscribes on the same connection (texts[5] of connection 1)
  // and emits "up" again.
  EXPECT_EQ(sync("tasty_options_stream", R"({"symbols":["QQQ"]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return app.events().size() >= 3; }));
  EXPECT_EQ(app.events(), (std::vector<std::string>{
                              R"(tasty-options-stream "up")",
                              R"(tasty-opt-frame {"quotes":[{"symbol":".SPY1C","bid":0.0,"ask":1.5}],"greeks":[],"trades":[],"summaries":[{"symbol":".SPY1C","open_interest":0.0}]})",
                              R"(tasty-options-stream "up")",
                          }));
  const auto texts = dx.texts(1);
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(texts[2], R"({"channel":7,"parameters":{"contract":"AUTO"},"service":"FEED","type":"CHANNEL_REQUEST"})");
  // FEED_SETUP asks for all four event types with fixed field lists, an aggregation period of 0.5,
  // and object keys in sorted order.
  EXPECT_EQ(texts[3],
            R"({"acceptAggregationPeriod":0.5,"acceptDataFormat":"COMPACT","acceptEventFields":{)"
            R"("Greeks":["eventSymbol","volatility","delta","gamma","theta","vega","rho"],"Quote":["eventSymbol","bidPrice","askPrice"],)"
            R"("Summary":["eventSymbol","openInterest"],"Trade":["eventSymbol","price"]},"channel":7,"type":"FEED_SETUP"})");
  // A dot-prefixed option symbol is subscribed for Quote, Greeks and Summary, and the plain SPY
  // for Quote and Trade. "reset":true replaces any earlier set.
  EXPECT_EQ(texts[4],
            R"({"add":[{"symbol":".SPY1C","type":"Quote"},{"symbol":".SPY1C","type":"Greeks"},{"symbol":".SPY1C","type":"Summary"},)"
            R"({"symbol":"SPY","type":"Quote"},{"symbol":"SPY","type":"Trade"}],"channel":7,"reset":true,"type":"FEED_SUBSCRIPTION"})");
  // QQQ's subscription also carries reset, so it replaces .SPY1C and SPY rather than adding to
  // them.
  EXPECT_EQ(texts[5], R"({"add":[{"symbol":"QQQ","type":"Quote"},{"symbol":"QQQ","type":"Trade"}],"channel":7,"reset":true,"type":"FEED_SUBSCRIPTION"})");
  EXPECT_TRUE(has_line(capture, "INFO options subscribed: 2 symbols"));
  EXPECT_TRUE(has_line(capture, "INFO options resubscribed: 1 symbols"));
  // No dxlink log line may start with "INFO connecting".
  for (const auto& line : dx_lines(capture)) EXPECT_FALSE(line.starts_with("INFO connecting")) << line;

  // Stop: aborted at once, no "down".
  EXPECT_EQ(sync("tasty_options_stream_stop"), ok("null"));
  dx_wait_stopped(*tasty_options_slot(ctx));
  // After stopping, there are still only two stream events, so no "down" was emitted.
  EXPECT_EQ(app.events("tasty-options-stream").size(), 2u);
}

TEST_F(OptionsStream, EndsForGoodOnlyWhenSignedOut) {
  // Without a stored sign-in the stream ends after "down" and stays ended.
  ASSERT_TRUE(store->remove(kOAuthService, "tastytrade"));
  EXPECT_EQ(sync("tasty_options_stream", R"({"symbols":["SPY"]})"), ok("null"));
  // Without a stored sign-in, fetching the quote token fails as not connected. The stream stops
  // running, emits one "down" and schedules no backoff.
  ASSERT_TRUE(eventually([&] { return has_line(capture, "WARN options stream error: quote token: tastytrade is not connected"); }));
  ASSERT_TRUE(eventually([&] { return !tasty_options_slot(ctx)->running; }));
  EXPECT_EQ(app.events(), std::vector<std::string>{R"(tasty-options-stream "down")"});
  EXPECT_TRUE(backoffs().empty());

  // Signed in again, a transport text that merely says "not connected" retries.
  sign_in("tastytrade", "live-token");
  // Signed in again, a 503 whose message happens to contain "not connected" is treated as
  // transient. Backoffs accumulate and the stream keeps running, so giving up depends on the
  // stored sign-in and not on the error text.
  live.route("GET", "/api-quote-tokens",
             fakes::Reply::json(503, R"({"error":{"message":"Transport endpoint is not connected"}})"));
  EXPECT_EQ(sync("tasty_options_stream", R"({"symbols":["SPY"]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return backoffs().size() >= 2; }));
  EXPECT_TRUE(has_line(capture, "WARN options stream error: quote token: Transport endpoint is not connected"));
  EXPECT_TRUE(tasty_options_slot(ctx)->running);
}

// history_steps runs the handshake on channel 5 without eventFields, then sends each data string
// as its own FEED_DATA frame, in order. Callers append the ending.
std::vector<FakeDxlink::Step> history_steps(const std::vector<std::string>& data) {
  auto steps = FakeDxlink::handshake(5);
  for (const auto& d : data) steps.push_back(FakeDxlink::text(FakeDxlink::feed_data(5, d)));
  return steps;
}

TEST_F(History, BarsRepairedSortedOnePerMinuteUntilTheQuietGap) {
  // Fields follow the FEED_SETUP order: symbol, time, open, high, low, close, volume. The 180000
  // record has zero prices and volume −1, and comes back as all 5.0 with volume 0.0. The second
  // frame's 60000 record replaces the first one's. The "NaN"-time record is gone. Minute 120 takes
  // the values of the record under symbol "x".
  auto steps = history_steps({R"(["Candle",["ES{=m}",180000,0,0,0,5,-1,"ES{=m}",60000,1,2,0.5,1.5,10]])",
                              R"(["Candle",["ES{=m}",60000,1,1,1,1,1,"ES{=m}","NaN",1,1,1,1,1,"ES{=m}",120000,1,1,1,"NaN",1],"Candle",["x",120000,2,2,2,2,2]])"});
  steps.push_back(FakeDxlink::wait_texts(6));
  dx.push(steps);
  const Answer answer = call("tasty_history", R"({"symbol":"stock:ES"})");
  EXPECT_EQ(answer, ok(R"([{"time":60,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":1.0},)"
                       R"({"time":120,"open":2.0,"high":2.0,"low":2.0,"close":2.0,"volume":2.0},)"
                       R"({"time":180,"open":5.0,"high":5.0,"low":5.0,"close":5.0,"volume":0.0}])"));
  const auto texts = dx.texts(1);
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[2], R"({"channel":5,"parameters":{"contract":"AUTO"},"service":"FEED","type":"CHANNEL_REQUEST"})");
  // Candles are requested with a 60-second aggregation period and only the seven fields that are
  // read.
  EXPECT_EQ(texts[3], R"({"acceptAggregationPeriod":60,"acceptDataFormat":"COMPACT","acceptEventFields":{"Candle":["eventSymbol","time","open","high","low","close","volume"]},"channel":5,"type":"FEED_SETUP"})");
  EXPECT_EQ(texts[4], R"({"add":[{"fromTime":1699913600000,"symbol":"ES{=m}","type":"Candle"}],"channel":5,"reset":true,"type":"FEED_SUBSCRIPTION"})");
  // Times come back in seconds (60000 ms → 60), sorted ascending, and the log counts the bars and
  // names the default 24-hour window.
  EXPECT_TRUE(has_line(capture, "INFO history stock:ES: 3 bars (24h window)"));
  // The final close frame went out.
  EXPECT_TRUE(eventually([&] {
    for (const auto& f : dx.server.frames_on(1)) {
      if (f.kind == fakes::FrameKind::close) return true;
    }
    return false;
  }));
}

TEST_F(History, HoursCloseReadErrorAndBudget) {
  // hours 2, a FEED_CONFIG with another order; the server closes after the rows: they are returned.
  auto closing = history_steps({R"(["Candle",[60000,"ES{=m}",7]])"});
  // Index 7 of the handshake is its FEED_CONFIG step. Here it is replaced with fields ordered
  // time, eventSymbol, close. Read that way, [60000,"ES{=m}",7] becomes one bar priced 7 with
  // volume 0.
  closing[7] = FakeDxlink::text(R"({"type":"FEED_CONFIG","channel":5,"eventFields":{"Candle":["time","eventSymbol","close"]}})");
  // The server ends with a close frame (code 1000) after the row, and the call returns the row.
  closing.push_back(FakeDxlink::Step::close(1000, ""));
  dx.push(closing);
  EXPECT_EQ(call("tasty_history", R"({"symbol":"stock:ES","hours":2})"),
            ok(R"([{"time":60,"open":7.0,"high":7.0,"low":7.0,"close":7.0,"volume":0.0}])"));
  // This fromTime is 79,200,000 ms (22 hours) later than the default one. That is the gap between
  // a 2-hour and a 24-hour window measured back from the same clock.
  EXPECT_EQ(dx.texts(1)[4], R"({"add":[{"fromTime":1699992800000,"symbol":"ES{=m}","type":"Candle"}],"channel":5,"reset":true,"type":"FEED_SUBSCRIPTION"})");

  // A read error discards the rows gathered.
  auto broken = history_steps({R"(["Candle",["ES{=m}",60000,1,1,1,1,1]])"});
  broken.push_back(FakeDxlink::Step::raw(std::string("\x81\x7f\xff\xff\xff\xff\xff\xff\xff\xff", 10)));
  dx.push(broken);
  const Answer failed = call("tasty_history", R"({"symbol":"stock:ES"})");
  // The row gathered before the failing frame is not returned; the call fails.
  EXPECT_FALSE(failed.ok) << failed.text;

  // A feed that never falls quiet ends at the budget with what it sent.
  stream.history_budget = std::chrono::milliseconds(400);
  restart_timing();
  auto chatty = history_steps({});
  for (int i = 0; i < 40; ++i) {
    chatty.push_back(FakeDxlink::text(FakeDxlink::feed_data(5, R"(["Candle",["ES{=m}",60000,1,1,1,1,1]])")));
    chatty.push_back(FakeDxlink::Step::sleep(std::chrono::milliseconds(50)));
  }
  dx.push(chatty);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("tasty_history", R"({"symbol":"stock:ES"})"),
            ok(R"([{"time":60,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":1.0}])"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

TEST_F(History, AConnectionLostWithoutACloseFrameFailsWithTheClientsText) {
  // Only a close frame ends the replay cleanly (above); a reset, a frame cut short or the end of the TLS stream after
  // the first row is a failure, and the row gathered so far is not passed off as the whole history.
  struct Case {
    const char* name;
    std::vector<FakeDxlink::Step> end;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"reset", {FakeDxlink::Step::reset()}, "connection reset by the peer"},
      {"cut_frame",
       {FakeDxlink::Step::raw(std::string("\x81\x7e\x01\x00{\"type\":\"FEED_DATA\"", 23)), FakeDxlink::Step::drop()},
       "TLS stream cut short by the peer in the middle of a frame"},
      {"no_close_frame", {FakeDxlink::Step::drop()}, "TLS stream cut short by the peer without a close frame"},
  };
  for (const Case& c : cases) {
    auto steps = history_steps({R"(["Candle",["ES{=m}",60000,1,1,1,1,1]])"});
    steps.insert(steps.end(), c.end.begin(), c.end.end());
    dx.push(steps);
    // The client's own transport text becomes the command's error for each kind of lost
    // connection.
    EXPECT_EQ(call("tasty_history", R"({"symbol":"stock:ES"})"), error(c.text)) << c.name;
    EXPECT_TRUE(has_line(capture, "WARN tasty_history stock:ES: " + c.text)) << c.name;
  }
  // No case logs the one-bar success line, so a partial replay is never reported as complete.
  EXPECT_FALSE(has_line(capture, "INFO history stock:ES: 1 bars (24h window)"));
}

TEST_F(History, SymbolResolutionFailures) {
  live.crypto(R"([{"symbol":"BTC/USD","streamer-symbol":"BTC/USD:CXTALP"}])");
  // "tt:" symbols are looked up in the crypto listing. ETH/USD is not listed, so the call fails
  // with that name.
  EXPECT_EQ(call("tasty_history", R"({"symbol":"tt:ETH/USD"})"), error("unknown tastytrade crypto ETH/USD"));
  // A fractional hours value makes the call fail.
  EXPECT_EQ(call("tasty_history", R"({"symbol":"ES","hours":1.5})").ok, false);
  EXPECT_TRUE(has_line(capture, "WARN tasty_history tt:ETH/USD: unknown tastytrade crypto ETH/USD"));
}

}  // namespace
}  // namespace dk::test
