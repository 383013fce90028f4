/*
 * Checks the chat, analysis, journal, series and sign-in writers and the chat and forecast reply
 * readers against exact JSON text, using the same WriteCase and ReadCase tables as the broker
 * records.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/analysis.hpp"
#include "records/chat.hpp"
#include "records/journal.hpp"
#include "records/sign_in.hpp"
#include "record_outcome.hpp"

namespace dk {
namespace {

using testing::outcome;

TEST(ChatAndAnalysisRecords, Writers) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The keys are parsed out of order; when written inside BacktestRequest the object keys come out
  // sorted at every depth (a before b, y before z), and -0.0 stays -0.0.
  auto params = json::Value::parse(R"({"b":1,"a":{"d":2,"c":[{"z":null,"y":true}]},"e":-0.0})").value();
  // Analysts keep their given order and a NaN close becomes null. A default BacktestRequest writes
  // params as null. The chat message values and OAuthResult also come out with sorted keys,
  // content before role and error before ok.
  testing::WriteCase cases[] = {
      {json::to_json(AgentDecision{"ESZ5", {{"Technical", "trend up"}, {"News", ""}}, "bull", "bear", "BUY", "1R"}),
       R"({"contract":"ESZ5","analysts":[{"role":"Technical","text":"trend up"},{"role":"News","text":""}],)"
       R"("bull":"bull","bear":"bear","decision":"BUY","risk":"1R"})"},
      {json::to_json(BacktestRequest{{{60, 1, 2, 0.5, kNaN, 10}}, {}, params}),
       R"({"candles":[{"time":60,"open":1.0,"high":2.0,"low":0.5,"close":null,"volume":10.0}],"dollar":[],)"
       R"("params":{"a":{"c":[{"y":true,"z":null}],"d":2},"b":1,"e":-0.0}})"},
      {json::to_json(BacktestRequest{}), R"({"candles":[],"dollar":[],"params":null})"},
      {json::to_json(ForecastRequest{{}, 24}), R"({"candles":[],"horizon":24})"},
      {json_chat_message_values({{"system", "be brief"}, {"user", "hi \"there\""}}).dump(),
       R"([{"content":"be brief","role":"system"},{"content":"hi \"there\"","role":"user"}])"},
      {json::to_json(OAuthResult::succeeded("alpaca")), R"({"ok":true,"provider":"alpaca"})"},
      {json::to_json(OAuthResult::failed("kraken", "state mismatch")),
       R"({"error":"state mismatch","ok":false,"provider":"kraken"})"},
      {json_write_journal_list({{"k1", "note", {"a", "b"}, 1700000000000}}),
       R"([{"trade_key":"k1","note":"note","tags":["a","b"],"edited":1700000000000}])"},
      {json_write_series_list({{1700000000000, R"({"x":1})"}}), R"([{"t_ms":1700000000000,"data":"{\"x\":1}"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(ChatAndAnalysisRecords, Readers) {
  // ChatResp keeps only choices[].message.content and drops id, usage, role, tool_calls and index.
  // Nested single-element arrays fill each struct positionally, so [[[["ok"]]]] reads like the
  // full object. Null or missing content is an error. A forecast candle needs an integer time
  // (60.5 fails as i64), numeric prices and all six fields. A six-element array fills the candle
  // by position, and three elements are too few.
  testing::ReadCase cases[] = {
      {outcome<ChatResp>, R"({"choices":[]})", R"({"choices":[]})"},
      {outcome<ChatResp>, "{}", "error: missing field `choices` at line 1 column 2"},
      {outcome<ChatResp>,
       R"({"id":"x","choices":[{"message":{"role":"assistant","content":"ok","tool_calls":[]},"index":0}],"usage":{}})",
       R"({"choices":[{"message":{"content":"ok"}}]})"},
      {outcome<ChatResp>, R"([[[["ok"]]]])", R"({"choices":[{"message":{"content":"ok"}}]})"},
      {outcome<ChatResp>, R"({"choices":[{"message":{"content":null}}]})",
       "error: invalid type: null, expected a string at line 1 column 38"},
      {outcome<ChatResp>, R"({"choices":[{"index":0}]})", "error: missing field `message` at line 1 column 23"},
      {outcome<ChatResp>, R"({"choices":[{"message":{}}]})", "error: missing field `content` at line 1 column 25"},
      {outcome<ChatResp>, R"({"choices":[[]]})", "error: invalid length 0, expected struct Choice with 1 element at line 1 column 14"},
      {outcome<ChatResp>, "[]", "error: invalid length 0, expected struct ChatResp with 1 element at line 1 column 2"},
      {outcome<ChatResp>, R"({"choices":[{"message":[]}]})",
       "error: invalid length 0, expected struct Message with 1 element at line 1 column 25"},
      {outcome<ChatResp>, R"({"choices":[{"message":"ok"}]})",
       "error: invalid type: string \"ok\", expected struct Message at line 1 column 27"},
      {outcome<ForecastResp>, R"({"forecast":[[60,1,2,0.5,1.5,10]]})",
       R"({"forecast":[{"time":60,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0}]})"},
      {outcome<ForecastResp>, R"({"forecast":[{"time":60.5,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10}]})",
       "error: invalid type: floating point `60.5`, expected i64 at line 1 column 25"},
      {outcome<ForecastResp>, R"({"forecast":[{"time":60,"open":"1.25"}]})",
       "error: invalid type: string \"1.25\", expected f64 at line 1 column 37"},
      {outcome<ForecastResp>, R"({"forecast":[{"time":60,"open":1,"high":2,"low":0.5,"close":1.5}]})",
       "error: missing field `volume` at line 1 column 64"},
      {outcome<ForecastResp>, R"({"forecast":[[60,1,2]]})",
       "error: invalid length 3, expected struct Candle with 6 elements at line 1 column 21"},
      {outcome<ForecastResp>, "[]", "error: invalid length 0, expected struct ForecastResp with 1 element at line 1 column 2"},
      {outcome<ForecastResp>, R"({"forecast":null})", "error: invalid type: null, expected a sequence at line 1 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace dk
