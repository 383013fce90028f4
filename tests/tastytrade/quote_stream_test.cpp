// The quote streamer end to end: commands -> dxlink fake on loopback TLS -> events, with the exact texts sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "stream_support.hpp"
#include "tastytrade/quote_token.hpp"

namespace dk::test {
namespace {

using QuoteStream = StreamFixture;

// The first text the client sends on each connection. It is compared exactly, so its key order and
// values must stay as shown.
constexpr const char* kSetup =
    R"({"acceptKeepaliveTimeout":60,"channel":0,"keepaliveTimeout":60,"type":"SETUP","version":"0.1-DXF-JS/0.3.0"})";

// Picks the streaming commands' lines out of the router's table. The trailing space in
// "tasty_watch " and "tasty_history " matches those exact names only, while "tasty_stream_"
// matches the start, stop and shutdown commands. The expected list is in name order, the order the
// table gives.
TEST_F(QuoteStream, CommandTableEntries) {
  std::vector<std::string> mine;
  for (const std::string& line : router.table()) {
    for (const char* name : {"tasty_watch ", "tasty_stream_", "tasty_options_stream", "tasty_history "}) {
      if (line.starts_with(name)) mine.push_back(line);
    }
  }
  EXPECT_EQ(mine, (std::vector<std::string>{
                      "tasty_history | async | symbol: string; hours: optional 64-bit integer",
                      "tasty_options_stream | sync | (app); symbols: list of string",
                      "tasty_options_stream_stop | sync | -",
                      "tasty_stream_shutdown | sync | (app)",
                      "tasty_stream_start | sync | (app); symbol: string",
                      "tasty_stream_stop | sync | symbol: optional string",
                      "tasty_watch | sync | (app); symbols: list of string",
                  }));
}

// handshake(3) scripts the server side of setup, authorisation and channel 3. One feed message
// then carries a trade, a quote and a candle, and hang keeps the socket open. Events report the
// symbol as the caller wrote it ("stock:AAPL") and times in seconds (1700000000123 ms becomes
// 1700000000). Sizes come out as doubles, and tick direction UP becomes side buy.
TEST_F(QuoteStream, HandshakeSubscriptionAndEventsInOrder) {
  auto steps = FakeDxlink::handshake(3);
  steps.push_back(FakeDxlink::text(FakeDxlink::feed_data(
      3, R"(["Trade",["AAPL",1700000000123,"190.5",3,"UP"],"Quote",["AAPL",190.25,190.5,1,2],)"
         R"("Candle",["AAPL{=m}",1699999980000,190,191,189,190.5,1000]])")));
  steps.push_back(FakeDxlink::Step::hang());
  dx.push(steps);

  EXPECT_EQ(sync("tasty_stream_start", R"({"symbol":"stock:AAPL"})"), ok("null"));
  // Four events: the "up" status plus one per feed event.
  ASSERT_TRUE(eventually([&] { return app.events().size() >= 4; })) << ::testing::PrintToString(app.events());
  EXPECT_EQ(app.events(), (std::vector<std::string>{
                              R"(tasty-stream "up")",
                              R"(tasty-trade {"symbol":"stock:AAPL","price":190.5,"size":3.0,"time":1700000000,"side":"buy"})",
                              R"(tasty-quote {"symbol":"stock:AAPL","bid":190.25,"ask":190.5,"bidSize":1.0,"askSize":2.0})",
                              R"(tasty-candle {"symbol":"stock:AAPL","time":1699999980,"open":190.0,"high":191.0,"low":189.0,"close":190.5,"volume":1000.0})",
                          }));
  // The texts on connection 1 in order: SETUP, AUTH with the fetched token, the channel request,
  // the feed setup and the subscription with reset. The feed setup lists each event type's fields
  // in the order the compact data uses them. The chart is subscribed as the candle series
  // "AAPL{=m}" with a fromTime.
  EXPECT_EQ(dx.texts(1), (std::vector<std::string>{
                             kSetup,
                             R"({"channel":0,"token":"dx-token","type":"AUTH"})",
                             R"({"channel":3,"parameters":{"contract":"AUTO"},"service":"FEED","type":"CHANNEL_REQUEST"})",
                             R"({"acceptAggregationPeriod":0.1,"acceptDataFormat":"COMPACT","acceptEventFields":{)"
                             R"("Candle":["eventSymbol","time","open","high","low","close","volume"],)"
                             R"("Quote":["eventSymbol","bidPrice","askPrice","bidSize","askSize"],)"
                             R"("Trade":["eventSymbol","time","price","size","tickDirection"]},"channel":3,"type":"FEED_SETUP"})",
                             R"({"add":[{"symbol":"AAPL","type":"Trade"},{"symbol":"AAPL","type":"Quote"},)"
                             R"({"fromTime":1699978400000,"symbol":"AAPL{=m}","type":"Candle"}],"channel":3,"reset":true,"type":"FEED_SUBSCRIPTION"})",
                         }));
  // The address is logged without its query; the wake-up of the start command caused no second subscription.
  EXPECT_TRUE(has_line(capture, "INFO connecting " + dx.server.url("/realtime"))) << capture.text();
  // One symbol and one candle series: the trade, quote and candle entries all belong to AAPL.
  EXPECT_TRUE(has_line(capture, "INFO subscribed: 1 symbols (1 chart candle series)"));
  // The trade field list is logged in the format shown and compared exactly.
  EXPECT_TRUE(has_line(capture, R"(INFO trade fields: Some(["eventSymbol", "time", "price", "size", "tickDirection"]))"));
  // Still five texts: the start command's wake-up did not send a second subscription.
  EXPECT_EQ(dx.texts(1).size(), 5u);
}

// Chart and watch wishes merge into one subscription on streamer symbols. "ES" and "ES.c.0" reach
// the active month /ESZ6:XCME, and "tt:BTC/USD" comes from the crypto listing. The "fx:" and
// "kraken:" names add no entries, and "tt:NOPE" fails to resolve with a WARN. Sorted entries are
// compared with duplicates included, so the count of each entry matters.
TEST_F(QuoteStream, SubscriptionTablesFromWatchAndChartWishes) {
  // Two ES contracts; only the one flagged active-month is used.
  live.futures("ES", R"([{"symbol":"/ESH7","streamer-symbol":"/ESH7:XCME"},{"symbol":"/ESZ6","streamer-symbol":"/ESZ6:XCME","active-month":true}])");
  live.crypto(R"([{"symbol":"BTC/USD","streamer-symbol":"BTC/USD:CXTALP"}])");
  auto steps = FakeDxlink::handshake(3);
  steps.push_back(FakeDxlink::text(FakeDxlink::feed_data(3, R"(["Trade",["AAPL",1000,"10",1,"UP"]])")));
  // The fake waits until the client has sent six, then seven texts, so the connection stays
  // scripted through the two later stops.
  steps.push_back(FakeDxlink::wait_texts(6));
  steps.push_back(FakeDxlink::wait_texts(7));
  steps.push_back(FakeDxlink::Step::hang());
  dx.push(steps);

  EXPECT_EQ(sync("tasty_stream_start", R"({"symbol":"ES"})"), ok("null"));
  // Starting the same chart twice counts twice, which is why a single stop further down leaves ES
  // charted.
  EXPECT_EQ(sync("tasty_stream_start", R"({"symbol":"ES"})"), ok("null"));
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":["AAPL","AAPL","fx:EURUSD","kraken:XBT","tt:BTC/USD","tt:NOPE","ES.c.0","stock:AAPL","ES"]})"),
            ok("null"));
  // Five client frames means the subscription, the fifth text, has been sent.
  ASSERT_TRUE(dx.server.wait_for_frames(5));
  // One feed trade on AAPL gives two trade events, one per name that reaches it.
  ASSERT_TRUE(eventually([&] { return app.events("tasty-trade").size() == 2; }));
  // Parses the text at a zero-based index on connection 1 and returns its add list dumped and
  // sorted, so entry order within a subscription does not matter.
  auto entries = [&](std::size_t index) {
    const json::Value sub = json::Value::parse(dx.texts(1).at(index)).value();
    std::vector<std::string> out;
    for (const auto& e : sub.find("add")->as_array()) out.push_back(e.dump());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(entries(4), (std::vector<std::string>{
                            R"({"fromTime":1699978400000,"symbol":"/ESZ6:XCME{=m}","type":"Candle"})",
                            R"({"symbol":"/ESZ6:XCME","type":"Quote"})",
                            R"({"symbol":"/ESZ6:XCME","type":"Trade"})",
                            R"({"symbol":"/ESZ6:XCME","type":"Trade"})",
                            R"({"symbol":"AAPL","type":"Trade"})",
                            R"({"symbol":"AAPL","type":"Trade"})",
                            R"({"symbol":"BTC/USD:CXTALP","type":"Trade"})",
                        }));
  EXPECT_TRUE(has_line(capture, "WARN streamer resolve failed for tt:NOPE: unknown tastytrade crypto NOPE"));
  EXPECT_TRUE(has_line(capture, "INFO subscribed: 3 symbols (1 chart candle series)"));
  // "stock:AAPL" and "AAPL" both reach AAPL: each gets the trade.
  auto trades = app.events("tasty-trade");
  std::sort(trades.begin(), trades.end());
  EXPECT_EQ(trades, (std::vector<std::string>{
                        R"(tasty-trade {"symbol":"AAPL","price":10.0,"size":1.0,"time":1,"side":"buy"})",
                        R"(tasty-trade {"symbol":"stock:AAPL","price":10.0,"size":1.0,"time":1,"side":"buy"})",
                    }));
  // No streamer log line mentions an "fx:" name.
  for (const auto& line : dx_lines(capture)) EXPECT_EQ(line.find("fx:"), std::string::npos) << line;

  // One of two charts of ES goes: still charted (the wake-up resubscribes with the same entries).
  EXPECT_EQ(sync("tasty_stream_stop", R"({"symbol":"ES"})"), ok("null"));
  // The sixth frame is the resubscription sent after the stop.
  ASSERT_TRUE(dx.server.wait_for_frames(6));
  EXPECT_EQ(entries(5), entries(4));
  EXPECT_TRUE(eventually([&] { return has_line(capture, "INFO resubscribed: 3 symbols"); }));
  // Every chart goes with null; the watched symbols stay.
  EXPECT_EQ(sync("tasty_stream_stop", R"({"symbol":null})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return dx.texts(1).size() >= 7; }));
  // After every chart stops, the candle and quote entries of ES go: 7 - 2 = 5 entries remain.
  EXPECT_EQ(entries(6).size(), 5u);
}

// One script is pushed per connection. After shutdown, a new start opens connection 2, and its
// subscription holds only MSFT: the watch from before the shutdown did not survive it.
TEST_F(QuoteStream, ShutdownThenStartSubscribesOnlyTheNewWishes) {
  auto steps = FakeDxlink::handshake(3);
  steps.push_back(FakeDxlink::Step::hang());
  dx.push(steps);
  dx.push(steps);
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":["stock:AAPL"]})"), ok("null"));
  ASSERT_TRUE(dx.server.wait_for_frames(5));
  EXPECT_EQ(sync("tasty_stream_shutdown"), ok("null"));
  // The "down" event is already present when the shutdown command returns, with no waiting.
  EXPECT_EQ(app.events().back(), R"(tasty-stream "down")");
  EXPECT_EQ(sync("tasty_stream_start", R"({"symbol":"stock:MSFT"})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return dx.texts(2).size() >= 5; }));
  EXPECT_EQ(dx.texts(2)[4],
            R"({"add":[{"symbol":"MSFT","type":"Trade"},{"symbol":"MSFT","type":"Quote"},)"
            R"({"fromTime":1699978400000,"symbol":"MSFT{=m}","type":"Candle"}],"channel":3,"reset":true,"type":"FEED_SUBSCRIPTION"})");
}

// Keepalive every 250 ms and an idle limit of 900 ms; restart_timing applies them. After the
// handshake the server sends nothing, so the client sends KEEPALIVE at 250, 500 and 750 ms (texts
// 5 to 7). The fourth tick, at 1000 ms, finds more than 900 ms without a frame and ends the
// session. The logged text is compared as written, independent of the shortened limit.
TEST_F(QuoteStream, WatchdogEndsAtTheFourthKeepaliveTick) {
  stream.keepalive = std::chrono::milliseconds(250);
  stream.idle_limit = std::chrono::milliseconds(900);
  restart_timing();
  auto steps = FakeDxlink::handshake(3);
  steps.push_back(FakeDxlink::wait_texts(8));
  steps.push_back(FakeDxlink::Step::hang());
  dx.push(steps);
  // An empty watch list still connects and subscribes with an empty add list.
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":[]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return has_line(capture, "WARN stream error: idle timeout: no frames for 90s (half-open socket)"); }));
  const auto texts = dx.texts(1);
  ASSERT_EQ(texts.size(), 8u) << ::testing::PrintToString(texts);
  for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(texts[i], R"({"channel":0,"type":"KEEPALIVE"})");
  EXPECT_EQ(texts[4], R"({"add":[],"channel":3,"reset":true,"type":"FEED_SUBSCRIPTION"})");
  // Waits until the events are exactly up then down, or until more have arrived from a reconnect;
  // either way the second must be down.
  EXPECT_TRUE(eventually([&] { return app.events() == std::vector<std::string>{R"(tasty-stream "up")", R"(tasty-stream "down")"} ||
                                      app.events().size() > 2; }));
  EXPECT_EQ(app.events().at(1), R"(tasty-stream "down")");
}

// Six scripts, one per connection, are used up as the client reconnects; each ends its session
// differently. The first script answers the ping, sends UNAUTHORIZED twice, then a non-JSON text,
// a binary frame and a non-string type, and AUTHORIZED twice before the ERROR. Only that ERROR
// ends its session.
TEST_F(QuoteStream, PingCloseDropErrorAndHandshakeEdges) {
  using Step = FakeDxlink::Step;
  // 1: a ping during the handshake is answered; a second UNAUTHORIZED sends no second AUTH; ERROR ends the session.
  dx.push({FakeDxlink::wait_texts(1), Step::ping("hb-1"),
           FakeDxlink::text(R"({"type":"AUTH_STATE","state":"UNAUTHORIZED"})"),
           FakeDxlink::text(R"({"type":"AUTH_STATE","state":"UNAUTHORIZED"})"), FakeDxlink::wait_texts(2),
           FakeDxlink::text("not json"), Step::binary("\x01\x02"), FakeDxlink::text(R"({"type":5})"),
           FakeDxlink::text(R"({"type":"AUTH_STATE","state":"AUTHORIZED"})"),
           FakeDxlink::text(R"({"type":"AUTH_STATE","state":"AUTHORIZED"})"), FakeDxlink::wait_texts(3),
           Step::sleep(std::chrono::milliseconds(50)), FakeDxlink::text(R"({"type":"ERROR","error":"X","message":"boom"})"),
           Step::hang()});
  // 2: UNAUTHORIZED after AUTHORIZED.
  dx.push({FakeDxlink::wait_texts(1), FakeDxlink::text(R"({"type":"AUTH_STATE","state":"AUTHORIZED"})"),
           FakeDxlink::wait_texts(2), FakeDxlink::text(R"({"type":"AUTH_STATE","state":"UNAUTHORIZED"})"), Step::hang()});
  // 3: a close frame.
  dx.push({FakeDxlink::wait_texts(1), Step::close(1000, "bye"), Step::hang()});
  // 4: the end of the connection without a close frame: the client's text, not a clean end.
  dx.push({FakeDxlink::wait_texts(1), Step::drop()});
  // 5: a reset.
  dx.push({FakeDxlink::wait_texts(1), Step::reset()});
  // 6: an ERROR without a message text.
  dx.push({FakeDxlink::wait_texts(1), FakeDxlink::text(R"({"type":"ERROR","message":7})"), Step::hang()});
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":[]})"), ok("null"));
  // Strips the 19-character "WARN stream error: " prefix from each matching line.
  auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& line : dx_lines(capture)) {
      if (line.starts_with("WARN stream error: ")) out.push_back(line.substr(19));
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return errors().size() >= 6; })) << capture.text();
  // Shutdown stops further reconnects. Only the first six errors are compared, since more may be
  // logged before it takes effect.
  sync("tasty_stream_shutdown");
  std::vector<std::string> seen = errors();
  seen.resize(6);
  EXPECT_EQ(seen, (std::vector<std::string>{"dxlink: boom", "deauthorized mid-stream (token expired)", "server closed",
                                            "TLS stream cut short by the peer without a close frame",
                                            "connection reset by the peer", "dxlink error"}));
  // Connection 1 sent SETUP, one AUTH despite two UNAUTHORIZED, and one channel request despite
  // two AUTHORIZED, and nothing after the ignored junk frames.
  const auto first = dx.texts(1);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1], R"({"channel":0,"token":"dx-token","type":"AUTH"})");
  EXPECT_TRUE(first[2].find("CHANNEL_REQUEST") != std::string::npos);
  std::vector<std::string> pongs;
  for (const auto& f : dx.server.frames_on(1)) {
    if (f.kind == fakes::FrameKind::pong) pongs.push_back(f.payload);
  }
  // The pong echoes the ping's payload exactly, once.
  EXPECT_EQ(pongs, std::vector<std::string>{"hb-1"});
  // The ERROR after authorisation kept the token; the deauthorisation dropped it: the third session fetched anew.
  const auto gets = targets();
  // Counts the fetches of the quote token among all requests the REST fakes received.
  EXPECT_EQ(std::count(gets.begin(), gets.end(), std::string("GET /api-quote-tokens")), 2);
}

}  // namespace
}  // namespace dk::test
