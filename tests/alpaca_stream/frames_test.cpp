// The stream's frame reader on its own: the cases the link tests do not reach.
#include <gtest/gtest.h>

#include <string>

#include "alpaca_stream/stream_frames.hpp"

namespace dk {
namespace {

TEST(AlpacaFrames, ErrorCodesAreWholeSigned64BitNumbers) {
  struct Case {
    const char* text;
    std::int64_t code;
    const char* msg;
  };
  // A code is kept only when it is a JSON integer that fits a signed 64-bit value. 2^63 (one past
  // the maximum), a fraction or a string read as 0. A msg that is not a string, or null, reads as
  // empty.
  for (const Case& c : {Case{R"([{"T":"error","code":-7,"msg":"m"}])", -7, "m"},
                        Case{R"([{"T":"error","code":9223372036854775807}])", 9223372036854775807, ""},
                        Case{R"([{"T":"error","code":9223372036854775808}])", 0, ""},
                        Case{R"([{"T":"error","code":4.5,"msg":3}])", 0, ""},
                        Case{R"([{"T":"error","code":"402","msg":null}])", 0, ""}}) {
    SCOPED_TRACE(c.text);
    const AlpacaFrame frame = alpaca_read_frame(c.text);
    ASSERT_TRUE(frame.error);
    EXPECT_EQ(frame.error->code, c.code);
    EXPECT_EQ(frame.error->msg, c.msg);
  }
  EXPECT_EQ(alpaca_error_frame_text({-7, "bad"}), "alpaca error frame code=-7 msg=bad");
}

TEST(AlpacaFrames, TextsAreEscapedJson) {
  // Quotes and backslashes in the key and secret come out escaped, so the log-in text stays valid
  // JSON.
  EXPECT_EQ(alpaca_auth_text("k\"1", "s\\2"), R"({"action":"auth","key":"k\"1","secret":"s\\2"})");
  EXPECT_EQ(alpaca_subscribe_text("AAPL"), R"({"action":"subscribe","trades":["AAPL"]})");
}

}  // namespace
}  // namespace dk
