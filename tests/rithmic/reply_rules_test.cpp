// What the sessions take from replies and updates, and what they put into requests.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "frame_builder.hpp"
#include "rithmic/front_month.hpp"
#include "rithmic/market_updates.hpp"
#include "rithmic/order_reply.hpp"
#include "rithmic/order_updates.hpp"
#include "rithmic/positions.hpp"
#include "rithmic/reply_codes.hpp"
#include "rithmic/requests.hpp"
#include "rithmic/route_table.hpp"
#include "rithmic/time_bars.hpp"

namespace dk::rithmic {
namespace {

using namespace std::chrono_literals;
using testing::FrameBuilder;

// Each row gives one code list and the verdicts of both checks. The log-in passes only when the
// first code is exactly "0", so "00", " 0", "0 " and "" fail, and a "0" after "3" does not count.
// The system-info check follows the same rule but also passes an empty list.
TEST(ReplyCodes, LoginNeedsAFirstCodeOfExactlyZero) {
  const struct {
    TextList codes;
    bool login;
    bool system_info;
  } cases[] = {
      {{"0"}, true, true},    {{}, false, true},      {{"0", "ok"}, true, true},  {{"00"}, false, false},
      {{" 0"}, false, false}, {{"0 "}, false, false}, {{"3", "0"}, false, false}, {{""}, false, false},
  };
  for (const auto& c : cases) {
    ResponseLogin login;
    login.rp_code = c.codes;
    ResponseRithmicSystemInfo info;
    info.rp_code = c.codes;
    // The rows have no names, so the printed code list labels a failing row.
    EXPECT_EQ(login_accepted(login), c.login) << ::testing::PrintToString(c.codes);
    EXPECT_EQ(system_info_accepted(info), c.system_info) << ::testing::PrintToString(c.codes);
  }
}

// Half of 60 is 30 s, and half of 11 is 5.5 s, which shows up as 5500 ms. Half of 8 would be 4 s,
// so it is raised to the 5 s floor, and -10 also lands on 5 s. A missing, NaN or infinite interval
// gives 30 s. A huge finite interval such as 1e300 stops at 3600 s.
TEST(ReplyCodes, HeartbeatPeriodIsHalfTheIntervalAtLeastFiveSeconds) {
  const struct {
    OptDouble interval;
    std::chrono::milliseconds period;
  } cases[] = {
      {std::nullopt, 30s},
      {60.0, 30s},
      {8.0, 5s},
      {4.0, 5s},
      {11.0, 5500ms},
      {-10.0, 5s},
      {std::numeric_limits<double>::quiet_NaN(), 30s},
      {std::numeric_limits<double>::infinity(), 30s},
      {1e300, 3600s},
  };
  for (const auto& c : cases) {
    ResponseLogin login;
    login.heartbeat_interval = c.interval;
    // A missing interval prints as -1 here, so its row can be told apart.
    EXPECT_EQ(heartbeat_period(login), c.period) << c.interval.value_or(-1);
  }
}

// The trading symbol wins when present, and the symbol is used only when the trading symbol is
// absent. An empty trading symbol yields nothing rather than falling back to "NQH6", and an empty
// symbol also yields nothing.
TEST(FrontMonth, TradingSymbolFirstThenSymbolAndNeverAnEmptyText) {
  const struct {
    OptText trading_symbol;
    OptText symbol;
    std::optional<std::string_view> contract;
  } cases[] = {
      {"NQZ5", "NQ", "NQZ5"},           {std::nullopt, "NQH6", "NQH6"},
      {"", "NQH6", std::nullopt},       {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ResponseFrontMonthContract reply;
    reply.trading_symbol = c.trading_symbol;
    reply.symbol = c.symbol;
    reply.rp_code = {"7"};  // the codes never decide
    EXPECT_EQ(front_month_contract(reply), c.contract);
  }
}

// The reply codes default to an empty list, so only the closing test passes codes.
ResponseTradeRoutes route_row(OptText exchange, OptText route, OptText status, TextList rp_code = {}) {
  ResponseTradeRoutes row;
  row.exchange = exchange;
  row.trade_route = route;
  row.status = status;
  row.rp_code = std::move(rp_code);
  return row;
}

// A row whose status is missing counts as usable. Each later usable row replaces the route for its
// exchange. An exchange that no row named gives nullopt.
TEST(RouteTable, LastUsableRowWinsAndDownRowsAreSkipped) {
  RouteTable table;
  table.apply(route_row("CME", "R1", std::nullopt));
  table.apply(route_row("CME", "R2", "DOWN"));
  EXPECT_EQ(table.route("CME"), "R1");
  table.apply(route_row("CME", "R3", "UP"));
  EXPECT_EQ(table.route("CME"), "R3");
  // Only the exact text "DOWN" is skipped: "down" and "DOWN " (with a trailing space) are taken as
  // usable routes.
  table.apply(route_row("CME", "R4", "down"));
  EXPECT_EQ(table.route("CME"), "R4");
  table.apply(route_row("CME", "R5", "DOWN "));
  EXPECT_EQ(table.route("CME"), "R5");
  // A row with no route leaves the earlier route in place instead of clearing it.
  table.apply(route_row("CME", std::nullopt, std::nullopt));
  EXPECT_EQ(table.route("CME"), "R5");
  EXPECT_EQ(table.route("CBOT"), std::nullopt);
  EXPECT_FALSE(table.closed());
}

// Closing needs both a missing exchange and a non-empty code list. A bare row does not close the
// list, and neither does a row with codes and an exchange. What the codes say ("5", "whatever")
// does not matter.
TEST(RouteTable, OnlyAMessageWithoutExchangeAndWithCodesClosesTheList) {
  RouteTable table;
  table.apply(route_row(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(table.closed());
  table.apply(route_row("CME", "R1", std::nullopt, {"0"}));
  EXPECT_FALSE(table.closed());
  table.apply(route_row(std::nullopt, std::nullopt, std::nullopt, {"5", "whatever"}));
  EXPECT_TRUE(table.closed());
}

// The argument order is reply codes, handler codes, then basket ids.
ResponseOcoOrder order_reply(TextList rp_code, TextList rq_handler_rp_code, TextList basket_id) {
  ResponseOcoOrder reply;
  reply.rp_code = std::move(rp_code);
  reply.rq_handler_rp_code = std::move(rq_handler_rp_code);
  reply.basket_id = std::move(basket_id);
  return reply;
}

// The first reply has only a handler code of "0", so it waits. The second has a reply code of "0",
// so it accepts. The text joins the basket ids of both replies with commas: "111,222".
TEST(OrderReplies, BasketIdsCollectUntilTheFinalReply) {
  OrderReplyTally tally;
  auto first = tally.apply(order_reply({}, {"0"}, {"111"}));
  EXPECT_EQ(first.kind, OrderOutcome::Kind::waiting);
  auto second = tally.apply(order_reply({"0"}, {}, {"222"}));
  EXPECT_EQ(second.kind, OrderOutcome::Kind::accepted);
  EXPECT_EQ(second.text, "111,222");
}

// The reply code list decides whenever it is present, even against a handler code of "0". The
// handler codes decide only when the reply codes are empty. A rejection echoes its codes joined by
// spaces. With both lists empty the outcome stays waiting with empty text, even when a basket id
// is present.
TEST(OrderReplies, SingleRepliesDecideByTheirCodes) {
  const struct {
    const char* name;
    ResponseOcoOrder reply;
    OrderOutcome::Kind kind;
    std::string text;
  } cases[] = {
      {"empty_baskets_dropped", order_reply({"0"}, {}, {"7", "", "8"}), OrderOutcome::Kind::accepted, "7,8"},
      {"accepted_without_baskets", order_reply({"0"}, {}, {}), OrderOutcome::Kind::accepted, ""},
      {"rp_code_decides", order_reply({"3", "bad price"}, {"0"}, {"1"}), OrderOutcome::Kind::rejected, "3 bad price"},
      {"handler_codes_reject", order_reply({}, {"5", "x"}, {}), OrderOutcome::Kind::rejected, "5 x"},
      {"double_zero", order_reply({"00"}, {}, {}), OrderOutcome::Kind::rejected, "00"},
      {"zero_with_blank", order_reply({"0 "}, {}, {}), OrderOutcome::Kind::rejected, "0 "},
      {"both_empty_keeps_waiting", order_reply({}, {}, {"4"}), OrderOutcome::Kind::waiting, ""},
  };
  for (const auto& c : cases) {
    // A fresh tally per row keeps basket ids from earlier rows out of the joined text.
    OrderReplyTally tally;
    const auto outcome = tally.apply(c.reply);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }
}

// Each field appears once in the frame but is read as a list holding that single element. The
// frame carries template 313 and is decoded as a ResponseOcoOrder.
TEST(OrderReplies, ASingleOrderReplyReadsAsListsOfOne) {
  const auto payload =
      FrameBuilder().text_field(110300, "B9").text_field(132766, "0").int_field(150100, 5).template_id(313);
  auto reply = decode<ResponseOcoOrder>(payload);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->basket_id, TextList{"B9"});
  EXPECT_EQ(reply->rp_code, TextList{"0"});
  EXPECT_EQ(reply->ssboe, IntList{5});
  // Requests map to the template of their reply; the heartbeat request maps to 0 here.
  EXPECT_EQ(reply_template_of(RequestOcoOrder::kTemplateId), 329);
  EXPECT_EQ(reply_template_of(RequestCancelOrder::kTemplateId), 317);
  EXPECT_EQ(reply_template_of(RequestHeartbeat::kTemplateId), 0);
}

// Without a price there is no tick. The time is the trade's own ssboe only when it is positive; 0
// and -4 fall back to now. Aggressor 1 is buy and 2 is sell, while 7 or a missing value gives no
// side. A missing size reads as 0.
TEST(MarketUpdates, TradesNeedAPriceAndTakeTheirTimeWhenPositive) {
  const std::int64_t now = 1'700'000'000;
  const struct {
    OptDouble price;
    OptInt size;
    OptInt ssboe;
    OptInt aggressor;
    bool tick;
    std::int64_t time;
    std::optional<Side> side;
  } cases[] = {
      {std::nullopt, 1, 5, 1, false, 0, std::nullopt},
      {100.5, 2, 1'600'000'000, 1, true, 1'600'000'000, Side::buy},
      {100.5, std::nullopt, std::nullopt, 2, true, now, Side::sell},
      {100.5, 3, 0, 7, true, now, std::nullopt},
      {100.5, 3, -4, std::nullopt, true, now, std::nullopt},
  };
  for (const auto& c : cases) {
    LastTrade update;
    update.trade_price = c.price;
    update.trade_size = c.size;
    update.ssboe = c.ssboe;
    update.aggressor = c.aggressor;
    const auto tick = trade_tick(update, now);
    ASSERT_EQ(tick.has_value(), c.tick);
    if (!tick) continue;
    EXPECT_EQ(tick->price, 100.5);
    EXPECT_EQ(tick->size, c.size.value_or(0));
    EXPECT_EQ(tick->time, c.time);
    EXPECT_EQ(tick->aggressor, c.side);
  }
}

// A bid alone gives no quote. Once the ask price is set, the missing ask size reads as 0.
TEST(MarketUpdates, QuotesNeedBothPrices) {
  BestBidOffer update;
  update.bid_price = 99.75;
  update.bid_size = 4;
  EXPECT_FALSE(quote_tick(update));
  update.ask_price = 100.0;
  const auto quote = quote_tick(update);
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->bid_price, 99.75);
  EXPECT_EQ(quote->ask_price, 100.0);
  EXPECT_EQ(quote->bid_size, 4);
  EXPECT_EQ(quote->ask_size, 0);
}

// The five order ids set how many entries there are. Update type 3 removes "a". The other lists
// are read by position, and where a list is shorter a default is used.
TEST(MarketUpdates, DepthEntriesFollowTheOrderIdList) {
  DepthByOrder update;
  update.exchange_order_id = {"a", "b", "c", "d", "e"};
  update.update_type = {3, 1};                   // a removed; b and the rest added or replaced
  update.transaction_type = {1, 1, 0, 2, 2, 1};  // the sixth entry lies beyond the ids
  // d's NaN price still yields an entry (changes[3]). Only e, past the end of the price list, is
  // dropped.
  update.depth_price = {0, 10.0, 11.0, std::numeric_limits<double>::quiet_NaN()};
  update.depth_size = {0, 5, 6};
  update.prev_depth_price = {0, 9.5, 10.5};
  // A previous price is reported only where its flag is true. b gets 9.5, c's 10.5 is dropped
  // because its flag is false, and d has neither a price nor a flag.
  update.prev_depth_price_flag = {true, true, false};

  std::vector<DepthChange> changes;
  for_each_depth_change(update, [&](const DepthChange& change) { changes.push_back(change); });
  ASSERT_EQ(changes.size(), 4U);  // e has no price: skipped
  EXPECT_EQ(changes[0].kind, DepthChange::Kind::remove);
  EXPECT_EQ(changes[0].order_id, "a");
  EXPECT_EQ(changes[1].kind, DepthChange::Kind::upsert);
  EXPECT_EQ(changes[1].order_id, "b");
  EXPECT_EQ(changes[1].side, Side::buy);
  EXPECT_EQ(changes[1].size, 5);
  EXPECT_EQ(changes[1].previous_price, 9.5);
  // Transaction type 1 reads as buy, while both 0 (for c) and 2 (for d) read as sell.
  EXPECT_EQ(changes[2].side, Side::sell);  // transaction type 0
  EXPECT_EQ(changes[2].size, 6);
  EXPECT_EQ(changes[2].previous_price, std::nullopt);  // flag false
  EXPECT_EQ(changes[3].order_id, "d");
  EXPECT_EQ(changes[3].side, Side::sell);
  EXPECT_EQ(changes[3].size, 0);  // size list shorter
  EXPECT_EQ(changes[3].previous_price, std::nullopt);
}

// The bar is refused until the marker is set, and the marker then becomes the bar's time. A
// missing volume reads as 0.
TEST(TimeBars, ABarNeedsFourPricesAndItsMarker) {
  ResponseTimeBarReplay reply;
  reply.open_price = 1;
  reply.high_price = 3;
  reply.low_price = 0.5;
  reply.close_price = 2;
  EXPECT_FALSE(time_bar(reply));
  reply.marker = 1'700'000'040;
  auto bar = time_bar(reply);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->volume, 0);
  EXPECT_EQ(bar->time, 1'700'000'040);
  // Setting the volume does not rescue a bar that has lost one of its four prices.
  reply.volume = 12;
  reply.low_price.reset();
  EXPECT_FALSE(time_bar(reply));
}

// Bars are keyed by time. The second bar at 120 replaces the first, which is why open is 3. The
// output is sorted by time, not by the order the bars were added.
TEST(TimeBars, LaterBarOfTheSameTimeReplacesAndSeriesIsAscending) {
  TimeBarSeries series;
  series.add({120, 1, 1, 1, 1, 1});
  series.add({60, 2, 2, 2, 2, 2});
  series.add({120, 3, 3, 3, 3, 3});
  const auto bars = series.ascending();
  ASSERT_EQ(bars.size(), 2U);
  EXPECT_EQ(bars[0].time, 60);
  EXPECT_EQ(bars[1].time, 120);
  EXPECT_EQ(bars[1].open, 3);
}

// The minutes are clamped to the range 1 to 129600, and the window spans minutes times 60 seconds,
// ending at now. So 0 and -5 both give 60 s, 90 gives 5400 s, and 200000 is cut to 129600 minutes.
TEST(Requests, ReplayWindowIsClampedAndCountsBackFromNow) {
  const std::int64_t now = 1'700'000'000;
  const struct {
    std::int64_t minutes;
    std::int64_t span_seconds;
  } cases[] = {{0, 60}, {1, 60}, {-5, 60}, {90, 5400}, {129600, 129600 * 60}, {200000, 129600 * 60}};
  for (const auto& c : cases) {
    const auto request = time_bar_replay_request("NQZ5", "CME", BarType::minute, now, c.minutes);
    EXPECT_EQ(request.window_end, now);
    EXPECT_EQ(request.window_start, now - c.span_seconds) << c.minutes;
  }
  // For a daily request the type, period and both replay modes are fixed at the values checked
  // here, even though 10 minutes is passed. A minute request gets type 2.
  const auto daily = time_bar_replay_request("NQZ5", "CME", BarType::daily, now, 10);
  EXPECT_EQ(daily.type, 3);
  EXPECT_EQ(daily.period, 1);
  EXPECT_EQ(daily.replay_mode_a, 1);
  EXPECT_EQ(daily.replay_mode_b, 1);
  EXPECT_EQ(time_bar_replay_request("NQZ5", "CME", BarType::minute, now, 10).type, 2);
}

// Every row passes the same 101.25. The kind decides whether it becomes the price (limit), the
// trigger (stop) or neither (market), and it also sets the price type and duration.
TEST(Requests, OrderKindsSetPriceOrTrigger) {
  const AccountIdentity account{"A1", "", ""};
  const struct {
    OrderKind kind;
    OptDouble price;
    OptDouble trigger;
    std::int32_t price_type;
    std::int32_t duration;
  } cases[] = {
      {OrderKind::market, std::nullopt, std::nullopt, 2, 1},
      {OrderKind::limit, 101.25, std::nullopt, 1, 2},
      {OrderKind::stop, std::nullopt, 101.25, 4, 2},
  };
  for (const auto& c : cases) {
    // The exchange "CME" is never passed, yet the request carries it. A sell side gives
    // transaction type 2.
    const auto request = new_order_request(account, "NQZ5", "R1", Side::sell, 3, c.kind, 101.25);
    EXPECT_EQ(request.price, c.price);
    EXPECT_EQ(request.trigger_price, c.trigger);
    EXPECT_EQ(request.price_type, c.price_type);
    EXPECT_EQ(request.duration, c.duration);
    EXPECT_EQ(request.transaction_type, 2);
    EXPECT_EQ(request.exchange, "CME");
    EXPECT_EQ(request.fcm_id, "");  // always present, possibly empty
    EXPECT_EQ(request.manual_or_auto, 1);
  }
}

// The target leg comes first, then the stop leg. Both legs carry both prices in the price and
// trigger lists. The per-leg lists (type, duration, quantity, exchange) repeat once per leg.
TEST(Requests, BracketLegsTargetFirstThenStop) {
  const AccountIdentity account{"A1", "F1", "I1"};
  const auto both = bracket_request(account, "NQZ5", "R1", Side::buy, 2, 105.25, 95.5);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->price, (DoubleList{105.25, 95.5}));
  EXPECT_EQ(both->trigger_price, (DoubleList{105.25, 95.5}));
  EXPECT_EQ(both->price_type, (IntList{1, 4}));
  EXPECT_EQ(both->duration, (IntList{1, 1}));
  EXPECT_EQ(both->quantity, (IntList{2, 2}));
  EXPECT_EQ(both->manual_or_auto, (IntList{1, 1}));
  EXPECT_EQ(both->exchange, (TextList{"CME", "CME"}));

  // With no target there is a single stop leg, and with neither price no request is built.
  const auto stop_only = bracket_request(account, "NQZ5", "R1", Side::buy, 2, std::nullopt, 95.5);
  ASSERT_TRUE(stop_only);
  EXPECT_EQ(stop_only->price_type, IntList{4});
  EXPECT_EQ(stop_only->price, DoubleList{95.5});
  EXPECT_FALSE(bracket_request(account, "NQZ5", "R1", Side::buy, 2, std::nullopt, std::nullopt));

  // Unpacked on the wire: every symbol element first, then every exchange element, each with its own key.
  const auto bytes = encode(*both);
  const auto prefix = FrameBuilder()
                          .text_field(110100, "NQZ5")
                          .text_field(110100, "NQZ5")
                          .text_field(110101, "CME")
                          .text_field(110101, "CME")
                          .double_field(110306, 105.25)
                          .double_field(110306, 95.5)
                          .bytes();
  // Only the leading bytes are compared. Anything encoded after the price elements is not checked.
  EXPECT_EQ(bytes.substr(0, prefix.size()), prefix);
}

// A notification needs a basket id and either a status or a completion reason. The status wins
// when both are set. The average fill price is not reported as the price, and removing both texts
// refuses the update again.
TEST(OrderUpdates, RithmicNotificationsNeedBasketAndStatus) {
  RithmicOrderNotification n;
  n.completion_reason = "Complete";
  EXPECT_FALSE(order_update(n));
  n.basket_id = "B1";
  auto update = order_update(n);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->status, "Complete");
  EXPECT_EQ(update->source, "rithmic");
  n.status = "open";
  EXPECT_EQ(order_update(n)->status, "open");
  n.avg_fill_price = 5;
  EXPECT_EQ(order_update(n)->price, std::nullopt);
  n.status.reset();
  n.completion_reason.reset();
  EXPECT_FALSE(order_update(n));
}

// The fill price wins over the price, and the total fill size wins over the fill size. A present
// status wins over the report type even when it is empty (row 2 keeps ""). Transaction types 3 and
// 0 give no side.
TEST(OrderUpdates, ExchangeNotificationsPreferFillFields) {
  const struct {
    OptText status;
    OptText report_type;
    OptDouble fill_price;
    OptDouble price;
    OptInt fill_size;
    OptInt total_fill_size;
    OptInt transaction_type;
    std::string_view want_status;
    std::optional<double> want_price;
    std::optional<std::int32_t> want_filled;
    std::optional<Side> want_side;
  } cases[] = {
      {std::nullopt, "fill", 101.5, 100.0, 2, 5, 1, "fill", 101.5, 5, Side::buy},
      {"", "fill", std::nullopt, 100.0, 2, std::nullopt, 2, "", 100.0, 2, Side::sell},
      {"open", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3, "open", std::nullopt,
       std::nullopt, std::nullopt},
      {"open", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, "open", std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ExchangeOrderNotification n;
    n.basket_id = "B2";
    n.status = c.status;
    n.report_type = c.report_type;
    n.fill_price = c.fill_price;
    n.price = c.price;
    n.fill_size = c.fill_size;
    n.total_fill_size = c.total_fill_size;
    n.transaction_type = c.transaction_type;
    const auto update = order_update(n);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, c.want_status);
    EXPECT_EQ(update->price, c.want_price);
    EXPECT_EQ(update->filled, c.want_filled);
    EXPECT_EQ(update->side, c.want_side);
    EXPECT_EQ(update->source, "exchange");
  }
  // An exchange notification without a basket id is refused even when it has a status.
  ExchangeOrderNotification no_basket;
  no_basket.status = "open";
  EXPECT_FALSE(order_update(no_basket));
}

// An empty symbol refuses the update, and a missing net quantity reads as 0. Open PnL is parsed
// from text, and text that does not parse, such as "abc", gives no value rather than failing the
// whole update.
TEST(Positions, SymbolRequiredAndPnlReadAsDecimal) {
  InstrumentPnLPositionUpdate update;
  update.symbol = "";
  EXPECT_FALSE(position_update(update));
  update.symbol = "NQZ5";
  update.open_position_pnl = "-1250.50";
  auto position = position_update(update);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->quantity, 0);
  EXPECT_EQ(position->open_pnl, -1250.5);
  EXPECT_EQ(position->average_price, std::nullopt);
  update.open_position_pnl = "abc";
  update.net_quantity = -2;
  update.avg_open_fill_price = 21000.25;
  position = position_update(update);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->open_pnl, std::nullopt);
  EXPECT_EQ(position->quantity, -2);
  EXPECT_EQ(position->average_price, 21000.25);
}

// An optional sign, a leading dot and an exponent in either case are accepted. Surrounding spaces,
// an empty text, a lone or doubled sign, a comma, nan, inf, hex, and a value too large for a
// double are all refused.
TEST(Positions, DecimalTexts) {
  const struct {
    std::string_view text;
    std::optional<double> value;
  } cases[] = {{"12", 12.0},          {"+3.5", 3.5},         {"-0.25", -0.25},       {"1e3", 1000.0},
               {"-2.5E-1", -0.25},    {".5", 0.5},           {" 1", std::nullopt},   {"1 ", std::nullopt},
               {"", std::nullopt},    {"+", std::nullopt},   {"+-1", std::nullopt},  {"1,5", std::nullopt},
               {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x10", std::nullopt}, {"1e999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace dk::rithmic
