// The wire layer alone: DBN framing split at every byte, the record views and their checks, zstd framing, and the
// historical interface's texts (key rule, form, symbol rule, error and dataset-range readers).
#include <gtest/gtest.h>

#include "fakes/databento_server.hpp"
#include "fakes/http_server.hpp"
#include "marketdata/dbn_decoder.hpp"
#include "marketdata/dbn_records.hpp"
#include "marketdata/hist_texts.hpp"
#include "marketdata/zstd_stream.hpp"

namespace dk {
namespace {

using fakes::dbn_ohlcv;
using fakes::dbn_stream;
using fakes::dbn_trade;

// Decodes the bytes in two feeds split at split, then finishes. It collects ts_event from each
// trade record and skips records the trade reader returns as empty.
std::vector<std::uint64_t> trade_times(std::string_view bytes, std::size_t split, Result<void>* end = nullptr) {
  std::vector<std::uint64_t> times;
  DbnDecoder decoder([&](std::string_view record) -> Result<void> {
    auto t = dbn_read_trade(record);
    if (!t) return fail(t.error());
    // An empty optional is a record that is not a trade, and it is skipped rather than failing.
    if (*t) times.push_back((*t)->ts_event);
    return {};
  });
  // Each later step runs only if the earlier one succeeded, so *end holds the first failure.
  Result<void> r = decoder.feed(bytes.substr(0, split));
  if (r) r = decoder.feed(bytes.substr(split));
  if (r) r = decoder.finish();
  if (end) *end = r;
  return times;
}

TEST(DbnDecoder, RecordsSurviveEverySplitInEveryVersion) {
  for (const int version : {1, 2, 3}) {
    const std::string bytes = dbn_stream(version, {dbn_trade(1, 5, 'B'), dbn_trade(2, 3, 'A'), dbn_trade(3, 1, 'N')});
    // Every split from 0 to the full size is tried, including an empty first or an empty second
    // feed.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      Result<void> end;
      EXPECT_EQ(trade_times(bytes, split, &end), (std::vector<std::uint64_t>{1, 2, 3})) << version << " " << split;
      EXPECT_TRUE(end) << end.error();
    }
  }
}

TEST(DbnDecoder, BadStreamsFailWithATextNotACrash) {
  const std::string good = dbn_stream(3, {dbn_trade(1, 5, 'B')});
  struct Case {
    std::string bytes;
    const char* expect;
  };
  std::string v4 = good;
  // Byte 3 is the version, set to one the decoder does not support.
  v4[3] = 4;
  std::string short_meta = good;
  short_meta[4] = 10;
  // Bytes 4 to 7 hold the metadata length, set to 10, which the decoder rejects as invalid.
  short_meta[5] = short_meta[6] = short_meta[7] = 0;
  std::string zero_length = good;
  // Zeroes the length field of the stream's only record, so that record claims to be shorter than
  // its own header.
  zero_length[good.size() - 48] = 0;
  const std::vector<Case> cases = {
      {"", "was empty"},
      {"DBN", "inside the prelude"},
      {std::string("DBZ\x01\0\0\0\0", 8), "does not start with a DBN prelude"},
      {v4, "unsupported DBN version 4"},
      {short_meta, "invalid metadata length 10"},
      {good.substr(0, 50), "inside the metadata"},
      {good.substr(0, good.size() - 1), "inside a record"},
      {zero_length, "shorter than its header"},
  };
  for (const Case& c : cases) {
    Result<void> end;
    // Each bad stream is split at its midpoint, so the failure must also hold across two feeds.
    trade_times(c.bytes, c.bytes.size() / 2, &end);
    ASSERT_FALSE(end) << c.expect;
    EXPECT_NE(end.error().find(c.expect), std::string::npos) << end.error();
  }
}

TEST(DbnRecords, ConversionsAndChecks) {
  auto bar = dbn_read_ohlcv_candle(dbn_ohlcv(1'700'006'400'999'999'999, 4'512'250'000'000, 2'500'000'000, -1, 0, 9));
  ASSERT_TRUE(bar && *bar);
  // The time is floored to whole seconds and prices are divided by 1e9: 4'512'250'000'000 gives
  // 4512.25 and -1 gives -1e-9. Volume is taken as is.
  EXPECT_EQ((*bar)->time, 1'700'006'400);
  EXPECT_EQ((*bar)->open, 4512.25);
  EXPECT_EQ((*bar)->high, 2.5);
  EXPECT_EQ((*bar)->low, -1e-9);
  EXPECT_EQ((*bar)->volume, 9.0);
  // These six rtypes are read as bars. 0x25, a trade record and a bar cut to 52 bytes are all
  // errors.
  for (const std::uint8_t rtype : {0x11, 0x20, 0x21, 0x22, 0x23, 0x24}) {
    EXPECT_TRUE(dbn_read_ohlcv_candle(dbn_ohlcv(1, 1, 1, 1, 1, 1, rtype))) << int(rtype);
  }
  EXPECT_FALSE(dbn_read_ohlcv_candle(dbn_ohlcv(1, 1, 1, 1, 1, 1, 0x25)));
  EXPECT_FALSE(dbn_read_ohlcv_candle(dbn_trade(1, 1, 'B')));
  EXPECT_FALSE(dbn_read_ohlcv_candle(dbn_ohlcv(1, 1, 1, 1, 1, 1).substr(0, 52)));
  EXPECT_FALSE(dbn_read_trade(dbn_trade(1, 1, 'B').substr(0, 44)));
  // An all-ones timestamp is read without error but yields no candle, so callers skip the record.
  auto undefined = dbn_read_ohlcv_candle(dbn_ohlcv(~std::uint64_t{0}, 1, 1, 1, 1, 1));
  ASSERT_TRUE(undefined);
  EXPECT_FALSE(*undefined);
}

TEST(ZstdStream, ConcatenatedFramesAndCutFrames) {
  const std::string a(100'000, 'a');
  const std::string b = "second frame";
  const std::string framed = fakes::zstd_compress(a) + fakes::zstd_compress(b);
  // Feeding one byte, seven bytes or everything at once must give the same output across the
  // boundary between the two frames.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, framed.size()}) {
    std::string out;
    ZstdStream z([&](std::string_view d) -> Result<void> {
      out.append(d);
      return {};
    });
    for (std::size_t i = 0; i < framed.size(); i += piece) ASSERT_TRUE(z.feed(std::string_view(framed).substr(i, piece)));
    EXPECT_TRUE(z.finish());
    EXPECT_EQ(out, a + b);
  }
  ZstdStream cut([](std::string_view) -> Result<void> { return {}; });
  // A frame cut short is not an error while feeding. Only finish reports it.
  ASSERT_TRUE(cut.feed(std::string_view(framed).substr(0, framed.size() - 3)));
  EXPECT_FALSE(cut.finish());
  ZstdStream junk([](std::string_view) -> Result<void> { return {}; });
  EXPECT_FALSE(junk.feed("definitely not zstd"));
}

TEST(HistTexts, KeyRuleFormAndSymbols) {
  // Surrounding whitespace is trimmed before the length and ASCII checks.
  EXPECT_EQ(databento_checked_key("  db-0123456789abcdefghijklmnopqrs\n").value(), "db-0123456789abcdefghijklmnopqrs");
  // The cases are 31 characters, 33 characters, an inner space, and 32 bytes that end in the two
  // bytes of é, which fail the ASCII rule.
  for (const char* bad : {"", "db-short", "db-0123456789abcdefghijklmnopqrst", "db-0123456789abcdefghijklmnop rs",
                          "db-0123456789abcdefghijklmnopq\xc3\xa9"}) {
    auto r = databento_checked_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid Databento API key: expected 32 ASCII characters");
  }
  // The key is the Basic username with an empty password: "ab:" in base64 is YWI6.
  EXPECT_EQ(databento_basic_auth("ab"), "Basic YWI6");
  // Form encoding uses %20 for a space and percent-encodes ',', '&', '=' and '+'.
  EXPECT_EQ(form_encode({{"symbols", "ES.c.0,NQ"}, {"a b", "x&y=z+"}}), "symbols=ES.c.0%2CNQ&a%20b=x%26y%3Dz%2B");
  EXPECT_TRUE(databento_symbol_ok("ES.c.0"));
  EXPECT_TRUE(databento_symbol_ok("MES_Z4-x"));
  EXPECT_TRUE(databento_symbol_ok(std::string(64, 'A')));
  // Letters, digits, '.', '_' and '-' up to 64 characters are allowed. An empty symbol, a comma, a
  // space, 65 characters, a colon or a newline is rejected.
  for (const std::string& bad : std::vector<std::string>{"", "ES,NQ", "ES c", std::string(65, 'A'), "ES:1", "E\nS"}) {
    EXPECT_FALSE(databento_symbol_ok(bad)) << bad;
  }
}

TEST(HistTexts, ErrorAndDatasetRangeReaders) {
  EXPECT_EQ(databento_status_error(403, R"({"detail":"Account requires a subscription"})"),
            "databento: HTTP 403: Account requires a subscription");
  // A "detail" that is not a string is written back as compact JSON.
  EXPECT_EQ(databento_status_error(422, R"({"detail":{"msg":"bad"}})"), R"(databento: HTTP 422: {"msg":"bad"})");
  // A non-JSON body is quoted with its newline turned into a space. An empty body leaves only the
  // status.
  EXPECT_EQ(databento_status_error(502, "<html>\nBad gateway</html>"), "databento: HTTP 502: <html> Bad gateway</html>");
  EXPECT_EQ(databento_status_error(500, ""), "databento: HTTP 500");
  auto r = databento_read_dataset_range(R"({"start":"2010-06-06T00:00:00Z","end":"2026-12-17T10:00:00.000000001Z"})");
  ASSERT_TRUE(r) << r.error();
  // The end keeps full nanosecond precision: one nanosecond past the second.
  EXPECT_EQ(r->end_ns, 1'797'501'600'000'000'001u);
  EXPECT_EQ(r->end_text, "2026-12-17T10:00:00.000000001Z");
  // Rejected: an empty body, a non-object, a missing or non-string end, unparsable text, and a
  // time before the epoch.
  for (const char* bad : {"", "[]", "{}", R"({"end":5})", R"({"end":"yesterday"})", R"({"end":"1960-01-01T00:00:00Z"})"}) {
    EXPECT_FALSE(databento_read_dataset_range(bad)) << bad;
  }
}

}  // namespace
}  // namespace dk
