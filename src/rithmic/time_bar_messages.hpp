/*
 * Declares the two messages of a history plant's time-bar replay: a request naming a contract, a
 * bar period and type, and a time window, and a reply that carries one bar's prices, volumes and
 * marker together with result codes. Each struct has a Schema specialization giving its name and
 * the wire field number of every member, in ascending order. The request starts template_id at
 * 202, while the reply starts it at 0 and holds only what the frame carries. time_bar in
 * time_bars.cpp turns each reply into a TimeBar, but only when the four prices and the marker are
 * all present.
 */
#pragma once
// The history plant's time-bar replay: one request for a contract and window, one reply message per bar.
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// Template 202; each bar of the replay comes back as a separate template 203 reply.
struct RequestTimeBarReplay {
  static constexpr std::int32_t kTemplateId = 202;
  OptText symbol;
  OptText exchange;
  // period and type use field numbers 119112 and 119200, the same numbers ResponseTimeBarReplay
  // reads them under.
  OptInt period;
  OptInt type;
  TextList user_msg;
  OptInt replay_mode_a;
  OptInt replay_mode_b;
  // The window is two optional integers, so either end is left off the wire when unset.
  OptInt window_start;
  OptInt window_end;
  OptBool field_153642;  // exists in the message, never set by this system
  OptInt field_154020;   // likewise
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestTimeBarReplay> {
  static constexpr std::string_view kName = "RequestTimeBarReplay";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestTimeBarReplay, symbol, 110100),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, exchange, 110101),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, period, 119112),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, type, 119200),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, replay_mode_a, 149253),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, replay_mode_b, 149307),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, window_start, 153002),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, window_end, 153003),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, field_153642, 153642),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, field_154020, 154020),
      DK_RITHMIC_FIELD(RequestTimeBarReplay, template_id, 154467),
  };
};

// One reply per bar; a reply lacking any of open, high, low, close or marker is turned into
// nothing by time_bar.
struct ResponseTimeBarReplay {
  static constexpr std::int32_t kTemplateId = 203;
  OptDouble high_price;
  OptDouble low_price;
  OptDouble open_price;
  OptDouble close_price;
  OptDouble settlement_price;
  OptText symbol;
  OptText exchange;
  // Becomes TimeBar::time, the key TimeBarSeries sorts and deduplicates on.
  OptInt marker;
  // num_trades, volume, bid_volume and ask_volume are unsigned 64-bit; only volume reaches
  // TimeBar, as a double, and as 0 when absent.
  OptUint64 num_trades;
  OptUint64 volume;
  OptText period;  // a text here, an integer in the request
  OptUint64 bid_volume;
  OptUint64 ask_volume;
  OptInt type;
  OptText request_key;
  TextList user_msg;
  TextList rq_handler_rp_code;
  TextList rp_code;
  OptBool has_settlement_price;
  // Starts at 0 and holds only what the frame carried.
  std::int32_t template_id = 0;
  OptBool must_clear_settlement_price;
};
template <>
struct Schema<ResponseTimeBarReplay> {
  static constexpr std::string_view kName = "ResponseTimeBarReplay";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, high_price, 100012),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, low_price, 100013),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, open_price, 100019),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, close_price, 100021),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, settlement_price, 100070),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, symbol, 110100),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, exchange, 110101),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, marker, 119100),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, num_trades, 119109),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, volume, 119110),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, period, 119112),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, bid_volume, 119117),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, ask_volume, 119118),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, type, 119200),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, request_key, 132758),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, rq_handler_rp_code, 132764),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, has_settlement_price, 149138),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, template_id, 154467),
      DK_RITHMIC_FIELD(ResponseTimeBarReplay, must_clear_settlement_price, 154571),
  };
};

}  // namespace dk::rithmic
