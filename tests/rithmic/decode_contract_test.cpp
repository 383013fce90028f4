// The decode rules every message shares: wire-type checks, UTF-8, unknown fields, packed lists, error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "frame_builder.hpp"
#include "rithmic/messages.hpp"

namespace dk::rithmic {
namespace {

using testing::FrameBuilder;

// Every decode failure text starts with this prefix. The error rows list only the part after it,
// and FailWithExactText puts it back before comparing.
constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";

// Reduces a decode result to one comparable string: "ok" on success, otherwise the full error
// text. This lets success rows and failure rows share one expected column and print the real error
// when they differ.
template <class Msg>
std::string error_of(std::string_view payload) {
  auto decoded = decode<Msg>(payload);
  return decoded ? std::string("ok") : decoded.error();
}

// Builds depth nested start-group/end-group pairs of the undeclared field 999, using wire types 3
// and 4. It can add a varint field 998 at the innermost point and ends with template id 11. The
// case names count that inner field one level deeper than the groups around it, so
// nested_groups(99, true) puts it at level 100 and nested_groups(100, true) at level 101.
FrameBuilder nested_groups(int depth, bool with_inner_field) {
  FrameBuilder frame;
  // All groups are opened first, so each one nests inside the previous one rather than following
  // it.
  for (int i = 0; i < depth; ++i) frame.key(999, 3);
  if (with_inner_field) frame.int_field(998, 1);
  // The groups close in the same count. Since they all share number 999, each end tag matches the
  // innermost group still open.
  for (int i = 0; i < depth; ++i) frame.key(999, 4);
  return frame.template_id(11);
}

// One row of the parameterised error suite: a decoder bound to one message type, the raw payload,
// and the expected outcome.
struct ErrorCase {
  const char* name;
  // Holds an error_of instantiation, so rows for different message types fit in one list of the
  // same type.
  std::function<std::string(std::string_view)> decoder;
  std::string payload;
  std::string expected;  // after the common prefix; "ok" for a successful decode
};

// Lets gtest name a failing row by its case name instead of dumping the struct's bytes.
void PrintTo(const ErrorCase& test, std::ostream* out) { *out << test.name; }

class DecodeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeErrors, FailWithExactText) {
  const auto& test = GetParam();
  // Only failure texts get the prefix; "ok" is compared unchanged.
  const std::string expected = test.expected == "ok" ? "ok" : std::string(kPrefix) + test.expected;
  EXPECT_EQ(test.decoder(test.payload), expected);
}

// Builds the body of a ten-byte varint: nine 0xFF bytes, each with the continuation bit and seven
// value bits set, then a final byte. The nine bytes carry 9 × 7 = 63 bits, so the tenth byte may
// hold only bit 63. last = 1 is the largest legal ending, and last = 2 overflows 64 bits.
std::string ten_byte_varint(std::uint8_t last) {
  std::string bytes(9, '\xFF');
  bytes.push_back(static_cast<char>(last));
  return bytes;
}

// Each row ties one decode rule to its exact text. Errors on declared fields name the message and
// member; errors found in a key or in an unknown field carry no name. The rows also fix the order
// and scope of the checks: wire type 7 is reported before the zero tag, a group still open at the
// end fails as invalid varint, 100 nested groups pass and 101 fail, and non-UTF-8 text is rejected
// in a declared field even when it is unused but skipped in an unknown one.
INSTANTIATE_TEST_SUITE_P(
    Contract, DecodeErrors,
    ::testing::Values(
        ErrorCase{"double_sent_as_varint", error_of<ResponseLogin>, FrameBuilder().int_field(153633, 60).bytes(),
                  "ResponseLogin.heartbeat_interval: invalid wire type: Varint (expected SixtyFourBit)"},
        ErrorCase{"text_sent_as_varint", error_of<ResponseTimeBarReplay>, FrameBuilder().int_field(119112, 1).bytes(),
                  "ResponseTimeBarReplay.period: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"text_list_sent_as_varint", error_of<ResponseLogin>, FrameBuilder().int_field(132766, 0).bytes(),
                  "ResponseLogin.rp_code: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"template_id_sent_as_text", error_of<ResponseLogin>, FrameBuilder().text_field(154467, "11").bytes(),
                  "ResponseLogin.template_id: invalid wire type: LengthDelimited (expected Varint)"},
        ErrorCase{"double_list_sent_as_varint", error_of<DepthByOrder>, FrameBuilder().int_field(154405, 1).bytes(),
                  "DepthByOrder.depth_price: invalid wire type: Varint (expected SixtyFourBit)"},
        ErrorCase{"int_sent_as_32_bit", error_of<LastTrade>, FrameBuilder().key(100178, 5).raw("abcd").bytes(),
                  "LastTrade.trade_size: invalid wire type: ThirtyTwoBit (expected Varint)"},
        ErrorCase{"known_field_as_group", error_of<BestBidOffer>, FrameBuilder().key(100022, 3).key(100022, 4).bytes(),
                  "BestBidOffer.bid_price: invalid wire type: StartGroup (expected SixtyFourBit)"},
        ErrorCase{"key_cut_short", error_of<ResponseLogin>, "\x98\xB6", "invalid varint"},
        ErrorCase{"text_longer_than_payload", error_of<ResponseLogin>,
                  FrameBuilder().key(132766, 2).varint(5).raw("0").bytes(), "ResponseLogin.rp_code: buffer underflow"},
        ErrorCase{"text_not_utf8", error_of<ResponseLogin>, FrameBuilder().text_field(154013, "\xC3\x28").bytes(),
                  "ResponseLogin.fcm_id: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"unused_text_not_utf8", error_of<RithmicOrderNotification>,
                  FrameBuilder().text_field(110300, "B1").text_field(120028, "\xFF").template_id(351).bytes(),
                  "RithmicOrderNotification.report_text: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"key_above_32_bits", error_of<ResponseLogin>, FrameBuilder().varint(1ULL << 35).bytes(),
                  "invalid key value: 34359738368"},
        ErrorCase{"wire_type_6", error_of<ResponseLogin>, FrameBuilder().key(5, 6).bytes(),
                  "invalid wire type value: 6"},
        ErrorCase{"wire_type_7_before_tag_check", error_of<ResponseLogin>, FrameBuilder().varint(7).bytes(),
                  "invalid wire type value: 7"},
        ErrorCase{"tag_zero", error_of<ResponseLogin>, FrameBuilder().varint(2).varint(0).bytes(),
                  "invalid tag value: 0"},
        ErrorCase{"end_group_outside_group", error_of<ResponseLogin>, FrameBuilder().key(999, 4).bytes(),
                  "unexpected end group tag"},
        ErrorCase{"end_group_of_other_number", error_of<ResponseLogin>, FrameBuilder().key(999, 3).key(998, 4).bytes(),
                  "unexpected end group tag"},
        ErrorCase{"group_never_closed", error_of<ResponseLogin>, FrameBuilder().key(999, 3).int_field(5, 1).bytes(),
                  "invalid varint"},
        ErrorCase{"bad_key_inside_group", error_of<ResponseLogin>, FrameBuilder().key(999, 3).varint(0).bytes(),
                  "invalid tag value: 0"},
        ErrorCase{"groups_100_deep", error_of<ResponseLogin>, nested_groups(100, false).bytes(), "ok"},
        ErrorCase{"field_at_level_100", error_of<ResponseLogin>, nested_groups(99, true).bytes(), "ok"},
        ErrorCase{"field_at_level_101", error_of<ResponseLogin>, nested_groups(100, true).bytes(),
                  "recursion limit reached"},
        ErrorCase{"groups_101_deep", error_of<ResponseLogin>, nested_groups(101, false).bytes(),
                  "recursion limit reached"},
        ErrorCase{"varint_of_eleven_bytes", error_of<LastTrade>,
                  FrameBuilder().key(100178, 0).raw(std::string(10, '\xFF')).raw("\x01").bytes(),
                  "LastTrade.trade_size: invalid varint"},
        ErrorCase{"tenth_varint_byte_above_1", error_of<LastTrade>,
                  FrameBuilder().key(100178, 0).raw(ten_byte_varint(2)).bytes(),
                  "LastTrade.trade_size: invalid varint"},
        ErrorCase{"tenth_varint_byte_1", error_of<LastTrade>,
                  FrameBuilder().key(100178, 0).raw(ten_byte_varint(1)).bytes(), "ok"},
        ErrorCase{"varint_cut_short", error_of<LastTrade>, FrameBuilder().key(100178, 0).raw("\x80").bytes(),
                  "LastTrade.trade_size: invalid varint"},
        ErrorCase{"double_cut_short", error_of<BestBidOffer>, FrameBuilder().key(100022, 1).raw("abcd").bytes(),
                  "BestBidOffer.bid_price: buffer underflow"},
        ErrorCase{"packed_varint_crosses_its_end", error_of<DepthByOrder>,
                  FrameBuilder().key(154406, 2).varint(1).raw("\x80\x01").bytes(),
                  "DepthByOrder.depth_size: delimited length exceeded"},
        ErrorCase{"packed_run_longer_than_payload", error_of<DepthByOrder>,
                  FrameBuilder().key(154406, 2).varint(5).raw("\x01").bytes(),
                  "DepthByOrder.depth_size: buffer underflow"},
        ErrorCase{"packed_doubles_not_whole", error_of<DepthByOrder>,
                  FrameBuilder().key(154405, 2).varint(12).raw(std::string(12, '\0')).bytes(),
                  "DepthByOrder.depth_price: buffer underflow"},
        ErrorCase{"unknown_64_bit_cut_short", error_of<BestBidOffer>, FrameBuilder().key(7, 1).raw("abc").bytes(),
                  "buffer underflow"},
        ErrorCase{"unknown_32_bit_cut_short", error_of<BestBidOffer>, FrameBuilder().key(7, 5).raw("abc").bytes(),
                  "buffer underflow"},
        ErrorCase{"unknown_text_longer_than_payload", error_of<BestBidOffer>,
                  FrameBuilder().key(7, 2).varint(3).raw("ab").bytes(), "buffer underflow"},
        ErrorCase{"unknown_varint_cut_short", error_of<BestBidOffer>, FrameBuilder().key(7, 0).raw("\xFF").bytes(),
                  "invalid varint"},
        ErrorCase{"unknown_text_not_utf8_is_skipped", error_of<BestBidOffer>,
                  FrameBuilder().text_field(7, "\xFF\xFE").template_id(151).bytes(), "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty payload is a valid message: it decodes to defaults, with template id 0, empty lists and
// unset optionals.
TEST(DecodeValues, EmptyPayloadIsTheEmptyMessage) {
  auto login = decode<ResponseLogin>("");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->template_id, 0);
  EXPECT_TRUE(login->rp_code.empty());
  // Nothing was sent for heartbeat_interval, so it stays unset rather than becoming 0.0.
  EXPECT_FALSE(login->heartbeat_interval);
}

// Unknown fields of every wire type sit around the declared bid (100022) and ask (100025) and must
// all be skipped. They include a group (8) that holds a nested group (11), a 32-bit field, and
// field 500000 with -1, which takes a ten-byte varint.
TEST(DecodeValues, UnknownFieldsOfEveryWireTypeAreSkipped) {
  const auto payload = FrameBuilder()
                           .int_field(5, 1)
                           .double_field(100022, 10.25)
                           .key(6, 1)
                           .fixed64(1.0)
                           .text_field(7, "skip me")
                           .key(8, 3)
                           .int_field(9, 1)
                           .text_field(10, "x")
                           .key(11, 3)
                           .key(11, 4)
                           .key(8, 4)
                           .key(12, 5)
                           .raw("abcd")
                           .double_field(100025, 10.5)
                           .int_field(500000, -1)
                           .template_id(151);
  auto quote = decode<BestBidOffer>(payload);
  // The error text is streamed into the failure message, so a broken decode shows why it failed.
  ASSERT_TRUE(quote) << quote.error();
  EXPECT_EQ(quote->bid_price, 10.25);
  EXPECT_EQ(quote->ask_price, 10.5);
  EXPECT_EQ(quote->template_id, 151);
}

// A repeated text field (132766, rp_code) collects every occurrence in wire order. A singular
// field sent twice keeps only the later value, both for a double (heartbeat_interval) and for a
// text (fcm_id).
TEST(DecodeValues, LastOccurrenceWinsAndListsKeepEveryElement) {
  const auto payload = FrameBuilder()
                           .text_field(132766, "5")
                           .double_field(153633, 8)
                           .text_field(154013, "first")
                           .text_field(132766, "0")
                           .double_field(153633, 20)
                           .text_field(154013, "second")
                           .template_id(11);
  auto login = decode<ResponseLogin>(payload);
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->rp_code, (TextList{"5", "0"}));
  EXPECT_EQ(login->heartbeat_interval, 20.0);
  EXPECT_EQ(login->fcm_id, "second");
}

TEST(DecodeValues, PackedAndUnpackedListsDecodeAlike) {
  // Each list gets the same three values in two encodings. The values cover varint edges (uint64
  // max, 1 << 40, a negative size that becomes ten bytes) and a double whose sign bit matters
  // (-0.0).
  const std::vector<std::uint64_t> types{1, 3, 2};
  const std::vector<std::int64_t> sizes{5, -7, 0};
  const std::vector<std::uint64_t> priorities{1, std::numeric_limits<std::uint64_t>::max(), 1ULL << 40};
  const std::vector<double> prices{100.25, -0.0, 1e300};
  const std::vector<std::uint64_t> flags{1, 0, 2};  // any non-zero value is true

  FrameBuilder unpacked;
  // The unpacked form writes one key per element, with wire type 0 or 1.
  for (auto v : types) unpacked.int_field(110121, static_cast<std::int64_t>(v));
  // key plus a raw varint is used because int_field takes a signed value, and the priorities go
  // beyond int64 max.
  for (auto v : priorities) unpacked.key(153613, 0).varint(v);
  for (auto v : prices) unpacked.double_field(154405, v);
  for (auto v : sizes) unpacked.int_field(154406, v);
  // The template id sits between the lists and the flags follow it, so fields after the template
  // id are also shown to be read.
  unpacked.template_id(160);
  for (auto v : flags) unpacked.key(154930, 0).varint(v);

  // packed_varints takes unsigned values. Casting keeps the two's complement bits, so -7 gives the
  // same ten-byte varint that int_field writes in the unpacked frame.
  std::vector<std::uint64_t> size_bits;
  for (auto v : sizes) size_bits.push_back(static_cast<std::uint64_t>(v));
  FrameBuilder packed;
  packed.packed_varints(110121, types)
      .packed_varints(153613, priorities)
      .packed_doubles(154405, prices)
      .packed_varints(154406, size_bits)
      .template_id(160)
      .packed_varints(154930, flags);

  // Both frames go through the same checks. FrameBuilder converts to string_view, so it can be
  // passed straight to decode.
  for (const FrameBuilder* frame : {&unpacked, &packed}) {
    auto depth = decode<DepthByOrder>(*frame);
    ASSERT_TRUE(depth) << depth.error();
    EXPECT_EQ(depth->update_type, (IntList{1, 3, 2}));
    EXPECT_EQ(depth->depth_order_priority, (Uint64List{priorities.begin(), priorities.end()}));
    EXPECT_EQ(depth->depth_price, (DoubleList{100.25, -0.0, 1e300}));
    // Comparing the lists cannot tell -0.0 from 0.0, so the sign bit of the middle price is
    // checked on its own.
    EXPECT_TRUE(std::signbit(depth->depth_price[1]));
    EXPECT_EQ(depth->depth_size, (IntList{5, -7, 0}));
    EXPECT_EQ(depth->prev_depth_price_flag, (BoolList{true, false, true}));
  }
}

// Packed and unpacked runs of one list may be mixed. Each run appends to what was already read
// rather than replacing it: 1, then 2 and 3, then 4.
TEST(DecodeValues, PackedAndUnpackedRunsOfOneListAppendInOrder) {
  const auto payload = FrameBuilder().int_field(154406, 1).packed_varints(154406, {2, 3}).int_field(154406, 4);
  auto depth = decode<DepthByOrder>(payload);
  ASSERT_TRUE(depth) << depth.error();
  EXPECT_EQ(depth->depth_size, (IntList{1, 2, 3, 4}));
}

// volume (100032) keeps all 64 bits of the varint. trade_size (100178) keeps only the low 32 bits,
// so 0x100000005 becomes 5. ssboe (150100) reads 0xFFFFFFFF as a signed 32-bit value, -1.
TEST(DecodeValues, ThirtyTwoBitFieldsKeepTheLowBitsAndSixtyFourBitFieldsAll) {
  const auto payload = FrameBuilder()
                           .key(100032, 0)
                           .varint(0xFFFFFFFFFFFFFFFFULL)
                           .key(100178, 0)
                           .varint(0x100000005ULL)
                           .key(150100, 0)
                           .varint(0xFFFFFFFFULL)
                           .template_id(150);
  auto trade = decode<LastTrade>(payload);
  ASSERT_TRUE(trade) << trade.error();
  EXPECT_EQ(trade->volume, 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(trade->trade_size, 5);
  EXPECT_EQ(trade->ssboe, -1);
}

// A field number means something different in each message. One payload decodes under each
// message's own table, so 110121 is a bool in BestBidOffer but a list in DepthByOrder, and
// 149138/154571 are bools in ResponseTimeBarReplay but integers in LastTrade.
TEST(DecodeValues, EachMessageReadsFieldNumberByItsOwnTable) {
  const auto payload = FrameBuilder().int_field(110121, 3).template_id(160);
  auto quote = decode<BestBidOffer>(payload);
  auto depth = decode<DepthByOrder>(payload);
  ASSERT_TRUE(quote && depth);
  // The varint 3 reads as true, because any non-zero value counts as true for a bool.
  EXPECT_EQ(quote->is_snapshot, true);
  EXPECT_EQ(depth->update_type, IntList{3});

  const auto bool_payload = FrameBuilder().int_field(149138, 1).int_field(154571, 0);
  auto bar = decode<ResponseTimeBarReplay>(bool_payload);
  auto trade = decode<LastTrade>(bool_payload);
  ASSERT_TRUE(bar && trade);
  EXPECT_EQ(bar->has_settlement_price, true);
  EXPECT_EQ(bar->must_clear_settlement_price, false);
  EXPECT_EQ(trade->presence_bits, 1);
  EXPECT_EQ(trade->clear_bits, 0);
}

// 154712 is not a RithmicOrderNotification field, so the text under it is skipped and country_code
// stays unset. Only 154172 fills it, and the last line shows that happening even in a frame
// without a template id.
TEST(DecodeValues, NotificationCountryCodeUnderTheLoginNumberIsUnknown) {
  const auto payload = FrameBuilder().text_field(110300, "B1").text_field(154712, "US").template_id(351);
  auto notification = decode<RithmicOrderNotification>(payload);
  ASSERT_TRUE(notification) << notification.error();
  EXPECT_FALSE(notification->country_code);
  EXPECT_EQ(notification->basket_id, "B1");
  EXPECT_EQ(decode<RithmicOrderNotification>(FrameBuilder().text_field(154172, "US"))->country_code, "US");
}

// decode_into reuses one object, so every call resets what the previous frame left. After the
// smaller second frame, only its own values remain: one order id, no prices, template id back to
// 0, and sequence_number 9.
TEST(DecodeValues, DecodeIntoClearsWhatAnEarlierFrameLeft) {
  DepthByOrder depth;
  const auto big =
      FrameBuilder().text_field(149238, "a").text_field(149238, "b").double_field(154405, 1).template_id(160);
  ASSERT_TRUE(decode_into(big, depth));
  const auto small = FrameBuilder().text_field(149238, "c").int_field(112002, 9);
  ASSERT_TRUE(decode_into(small, depth));
  EXPECT_EQ(depth.exchange_order_id, TextList{"c"});
  EXPECT_TRUE(depth.depth_price.empty());
  EXPECT_EQ(depth.template_id, 0);
  EXPECT_EQ(depth.sequence_number, 9U);

  // A failing decode, here a key cut short after one good field, also leaves the object cleared
  // rather than holding the partial text "d".
  ASSERT_FALSE(decode_into(FrameBuilder().text_field(149238, "d").raw("\x98"), depth));
  EXPECT_TRUE(depth.exchange_order_id.empty());
  EXPECT_FALSE(depth.sequence_number);
}

// One UTF-8 case for the fcm_id text, with its expected validity.
struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

void PrintTo(const Utf8Case& test, std::ostream* out) { *out << test.name; }

class Utf8Texts : public ::testing::TestWithParam<Utf8Case> {};

// A valid text must decode and come back byte for byte. An invalid one must make the whole decode
// fail.
TEST_P(Utf8Texts, AreCheckedStrictly) {
  const auto payload = FrameBuilder().text_field(154013, GetParam().text);
  auto login = decode<ResponseLogin>(payload);
  EXPECT_EQ(login.has_value(), GetParam().valid);
  if (login) {
    EXPECT_EQ(login->fcm_id, GetParam().text);
  }
}

// The valid rows cover every sequence length and the highest scalar. The invalid rows cover the
// strict rejections: lone continuation bytes, overlong forms of each length, surrogates, values
// above the maximum, the lead byte F5, a truncated sequence and a bad third byte. Several rows put
// the non-ASCII bytes after a run of eight or more ASCII bytes.
INSTANTIATE_TEST_SUITE_P(
    Contract, Utf8Texts,
    ::testing::Values(
        Utf8Case{"empty", "", true}, Utf8Case{"ascii_long", std::string(40, 'a') + "z", true},
        Utf8Case{"two_bytes", "caf\xC3\xA9", true}, Utf8Case{"three_bytes", "\xE2\x82\xAC", true},
        Utf8Case{"four_bytes", "\xF0\x9D\x84\x9E", true}, Utf8Case{"highest_scalar", "\xF4\x8F\xBF\xBF", true},
        Utf8Case{"non_ascii_after_ascii_run", "abcdefghij\xC3\xA9", true},
        Utf8Case{"lone_continuation", "a\x80", false}, Utf8Case{"overlong_two", "\xC0\x80", false},
        Utf8Case{"overlong_three", "\xE0\x80\xAF", false}, Utf8Case{"overlong_four", "\xF0\x80\x80\xAF", false},
        Utf8Case{"surrogate", "\xED\xA0\x80", false}, Utf8Case{"above_max_scalar", "\xF4\x90\x80\x80", false},
        Utf8Case{"byte_f5", "\xF5\x80\x80\x80", false}, Utf8Case{"cut_short", "abcdefgh\xE2\x82", false},
        Utf8Case{"bad_third_byte", "\xE2\x82\x41", false}),
    [](const auto& info) { return std::string(info.param.name); });

// One template-id peek case. nullopt means the peek must report the frame as malformed.
struct PeekCase {
  const char* name;
  std::string payload;
  std::optional<std::int32_t> expected;
};

void PrintTo(const PeekCase& test, std::ostream* out) { *out << test.name; }

class TemplatePeek : public ::testing::TestWithParam<PeekCase> {};

// peek_template_id must return the value of field 154467, 0 when the field is absent, and nullopt
// when the frame cannot be read.
TEST_P(TemplatePeek, ReadsTheTemplateIdOnly) { EXPECT_EQ(peek_template_id(GetParam().payload), GetParam().expected); }

// The rows show that the peek walks the whole frame and does not stop at the template id: the last
// occurrence wins, and a broken tail, a stray end group or excessive nesting after it still yields
// nullopt. Unlike decode, it does not check UTF-8 in the texts it skips. A template id inside a
// group does not count.
INSTANTIATE_TEST_SUITE_P(
    Contract, TemplatePeek,
    ::testing::Values(PeekCase{"heartbeat", "\x98\xB6\x4B\x12", 18}, PeekCase{"empty", "", 0},
                      PeekCase{"without_template_id", FrameBuilder().text_field(110100, "NQ").bytes(), 0},
                      PeekCase{"last_occurrence_wins", FrameBuilder().template_id(150).template_id(151).bytes(), 151},
                      PeekCase{"fields_after_template_id_are_read",
                               FrameBuilder().template_id(160).text_field(149238, "x").bytes(), 160},
                      PeekCase{"skipped_text_is_not_checked",
                               FrameBuilder().template_id(351).text_field(110300, "\xFF").bytes(), 351},
                      PeekCase{"template_id_inside_group_is_skipped",
                               FrameBuilder().key(999, 3).template_id(5).key(999, 4).bytes(), 0},
                      PeekCase{"negative_template_id", FrameBuilder().int_field(154467, -3).bytes(), -3},
                      PeekCase{"template_id_as_text", FrameBuilder().text_field(154467, "x").bytes(), std::nullopt},
                      PeekCase{"broken_tail", FrameBuilder().template_id(151).raw("\x98").bytes(), std::nullopt},
                      PeekCase{"too_deep", nested_groups(101, false).bytes(), std::nullopt},
                      PeekCase{"stray_end_group", FrameBuilder().template_id(151).key(3, 4).bytes(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dk::rithmic
