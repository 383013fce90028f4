/*
 * Declares the messages that resolve a product to its front-month contract and then subscribe to
 * that contract's market data and order-by-order depth. Each struct is paired with a Schema
 * specialization that names it and maps its members to wire field numbers. Requests default
 * template_id to their own id (113, 100, 117), while the one response defaults it to 0 so it
 * reflects only the frame. symbol and exchange sit under 110100 and 110101 in every message here,
 * and user_msg under 132760.
 */
#pragma once
// Messages that find a product's front-month contract and subscribe to its trades, quotes and order-by-order depth.
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// Template 113, answered by ResponseFrontMonthContract (template 114).
struct RequestFrontMonthContract {
  static constexpr std::int32_t kTemplateId = 113;
  OptText symbol;
  OptText exchange;
  TextList user_msg;
  OptBool request_flag;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestFrontMonthContract> {
  static constexpr std::string_view kName = "RequestFrontMonthContract";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestFrontMonthContract, symbol, 110100),
      DK_RITHMIC_FIELD(RequestFrontMonthContract, exchange, 110101),
      DK_RITHMIC_FIELD(RequestFrontMonthContract, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestFrontMonthContract, request_flag, 154352),
      DK_RITHMIC_FIELD(RequestFrontMonthContract, template_id, 154467),
  };
};

// Holds two symbol and exchange pairs under different field numbers, symbol and exchange at 110100
// and 110101 and trading_symbol and trading_exchange at 157095 and 157096, each pair optional on
// its own.
struct ResponseFrontMonthContract {
  static constexpr std::int32_t kTemplateId = 114;
  OptText symbol_name;
  OptText symbol;
  OptText exchange;
  TextList user_msg;
  TextList rp_code;
  OptBool is_front_month_symbol;
  // Starts at 0, not kTemplateId, so it holds only the id the frame carried.
  std::int32_t template_id = 0;
  OptText trading_symbol;
  OptText trading_exchange;
};
template <>
struct Schema<ResponseFrontMonthContract> {
  static constexpr std::string_view kName = "ResponseFrontMonthContract";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, symbol_name, 100003),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, symbol, 110100),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, exchange, 110101),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, is_front_month_symbol, 149166),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, template_id, 154467),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, trading_symbol, 157095),
      DK_RITHMIC_FIELD(ResponseFrontMonthContract, trading_exchange, 157096),
  };
};

// update_action is a signed optional integer under 100000, while update_mask is unsigned (OptUint)
// under 154211; both stay empty unless assigned.
struct RequestMarketDataUpdate {
  static constexpr std::int32_t kTemplateId = 100;
  OptInt update_action;
  OptText symbol;
  OptText exchange;
  TextList user_msg;
  OptUint update_mask;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestMarketDataUpdate> {
  static constexpr std::string_view kName = "RequestMarketDataUpdate";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestMarketDataUpdate, update_action, 100000),
      DK_RITHMIC_FIELD(RequestMarketDataUpdate, symbol, 110100),
      DK_RITHMIC_FIELD(RequestMarketDataUpdate, exchange, 110101),
      DK_RITHMIC_FIELD(RequestMarketDataUpdate, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestMarketDataUpdate, update_mask, 154211),
      DK_RITHMIC_FIELD(RequestMarketDataUpdate, template_id, 154467),
  };
};

// Uses the same numbers as RequestMarketDataUpdate for update_action, symbol, exchange, user_msg
// and template_id; it differs only in depth_price, a double under 154405.
struct RequestDepthByOrderUpdates {
  static constexpr std::int32_t kTemplateId = 117;
  OptInt update_action;
  OptText symbol;
  OptText exchange;
  TextList user_msg;
  OptDouble depth_price;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestDepthByOrderUpdates> {
  static constexpr std::string_view kName = "RequestDepthByOrderUpdates";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestDepthByOrderUpdates, update_action, 100000),
      DK_RITHMIC_FIELD(RequestDepthByOrderUpdates, symbol, 110100),
      DK_RITHMIC_FIELD(RequestDepthByOrderUpdates, exchange, 110101),
      DK_RITHMIC_FIELD(RequestDepthByOrderUpdates, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestDepthByOrderUpdates, depth_price, 154405),
      DK_RITHMIC_FIELD(RequestDepthByOrderUpdates, template_id, 154467),
  };
};

}  // namespace dk::rithmic
