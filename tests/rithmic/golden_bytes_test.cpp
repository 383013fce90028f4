// The exact bytes of the requests as the gateway receives them.
#include <gtest/gtest.h>

#include <ostream>

#include "frame_builder.hpp"
#include "rithmic/requests.hpp"

namespace dk::rithmic {
namespace {

using testing::FrameBuilder;
using testing::hex;

// Two-character ids make each identity text in the expected bytes a length byte 02 followed by two
// characters.
const AccountIdentity kAccount{"A1", "F1", "I1"};
// All texts are empty, yet the encoder still writes each of them, as a zero length (00).
const AccountIdentity kNoAccount{"", "", ""};

struct Golden {
  const char* name;
  std::string bytes;
  std::string expected;
};

void PrintTo(const Golden& test, std::ostream* out) { *out << test.name; }

class GoldenBytes : public ::testing::TestWithParam<Golden> {};

// Comparing hex strings makes a mismatch readable pair by pair.
TEST_P(GoldenBytes, EncodesExactly) { EXPECT_EQ(hex(GetParam().bytes), GetParam().expected); }

// Each row fixes the complete byte sequence of one request. 98 B6 4B is the key of template id
// field 154467, and the byte or two after it are the id. Only pnl_flag_after_template_id differs
// from pnl_empty_account, by the trailing C0 D5 4B 01, which shows that a later field is written
// after the template id.
INSTANTIATE_TEST_SUITE_P(
    Requests, GoldenBytes,
    ::testing::Values(
        Golden{"heartbeat", encode(RequestHeartbeat{}), "98 B6 4B 12"},
        Golden{"logout", encode(RequestLogout{}), "98 B6 4B 0C"},
        Golden{"system_info", encode(RequestRithmicSystemInfo{}), "98 B6 4B 10"},
        Golden{"login_info", encode(RequestLoginInfo{}), "98 B6 4B AC 02"},
        Golden{"front_month", encode(front_month_request("NQ", "CME")),
               "A2 E1 35 02 4E 51 AA E1 35 03 43 4D 45 80 AF 4B 00 98 B6 4B 71"},
        Golden{"account_list", encode(account_list_request("", "")),
               "EA 99 4B 00 F2 99 4B 00 A0 9B 4B 03 98 B6 4B AE 02"},
        Golden{"trade_routes", encode(trade_routes_request()), "80 AF 4B 00 98 B6 4B B6 02"},
        Golden{"cancel", encode(cancel_order_request(kAccount, "B1")),
               "E2 ED 35 02 42 31 C2 99 4B 02 41 31 EA 99 4B 02 46 31 F2 99 4B 02 49 31 98 B6 4B BC 02 B0 C5 4B 01"},
        Golden{"market_data", encode(market_data_request("NQZ5", "CME")),
               "80 EA 30 01 A2 E1 35 04 4E 51 5A 35 AA E1 35 03 43 4D 45 98 A6 4B 07 98 B6 4B 64"},
        Golden{"depth_by_order", encode(depth_by_order_request("NQZ5", "CME")),
               "80 EA 30 01 A2 E1 35 04 4E 51 5A 35 AA E1 35 03 43 4D 45 98 B6 4B 75"},
        Golden{"heartbeat_negative_ssboe",
               [] {
                 RequestHeartbeat request;
                 request.ssboe = -1;  // an int32 below zero is sign-extended to ten bytes
                 return encode(request);
               }(),
               "A0 A5 49 FF FF FF FF FF FF FF FF FF 01 98 B6 4B 12"},
        Golden{"pnl_empty_account", encode(pnl_updates_request(kNoAccount)),
               "80 EA 30 01 C2 99 4B 00 EA 99 4B 00 F2 99 4B 00 98 B6 4B 90 03"},
        Golden{"pnl_flag_after_template_id",
               [] {
                 auto request = pnl_updates_request(kNoAccount);
                 // The flag is set after the request is built. Its field comes after the template
                 // id on the wire.
                 request.field_154968 = true;
                 return encode(request);
               }(),
               "80 EA 30 01 C2 99 4B 00 EA 99 4B 00 F2 99 4B 00 98 B6 4B 90 03 C0 D5 4B 01"}),
    [](const auto& info) { return std::string(info.param.name); });

// login_request writes every field it sets, including an empty text (the second field, ""),
// alongside fixed values of its own. The builder writes out the exact frame it must match, with
// the template id last.
TEST(GoldenBytes, LoginWritesEveryFieldItSetsEvenWhenEmpty) {
  const std::string bytes = encode(login_request("u", "", "Rithmic Test", Plant::order));
  const std::string expected = FrameBuilder()
                                   .text_field(130002, "dravenkol")
                                   .text_field(130004, "")
                                   .text_field(131003, "u")
                                   .text_field(131803, "0.2.5")
                                   .int_field(153621, 2)
                                   .text_field(153628, "Rithmic Test")
                                   .text_field(153634, "3.9")
                                   .template_id(10)
                                   .bytes();
  // Both sides are converted to hex, so a failure shows which byte pair differs.
  EXPECT_EQ(hex(bytes), hex(expected));
}

// encoded_size must predict the encoder's output length exactly. Here it is checked on a bracket
// order request.
TEST(GoldenBytes, EncodedSizeIsExact) {
  const auto bracket = bracket_request(kAccount, "NQZ5", "DEFAULT", Side::buy, 2, 105.25, 95.5);
  // bracket_request can fail, so its result is checked before it is dereferenced.
  ASSERT_TRUE(bracket);
  EXPECT_EQ(encode(*bracket).size(), encoded_size(*bracket));
}

}  // namespace
}  // namespace dk::rithmic
