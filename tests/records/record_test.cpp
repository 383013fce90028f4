/*
 * Pins the generic record codec: how a json::record description writes a record, how
 * json::read_json reads one from text, and how json::read_value reads one from a parsed
 * json::Value. Errors from text carry a line and column; errors from a tree carry no position.
 * Further cases cover the list and argument readers for symbol refs, chat messages, journal rows
 * and candles, plus the optional u32 argument reader and integer range checks. Each case compares
 * "ok" or the exact error text, so a reworded message or a shifted position fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "records/args.hpp"
#include "records/chat.hpp"
#include "records/codec.hpp"
#include "records/journal.hpp"
#include "records/market.hpp"
#include "records/universe.hpp"

namespace dk {
namespace {

// A record with every field kind, to pin the writer.
struct Sample {
  std::string text;
  bool flag = false;
  std::int64_t count = 0;
  std::uint32_t small = 0;
  double price = 0;
  float ratio = 0;
  std::optional<std::string> note;
  std::optional<double> maybe;
  std::vector<Candle> bars;
  // A free-form value; the writer emits its object keys sorted at every depth.
  json::Value extra;
  // Declared with kOmitIfAbsent below, so while it is empty its key is dropped instead of written
  // as null.
  std::optional<std::vector<double>> heat;
};
// Fields are listed in the order their keys are written, each under the name given, as the first
// writer test shows.
constexpr auto describe_record(const Sample*) {
  return json::record<Sample>(
      "Sample", json::field("text", &Sample::text), json::field("flag", &Sample::flag),
      json::field("count", &Sample::count), json::field("small", &Sample::small), json::field("price", &Sample::price),
      json::field("ratio", &Sample::ratio), json::field("note", &Sample::note), json::field("maybe", &Sample::maybe),
      json::field("bars", &Sample::bars), json::field("extra", &Sample::extra),
      json::field("heat", &Sample::heat, json::kOmitIfAbsent));
}

TEST(RecordWriter, EveryKeyInOrderAbsentAsNull) {
  Sample s;
  s.text = "a\"b";
  s.count = -7;
  s.small = 4000000000u;
  s.price = 45;
  s.ratio = 0.1f;
  s.maybe = std::numeric_limits<double>::infinity();
  s.extra = json::Value::parse(R"({"z":1,"a":[{"y":2,"b":3}]})").value();
  // With defaults, the flag is false, empty optionals are null and the empty vector is []. price
  // 45 writes as 45.0 because doubles keep a decimal point, and the float 0.1f writes as 0.1
  // rather than its widened double digits. The infinite maybe writes as null, extra's keys come
  // out sorted, and heat's key is missing.
  EXPECT_EQ(json::to_json(s),
            R"({"text":"a\"b","flag":false,"count":-7,"small":4000000000,"price":45.0,"ratio":0.1,"note":null,)"
            R"("maybe":null,"bars":[],"extra":{"a":[{"b":3,"y":2}],"z":1}})");
  s.heat = std::vector<double>{1, std::nan("")};
  s.bars = {Candle{60, 1, 2, 0.5, 1.5, 10}};
  s.price = std::nan("");
  // Once heat holds a value its key appears, with the NaN inside written as null. A NaN price is
  // null too, and the candle's whole-number doubles get .0.
  EXPECT_EQ(json::to_json(s),
            R"({"text":"a\"b","flag":false,"count":-7,"small":4000000000,"price":null,"ratio":0.1,"note":null,)"
            R"("maybe":null,"bars":[{"time":60,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0}],)"
            R"("extra":{"a":[{"b":3,"y":2}],"z":1},"heat":[1.0,null]})");
}

TEST(RecordWriter, RecordAsValueSortsKeys) {
  ChatMessage m{"user", "hi"};
  // to_value builds a tree whose object keys are sorted, so content comes before role, unlike
  // to_json, which follows the record's field order.
  EXPECT_EQ(json::to_value(m).dump(), R"({"content":"hi","role":"user"})");
}

// Reading a Candle from text: the positions and texts of the reader's errors.
TEST(RecordReader, CandleFromText) {
  struct Case {
    const char* text;
    const char* result;  // "ok" or the error
  } cases[] = {
      {"[60,1,2,0.5,1.5,10]", "ok"},
      {R"({"time":60,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10})", "ok"},
      {R"( { "volume":10, "close":1.5, "low":0.5, "high":2, "open":1, "time":60, "x":{"y":[null,{}]} } )", "ok"},
      {"[60,1]", "invalid length 2, expected struct Candle with 6 elements at line 1 column 6"},
      {"[60,1,2,0.5,1.5,10,7]", "trailing characters at line 1 column 20"},
      {R"({"time":60,"open":1,"high":2,"low":0.5,"close":1.5})", "missing field `volume` at line 1 column 51"},
      {R"({"time":60,"time":61})", "duplicate field `time` at line 1 column 17"},
      {R"({"time":60.0})", "invalid type: floating point `60.0`, expected i64 at line 1 column 12"},
      {R"({"time":6e1})", "invalid type: floating point `60.0`, expected i64 at line 1 column 11"},
      {R"({"time":"60"})", "invalid type: string \"60\", expected i64 at line 1 column 12"},
      {R"({"time":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"({"time":null})", "invalid type: null, expected i64 at line 1 column 12"},
      {R"({"time":60,"open":true})", "invalid type: boolean `true`, expected f64 at line 1 column 22"},
      {R"("bar")", "invalid type: string \"bar\", expected struct Candle at line 1 column 5"},
      {"null", "invalid type: null, expected struct Candle at line 1 column 4"},
      {R"({"Time":60})", "missing field `time` at line 1 column 11"},
      {"[60,1,2,0.5,1.5,10] x", "trailing characters at line 1 column 21"},
  };
  // Object keys may come in any order, and unknown keys with nested values are skipped. An i64
  // field refuses both 60.0 and 6e1, each shown as 60.0. 9223372036854775808, one past the i64
  // maximum, is an invalid value rather than a wrong type. Keys are case-sensitive, so Time leaves
  // time missing.
  for (const auto& c : cases) {
    auto r = json::read_json<Candle>(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.text;
  }
  // The integer 12 is accepted for the f64 volume, and a negative time reads back intact.
  auto r = json::read_json<Candle>(R"({"time":-5,"open":1,"high":2,"low":0.5,"close":1.5,"volume":12})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time, -5);
  EXPECT_EQ(r->volume, 12.0);
}

// The same record read from a parsed value: no positions, and the array-length text of the tree form.
TEST(RecordReader, CandleFromValue) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"[60,1,2,0.5,1.5,10]", "ok"},
      {"[60,1]", "invalid length 2, expected struct Candle with 6 elements"},
      {"[60,1,2,0.5,1.5,10,7]", "invalid length 7, expected fewer elements in array"},
      {R"({"time":60})", "missing field `open`"},
      {R"({"time":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"{}", "missing field `time`"},
      {"7", "invalid type: integer `7`, expected struct Candle"},
  };
  // From a tree the errors carry no position, and an over-long array reports its length and
  // "expected fewer elements" instead of trailing characters.
  for (const auto& c : cases) {
    auto v = json::Value::parse(c.text).value();
    auto r = json::read_value<Candle>(v);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.text;
  }
}

// Command arguments are parsed keeping repeated keys: a record read from them refuses a key given twice as the text
// reader does. A vendor reply parsed the usual way keeps the last value, as before.
TEST(RecordReader, ARepeatedKeyIsADuplicateFieldWhenTheTreeKeepsRepeats) {
  struct Case {
    const char* text;
    const char* kept_all;
    const char* kept_last;
  } cases[] = {
      {R"({"time":60,"time":61})", "duplicate field `time`", "missing field `open`"},
      {R"({"time":60,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10,"volume":11})", "duplicate field `volume`",
       "ok 11"},
      {R"({"time":60,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10,"x":1,"x":2})", "ok 10", "ok 10"},
  };
  // Appending the volume shows which repeat was kept: with last-wins parsing the second case reads
  // 11. A repeated unknown key x passes either way.
  const auto read = [](const json::Value& v) {
    auto r = json::read_value<Candle>(v);
    return r ? "ok " + std::to_string(static_cast<int>(r->volume)) : r.error();
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(json::Value::parse(c.text, json::RepeatedKeys::keep_all).value()), c.kept_all) << c.text;
    // With only the last time kept, the first case's object has just time and fails on open
    // instead.
    EXPECT_EQ(read(json::Value::parse(c.text).value()), c.kept_last) << c.text;
  }
}

TEST(RecordReader, ListsFailAsAWhole) {
  std::string rows = "[";
  for (int i = 0; i < 10; ++i) {
    if (i) rows += ",";
    rows += i == 6 ? R"({"symbol":"X","name":3})" : R"({"symbol":"X","name":"Y"})";
  }
  rows += "]";
  // The bad name in element 6 fails the whole list, and the message carries no element index.
  auto r = json_read_sym_ref_list(json::Value::parse(rows).value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: integer `3`, expected a string");
  // An object where a list is expected fails as a map.
  auto obj = json_read_sym_ref_list(json::Value::parse(R"({"symbol":"X"})").value());
  EXPECT_EQ(obj.error(), "invalid type: map, expected a sequence");
}

TEST(RecordReader, ArgumentRecords) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"[]", "ok"},
      {R"([{"role":"user","content":"hi","name":"x"}])", "ok"},
      {R"([["user","hi"]])", "ok"},
      {R"([{"role":"user","content":null}])", "invalid type: null, expected a string"},
      {R"([{"role":"user","content":{}}])", "invalid type: map, expected a string"},
      {R"([{}])", "missing field `role`"},
      {R"([["user"]])", "invalid length 1, expected struct ChatMessage with 2 elements"},
  };
  for (const auto& c : cases) {
    // Chat messages accept an extra name key and the two-element array form; null or object
    // content fails.
    auto r = json_read_chat_message_list(json::Value::parse(c.text).value());
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.text;
  }
  struct RowCase {
    const char* text;
    const char* result;
  } rows[] = {
      {R"([{"trade_key":"k","note":"n","tags":["a","b"],"edited":1700000000000}])", "ok"},
      {R"([{"trade_key":"k","note":"n","tags":"a","edited":1}])", "invalid type: string \"a\", expected a sequence"},
      {R"([{"trade_key":"k","note":"n","tags":["a",1],"edited":1}])", "invalid type: integer `1`, expected a string"},
      {R"([{"trade_key":"k","note":"n","tags":[],"edited":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([["k","n",[],1,2]])", "invalid length 5, expected fewer elements in array"},
      {R"([["k","n",[]]])", "invalid length 3, expected struct JournalRow with 4 elements"},
  };
  for (const auto& c : rows) {
    // Journal rows need tags as a list of strings and edited within i64. Five array elements are
    // one too many for the four-field row, and three are one too few.
    auto r = json_read_journal_row_list(json::Value::parse(c.text).value());
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.text;
  }
  // Read through the list reader, a string time fails the whole candle list.
  auto candles = json_read_candle_list(json::Value::parse(R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"volume":12}])").value());
  ASSERT_TRUE(candles);
  EXPECT_EQ((*candles)[0].volume, 12.0);
  EXPECT_FALSE(json_read_candle_list(json::Value::parse(R"([{"time":"1","open":1,"high":1,"low":1,"close":1,"volume":1}])").value()));
}

TEST(RecordReader, OptionalWholeNumberArgument) {
  struct Case {
    const char* args;
    const char* result;
  } cases[] = {
      {"{}", "none"},
      {R"({"days":null})", "none"},
      {R"({"days":0})", "0"},
      {R"({"days":4294967295})", "4294967295"},
      {R"({"days":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"days":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"days":1.5})", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const auto& c : cases) {
    // A missing key and an explicit null both give none. Accepted values run from 0 to 4294967295,
    // and negatives, overflow and fractions fail with the reader's text.
    auto r = json_read_optional_u32(json::Value::parse(c.args).value(), "days");
    // Flattens the three outcomes into one string: the error text, none, or the number.
    std::string got = !r ? std::string(r.error()) : (*r ? std::to_string(**r) : "none");
    EXPECT_EQ(got, c.result) << c.args;
  }
}

TEST(RecordReader, IntegerRanges) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"0", "ok"},
      {"4294967295", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
  };
  // -0 reads as the floating point -0.0, so it fails as a wrong type rather than a value out of
  // range.
  for (const auto& c : cases) {
    auto r = json::read_value<std::uint32_t>(json::Value::parse(c.text).value());
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.text;
  }
  // -2147483649 is one below the i32 minimum; the column, 11, is the number's last digit.
  EXPECT_EQ(json::read_json<std::int32_t>("-2147483649").error(),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(json::read_json<std::uint8_t>("256").error(), "invalid value: integer `256`, expected u8 at line 1 column 3");
  // An integer is accepted where a double is expected.
  EXPECT_EQ(*json::read_json<double>("5"), 5.0);
}

}  // namespace
}  // namespace dk
