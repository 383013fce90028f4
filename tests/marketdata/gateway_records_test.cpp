// The live gateway's text exchange and its DBN records besides trades: the auth answer against the vendor's published
// example, the log-in reply, the instrument map fed with v1 and v2/v3 mapping records, and the message views.
#include <gtest/gtest.h>

#include <string>

#include "fakes/databento_live.hpp"
#include "marketdata/dbn_gateway_records.hpp"
#include "marketdata/dbn_instrument_map.hpp"
#include "marketdata/gateway_lines.hpp"

namespace dk {
namespace {

// The auth line is the answer digest, a hyphen, and the key's last five characters, followed by
// fixed dataset, encoding and ts_out fields and a newline.
TEST(GatewayLines, TheAuthAnswerMatchesThePublishedExample) {
  EXPECT_EQ(gateway_auth_line("j5pwMHz6vwXruJM4cOwQrQeQE0bImIzT", "db-48x5tHapEOZEvEE5Jh48Pri6oCQQ5"),
            "auth=6d3c875bb9f8cf503c3ed83ee5f476a3ad53f0c67706c51cf42d2db5ad8ff5a9-mNUM6"
            "|dataset=GLBX.MDP3|encoding=dbn|ts_out=0\n");
  // A "|" or newline in the key would break the field or line framing of the auth line, so such
  // keys are unusable.
  EXPECT_FALSE(gateway_key_is_usable("db-abc|x"));
  EXPECT_FALSE(gateway_key_is_usable("db-abc\nx"));
  EXPECT_TRUE(gateway_key_is_usable("db-48x5tHapEOZEvEE5Jh48Pri6oCQQ5"));
}

// Field order does not matter, and success must be exactly 1. The gateway's error text is used
// when present, and a fixed sentence otherwise.
TEST(GatewayLines, ReadsTheLogInReply) {
  struct Case {
    const char* line;
    const char* error;  // nullptr: passes
  };
  for (const Case c : {Case{"success=1|session_id=5|", nullptr}, Case{"session_id=5|success=1", nullptr},
                       Case{"success=0|error=Authentication failed.", "Authentication failed."},
                       Case{"success=0", "the live gateway refused the log-in"},
                       Case{"session_id=5", "the live gateway refused the log-in"},
                       Case{"success=10|error=", "the live gateway refused the log-in"}}) {
    SCOPED_TRACE(c.line);
    const Result<void> r = gateway_auth_outcome(c.line);
    if (c.error == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// An unfinished line is held until more bytes arrive. CR before LF is dropped, and take_rest
// returns the binary data after the last line.
TEST(GatewayLines, SplitsLinesFromTheBinaryThatFollows) {
  GatewayLineReader reader;
  reader.append("lsg_version=0.2.0\ncram=ab");
  EXPECT_EQ(reader.next_line().value(), std::optional<std::string>("lsg_version=0.2.0"));
  EXPECT_EQ(reader.next_line().value(), std::nullopt);
  // 13 bytes of text lines followed by 6 bytes that begin the binary data, 19 in all.
  reader.append(std::string_view("c\r\nsuccess=1\nDBN\x03\n\x00", 19));
  EXPECT_EQ(reader.next_line().value(), std::optional<std::string>("cram=abc"));
  EXPECT_EQ(reader.next_line().value(), std::optional<std::string>("success=1"));
  EXPECT_EQ(reader.take_rest(), std::string("DBN\x03\n\x00", 6));
}

// For each DBN version, instrument 7 keeps its raw symbol and both input symbols in arrival order.
// A trade record leaves the map unchanged, and remapping ES.c.0 to instrument 8 removes it from 7.
TEST(InstrumentMap, KeepsRawSymbolsAndTheSymbolEachWasMappedFrom) {
  for (const int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    DbnInstrumentMap map;
    ASSERT_TRUE(map.update(fakes::live_symbol_mapping(version, 7, "ES.v.0", "ESZ5")));
    ASSERT_TRUE(map.update(fakes::live_symbol_mapping(version, 7, "ES.c.0", "ESZ5")));
    ASSERT_TRUE(map.update(fakes::live_trade(7, 1, 1, 1)));  // not a mapping: no change
    ASSERT_NE(map.find(7), nullptr);
    EXPECT_EQ(map.find(7)->raw_symbol, "ESZ5");
    EXPECT_EQ(map.find(7)->inputs, (std::vector<std::string>{"ES.v.0", "ES.c.0"}));
    ASSERT_TRUE(map.update(fakes::live_symbol_mapping(version, 8, "ES.c.0", "ESH6")));  // a roll moves ES.c.0
    EXPECT_EQ(map.find(7)->inputs, std::vector<std::string>{"ES.v.0"});
    EXPECT_EQ(map.find(8)->raw_symbol, "ESH6");
    EXPECT_EQ(map.find(9), nullptr);
  }
}

TEST(InstrumentMap, RefusesSymbolsWithoutTerminatorOrNotUtf8) {
  std::string unterminated = fakes::live_symbol_mapping(3, 7, "ES.v.0", "ESZ5");
  // Filling the 71 bytes from offset 89 with 'E' leaves the version 3 output symbol without a
  // terminator.
  unterminated.replace(89, 71, std::string(71, 'E'));
  std::string not_utf8 = fakes::live_symbol_mapping(1, 7, "ES.v.0", "ESZ5");
  not_utf8[16] = '\xC3';
  std::string short_record = fakes::live_symbol_mapping(1, 7, "ES.v.0", "ESZ5").substr(0, 76);
  // The record is cut to 76 bytes and its first byte set to 76 / 4 = 19, so the header agrees with
  // the shortened length.
  short_record[0] = static_cast<char>(76 / 4);
  struct Case {
    std::string record;
    std::string error;
  };
  for (const Case& c : {Case{unterminated, "symbol mapping: the output symbol has no terminator"},
                        Case{not_utf8, "symbol mapping: the input symbol is not UTF-8"},
                        Case{short_record, "symbol mapping record of 76 bytes is shorter than 80"}}) {
    SCOPED_TRACE(c.error);
    DbnInstrumentMap map;
    const Result<void> r = map.update(c.record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // A refused record leaves the map empty.
    EXPECT_EQ(map.size(), 0u);
  }
}

// A version 1 error record reports code 255, while version 3 carries the given 4. A system record
// is not an error, so reading it as one gives nullopt.
TEST(GatewayMessages, ReadErrorAndSystemRecordsOfEitherLayout) {
  for (const int version : {1, 3}) {
    SCOPED_TRACE(version);
    const auto error = dbn_read_error_message(fakes::live_error(version, "Failed to resolve symbol ZZ.v.0", 4));
    ASSERT_TRUE(error && *error);
    EXPECT_EQ((*error)->text, "Failed to resolve symbol ZZ.v.0");
    EXPECT_EQ((*error)->code, version == 1 ? 255 : 4);
    const auto beat = dbn_read_system_message(fakes::live_system(version, "Heartbeat", 0));
    ASSERT_TRUE(beat && *beat);
    EXPECT_EQ((*beat)->code, 0);
    EXPECT_EQ(dbn_read_error_message(fakes::live_system(version, "x")).value(), std::nullopt);
  }
}

}  // namespace
}  // namespace dk
