// Decoded texts borrow from their frame: the types say so, and an owned message keeps its frame alive across moves
// and threads (run under ASan, a dangling text here is a reported fault, not a lucky read).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "frame_builder.hpp"
#include "rithmic/messages.hpp"
#include "rithmic/owned_message.hpp"

namespace dk::rithmic {
namespace {

using testing::FrameBuilder;

// A borrowed text never turns into a std::string_view or std::string without saying so, and cannot be made from a
// temporary string.
static_assert(!std::is_convertible_v<FrameText, std::string_view>);
static_assert(!std::is_convertible_v<FrameText, std::string>);
static_assert(!std::is_convertible_v<std::string, FrameText>);
static_assert(std::is_convertible_v<std::string_view, FrameText>);
// An owned message moves (its frame stays put) but never copies.
static_assert(std::is_nothrow_move_constructible_v<OwnedMessage<LastTrade>>);
static_assert(!std::is_copy_constructible_v<OwnedMessage<LastTrade>>);

TEST(FrameTextTest, ComparesWithTextsAndCopiesOnRequest) {
  const std::string frame = "NQZ5";
  const FrameText text(std::string_view(frame).substr(0, 2));
  EXPECT_EQ(text, "NQ");
  EXPECT_EQ(text, std::string("NQ"));
  EXPECT_NE(text, std::string_view("NQZ5"));
  EXPECT_EQ(text, FrameText("NQ"));
  const std::string copy = text.str();
  EXPECT_EQ(copy, "NQ");
  EXPECT_NE(static_cast<const void*>(copy.data()), static_cast<const void*>(frame.data()));
  EXPECT_EQ(::testing::PrintToString(text), "\"NQ\"");
}

std::string trade_frame(std::string_view symbol, std::string_view order_id) {
  return FrameBuilder()
      .double_field(100006, 101.25)
      .text_field(110100, symbol)
      .text_field(149238, order_id)
      .template_id(150)
      .bytes();
}

TEST(OwnedMessageTest, TextsOutliveTheCallersFrameAndSurviveMoves) {
  // Short texts: a moved std::string would move them too (they live inside the string object), the owned frame
  // must not.
  std::vector<OwnedMessage<LastTrade>> kept;
  for (int i = 0; i < 20; ++i) {
    auto owned = OwnedMessage<LastTrade>::decode(trade_frame("E" + std::to_string(i), "x"));
    ASSERT_TRUE(owned) << owned.error();
    kept.push_back(std::move(*owned));  // the vector grows: every element moves again
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(kept[i]->symbol);
    EXPECT_EQ(*kept[i]->symbol, "E" + std::to_string(i));
    EXPECT_EQ(kept[i]->exchange_order_id, FrameText("x"));
    EXPECT_EQ(kept[i]->trade_price, 101.25);
    const auto frame = kept[i].frame();
    EXPECT_GE(kept[i]->symbol->data(), frame.data());
    EXPECT_LE(kept[i]->symbol->data() + kept[i]->symbol->size(), frame.data() + frame.size());
  }
}

TEST(OwnedMessageTest, CrossesToAnotherThread) {
  auto owned = OwnedMessage<LastTrade>::decode(trade_frame(std::string(40, 'N'), "order-7"));
  ASSERT_TRUE(owned) << owned.error();
  std::string seen;
  std::thread reader([message = std::move(*owned), &seen] { seen = message->exchange_order_id->str(); });
  reader.join();
  EXPECT_EQ(seen, "order-7");
}

TEST(OwnedMessageTest, RefusesAFrameThatDoesNotDecode) {
  auto owned = OwnedMessage<LastTrade>::decode(FrameBuilder().text_field(110100, "\xC3\x28").bytes());
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error(),
            "failed to decode Protobuf message: LastTrade.symbol: invalid string value: data is not UTF-8 encoded");
}

}  // namespace
}  // namespace dk::rithmic
