/*
 * Tests three broker helpers: the order-argument check, the live-order confirmation dialog and the
 * Kraken millisecond clock. The order cases are table-driven: each names a side, type, quantity
 * and optional limit price, and gives either the exact error text expected or nullptr for
 * arguments that must pass. Several cases break more than one rule at once, so the table also
 * fixes the order of the checks: side, then type, then quantity, then limit price. The dialog
 * cases run confirm_dialog through block_on against a scripted DialogApp, which records every
 * dialog it was asked to show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "brokers/confirm_dialog.hpp"
#include "brokers/kraken_clock.hpp"
#include "brokers/order_args.hpp"
#include "runtime/runtime.hpp"
#include "support/dialog_app.hpp"

namespace dk {
namespace {

// These non-finite values feed both the quantity and the limit cases, showing that NaN and
// infinity are refused like zero or negative numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The name becomes the gtest case name through the lambda at instantiation, so it must be a valid
// identifier and unique in the table.
struct OrderCase {
  const char* name;
  const char* side;
  const char* type;
  double qty;
  std::optional<double> limit;
  const char* error;  // nullptr: passes
};

class OrderArgs : public ::testing::TestWithParam<OrderCase> {};

// When the arguments break several rules, only the first failing check's message is returned; the
// table pins which one that is.
TEST_P(OrderArgs, FirstFailingTestDecides) {
  const OrderCase& c = GetParam();
  const Result<void> r = validate_order_args(c.side, c.type, c.qty, c.limit);
  if (c.error == nullptr) {
    // gtest evaluates the streamed message only when the expectation fails, so r.error() is read
    // only when r holds an error.
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    // ASSERT stops the case here, so r.error() below is never read from a result that holds a
    // value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// Traced: "hold" with "stop" reports the side, "stop" with quantity 0 reports the type, and a
// limit order with quantity 0 and no price reports the quantity. Sides match only exact lowercase,
// so "Buy", "SELL" and " buy" fail. Both 0 and -0.0 are refused, while denorm_min and 1e300 pass.
// A market order passes with a negative or NaN price, because the price is checked only for limit
// orders.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderArgs,
    ::testing::Values(OrderCase{"CapitalBuy", "Buy", "market", 1, {}, "invalid side"},
                      OrderCase{"UpperSell", "SELL", "market", 1, {}, "invalid side"},
                      OrderCase{"LeadingBlank", " buy", "market", 1, {}, "invalid side"},
                      OrderCase{"EmptySide", "", "market", 1, {}, "invalid side"},
                      OrderCase{"SideBeforeType", "hold", "stop", 1, {}, "invalid side"},
                      OrderCase{"TypeBeforeQty", "buy", "stop", 0, {}, "invalid order type"},
                      OrderCase{"CapitalType", "buy", "Limit", 1, 5.0, "invalid order type"},
                      OrderCase{"QtyBeforePrice", "buy", "limit", 0, {}, "invalid quantity"},
                      OrderCase{"NegativeZeroQty", "sell", "market", -0.0, {}, "invalid quantity"},
                      OrderCase{"NegativeQty", "sell", "market", -1, {}, "invalid quantity"},
                      OrderCase{"NaNQty", "sell", "market", kNaN, {}, "invalid quantity"},
                      OrderCase{"InfiniteQty", "sell", "market", kInf, {}, "invalid quantity"},
                      OrderCase{"LimitWithoutPrice", "buy", "limit", 1, {}, "invalid limit price"},
                      OrderCase{"LimitZero", "buy", "limit", 1, 0.0, "invalid limit price"},
                      OrderCase{"LimitNegative", "buy", "limit", 1, -1.0, "invalid limit price"},
                      OrderCase{"LimitNaN", "buy", "limit", 1, kNaN, "invalid limit price"},
                      OrderCase{"LimitInfinite", "buy", "limit", 1, kInf, "invalid limit price"},
                      OrderCase{"MarketIgnoresNegativePrice", "buy", "market", 1, -5.0, nullptr},
                      OrderCase{"MarketIgnoresNaNPrice", "sell", "market", 1, kNaN, nullptr},
                      OrderCase{"TinyQty", "buy", "market", 0.000001, {}, nullptr},
                      OrderCase{"SubnormalQty", "buy", "market", std::numeric_limits<double>::denorm_min(), {}, nullptr},
                      OrderCase{"HugeQty", "buy", "limit", 1e300, 65000.5, nullptr}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Pairs a scripted user reaction with the boolean that confirm_dialog must resolve to.
struct DialogCase {
  const char* name;
  test::DialogScript script;
  bool confirmed;
};

class Confirm : public ::testing::TestWithParam<DialogCase> {};

// Only the Ok script confirms; Cancel, Closed, NoWindow and Dropped all resolve to false. Every
// script must still show exactly one warning dialog, with OK and Cancel buttons and the given
// title and message.
TEST_P(Confirm, OnlyOkConfirms) {
  test::DialogApp app({GetParam().script});
  EXPECT_EQ(block_on(confirm_dialog(app, "Confirm live order", "Buy 2 PF_XBTUSD?")), GetParam().confirmed);
  const auto shown = app.dialogs();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].title, "Confirm live order");
  EXPECT_EQ(shown[0].message, "Buy 2 PF_XBTUSD?");
  EXPECT_EQ(shown[0].kind, DialogKind::Warning);
  EXPECT_EQ(shown[0].buttons, DialogButtons::OkCancel);
}

INSTANTIATE_TEST_SUITE_P(Answers, Confirm,
                         ::testing::Values(DialogCase{"Ok", test::DialogScript::Ok, true},
                                           DialogCase{"Cancel", test::DialogScript::Cancel, false},
                                           DialogCase{"Closed", test::DialogScript::Closed, false},
                                           DialogCase{"NoWindow", test::DialogScript::NoWindow, false},
                                           DialogCase{"DroppedUnanswered", test::DialogScript::Dropped, false}),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// The dialog answers later from another thread (the window's), while the task waits on no worker.
TEST(Confirm, AnswerFromAnotherThreadLater) {
  // The dialog is answered from a second thread after 20 ms rather than inside show_message, so
  // block_on must wait for a callback that arrives later on another thread.
  struct LateApp : test::DialogApp {
    std::thread answerer;
    void show_message(MessageDialog, DialogDone done) override {
      // The callback is moved into the thread, so it stays alive after show_message has returned.
      answerer = std::thread([done = std::move(done)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done(DialogAnswer::Ok);
      });
    }
    // Destroying a std::thread that is still joinable calls std::terminate, so the destructor
    // joins the answering thread first.
    ~LateApp() override {
      if (answerer.joinable()) answerer.join();
    }
  } app;
  EXPECT_TRUE(block_on(confirm_dialog(app, "t", "m")));
}

TEST(KrakenClock, MillisecondsSinceTheEpoch) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t now = kraken_now_ms();
  EXPECT_GE(now, before);
  // The clock is bounded below by the time read just before the call, and above by one minute
  // (60'000 ms) of slack.
  EXPECT_LT(now - before, 60'000);
}

}  // namespace
}  // namespace dk
