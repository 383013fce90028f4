/*
 * Declares the structs for single-order, modify, cancel and bracket requests, the one struct that
 * all their replies are read into, and the map from a request's template to its reply's template.
 * Each message is a plain struct, and its Schema specialization supplies kName and a FieldTable
 * that ties each member to a numeric tag through DK_RITHMIC_FIELD. Request structs start
 * template_id at their own kTemplateId, while the reply struct starts it at 0. reply_template_of
 * joins the two sides: given the template of a request that was sent, it gives the template of the
 * frame that answers it, and OrderReplyTally takes that frame as a ResponseOcoOrder.
 */
#pragma once
// Order requests (new, modify, cancel, bracket) and the one reply layout that the plant's answers to all of them share.
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// Fields named field_<number> exist in the messages but this system never sets them.
struct RequestNewOrder {
  // Template 312. reply_template_of maps it to 313, and that reply is read through
  // ResponseOcoOrder.
  static constexpr std::int32_t kTemplateId = 312;
  OptText symbol;
  OptText exchange;
  OptDouble price;
  OptInt transaction_type;
  OptInt quantity;
  OptInt duration;
  OptInt price_type;
  OptText trade_route;
  // user_msg is a list here even though most members of this request are single values; every
  // request in these files declares it the same way.
  TextList user_msg;
  OptDouble trigger_price;
  OptDouble field_153632;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  OptText user_tag;
  OptText field_154451;
  OptText field_154452;
  OptInt field_154453;
  OptInt field_154454;
  // Defaults to kTemplateId, so a default-built request already holds 312. Its tag, 154467, is the
  // same in every message of these files. The member sits at this point in the struct because the
  // members follow tag order.
  std::int32_t template_id = kTemplateId;
  OptInt field_154487;
  OptInt cancel_after_secs;
  OptInt field_154549;
  OptText window_name;
  OptInt manual_or_auto;
  OptBool field_157063;
  OptInt trail_by_ticks;
  OptInt trail_by_price_id;
  OptInt cancel_at_ssboe;
  OptInt cancel_at_usecs;
};
template <>
struct Schema<RequestNewOrder> {
  static constexpr std::string_view kName = "RequestNewOrder";
  // Rows run by ascending tag, and the members above are declared in the same order, so a new
  // field goes at its tag's place in both. A tag is reused unchanged in every message that carries
  // the same member: for example, symbol is 110100 and account_id is 154008 throughout.
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestNewOrder, symbol, 110100),
      DK_RITHMIC_FIELD(RequestNewOrder, exchange, 110101),
      DK_RITHMIC_FIELD(RequestNewOrder, price, 110306),
      DK_RITHMIC_FIELD(RequestNewOrder, transaction_type, 112003),
      DK_RITHMIC_FIELD(RequestNewOrder, quantity, 112004),
      DK_RITHMIC_FIELD(RequestNewOrder, duration, 112005),
      DK_RITHMIC_FIELD(RequestNewOrder, price_type, 112008),
      DK_RITHMIC_FIELD(RequestNewOrder, trade_route, 112016),
      DK_RITHMIC_FIELD(RequestNewOrder, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestNewOrder, trigger_price, 149247),
      DK_RITHMIC_FIELD(RequestNewOrder, field_153632, 153632),
      DK_RITHMIC_FIELD(RequestNewOrder, account_id, 154008),
      DK_RITHMIC_FIELD(RequestNewOrder, fcm_id, 154013),
      DK_RITHMIC_FIELD(RequestNewOrder, ib_id, 154014),
      DK_RITHMIC_FIELD(RequestNewOrder, user_tag, 154119),
      DK_RITHMIC_FIELD(RequestNewOrder, field_154451, 154451),
      DK_RITHMIC_FIELD(RequestNewOrder, field_154452, 154452),
      DK_RITHMIC_FIELD(RequestNewOrder, field_154453, 154453),
      DK_RITHMIC_FIELD(RequestNewOrder, field_154454, 154454),
      DK_RITHMIC_FIELD(RequestNewOrder, template_id, 154467),
      DK_RITHMIC_FIELD(RequestNewOrder, field_154487, 154487),
      DK_RITHMIC_FIELD(RequestNewOrder, cancel_after_secs, 154488),
      DK_RITHMIC_FIELD(RequestNewOrder, field_154549, 154549),
      DK_RITHMIC_FIELD(RequestNewOrder, window_name, 154629),
      DK_RITHMIC_FIELD(RequestNewOrder, manual_or_auto, 154710),
      DK_RITHMIC_FIELD(RequestNewOrder, field_157063, 157063),
      DK_RITHMIC_FIELD(RequestNewOrder, trail_by_ticks, 157064),
      DK_RITHMIC_FIELD(RequestNewOrder, trail_by_price_id, 157065),
      DK_RITHMIC_FIELD(RequestNewOrder, cancel_at_ssboe, 157085),
      DK_RITHMIC_FIELD(RequestNewOrder, cancel_at_usecs, 157086),
  };
};

// Adds basket_id, which RequestNewOrder lacks, and leaves out transaction_type, duration and
// trade_route. Template 314 is answered by 315.
struct RequestModifyOrder {
  static constexpr std::int32_t kTemplateId = 314;
  OptText symbol;
  OptText exchange;
  OptText basket_id;
  OptDouble price;
  OptInt quantity;
  OptInt price_type;
  TextList user_msg;
  OptDouble trigger_price;
  OptDouble field_153632;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  OptText field_154451;
  OptText field_154452;
  OptInt field_154453;
  OptInt field_154454;
  std::int32_t template_id = kTemplateId;
  OptText window_name;
  OptInt manual_or_auto;
  OptBool field_157063;
  OptInt trail_by_ticks;
};
template <>
struct Schema<RequestModifyOrder> {
  static constexpr std::string_view kName = "RequestModifyOrder";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestModifyOrder, symbol, 110100),
      DK_RITHMIC_FIELD(RequestModifyOrder, exchange, 110101),
      DK_RITHMIC_FIELD(RequestModifyOrder, basket_id, 110300),
      DK_RITHMIC_FIELD(RequestModifyOrder, price, 110306),
      DK_RITHMIC_FIELD(RequestModifyOrder, quantity, 112004),
      DK_RITHMIC_FIELD(RequestModifyOrder, price_type, 112008),
      DK_RITHMIC_FIELD(RequestModifyOrder, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestModifyOrder, trigger_price, 149247),
      DK_RITHMIC_FIELD(RequestModifyOrder, field_153632, 153632),
      DK_RITHMIC_FIELD(RequestModifyOrder, account_id, 154008),
      DK_RITHMIC_FIELD(RequestModifyOrder, fcm_id, 154013),
      DK_RITHMIC_FIELD(RequestModifyOrder, ib_id, 154014),
      DK_RITHMIC_FIELD(RequestModifyOrder, field_154451, 154451),
      DK_RITHMIC_FIELD(RequestModifyOrder, field_154452, 154452),
      DK_RITHMIC_FIELD(RequestModifyOrder, field_154453, 154453),
      DK_RITHMIC_FIELD(RequestModifyOrder, field_154454, 154454),
      DK_RITHMIC_FIELD(RequestModifyOrder, template_id, 154467),
      DK_RITHMIC_FIELD(RequestModifyOrder, window_name, 154629),
      DK_RITHMIC_FIELD(RequestModifyOrder, manual_or_auto, 154710),
      DK_RITHMIC_FIELD(RequestModifyOrder, field_157063, 157063),
      DK_RITHMIC_FIELD(RequestModifyOrder, trail_by_ticks, 157064),
  };
};

// The smallest request: basket_id plus the account and window fields, with no symbol, price or
// quantity. Template 316 is answered by 317.
struct RequestCancelOrder {
  static constexpr std::int32_t kTemplateId = 316;
  OptText basket_id;
  TextList user_msg;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  std::int32_t template_id = kTemplateId;
  OptText window_name;
  OptInt manual_or_auto;
};
template <>
struct Schema<RequestCancelOrder> {
  static constexpr std::string_view kName = "RequestCancelOrder";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestCancelOrder, basket_id, 110300),
      DK_RITHMIC_FIELD(RequestCancelOrder, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestCancelOrder, account_id, 154008),
      DK_RITHMIC_FIELD(RequestCancelOrder, fcm_id, 154013),
      DK_RITHMIC_FIELD(RequestCancelOrder, ib_id, 154014),
      DK_RITHMIC_FIELD(RequestCancelOrder, template_id, 154467),
      DK_RITHMIC_FIELD(RequestCancelOrder, window_name, 154629),
      DK_RITHMIC_FIELD(RequestCancelOrder, manual_or_auto, 154710),
  };
};

// A bracket: most fields are lists with one element per leg.
struct RequestOcoOrder {
  static constexpr std::int32_t kTemplateId = 328;
  // Legs line up by index: element i of symbol, price, quantity and the other per-leg lists
  // belongs to the same leg, so these lists are filled together. Template 328 is answered by 329.
  TextList symbol;
  TextList exchange;
  DoubleList price;
  IntList transaction_type;
  IntList quantity;
  IntList duration;
  IntList price_type;
  TextList trade_route;
  TextList user_msg;
  DoubleList trigger_price;
  // account_id, fcm_id and ib_id stay single values for the whole bracket, as do cancel_after_secs
  // and the cancel_at pair below.
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  // user_tag is a list here, whereas RequestNewOrder holds a single value for it.
  TextList user_tag;
  std::int32_t template_id = kTemplateId;
  OptInt cancel_after_secs;
  TextList window_name;
  IntList manual_or_auto;
  BoolList field_157063;
  IntList trail_by_ticks;
  IntList trail_by_price_id;
  OptInt cancel_at_ssboe;
  OptInt cancel_at_usecs;
};
template <>
struct Schema<RequestOcoOrder> {
  static constexpr std::string_view kName = "RequestOcoOrder";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestOcoOrder, symbol, 110100),
      DK_RITHMIC_FIELD(RequestOcoOrder, exchange, 110101),
      DK_RITHMIC_FIELD(RequestOcoOrder, price, 110306),
      DK_RITHMIC_FIELD(RequestOcoOrder, transaction_type, 112003),
      DK_RITHMIC_FIELD(RequestOcoOrder, quantity, 112004),
      DK_RITHMIC_FIELD(RequestOcoOrder, duration, 112005),
      DK_RITHMIC_FIELD(RequestOcoOrder, price_type, 112008),
      DK_RITHMIC_FIELD(RequestOcoOrder, trade_route, 112016),
      DK_RITHMIC_FIELD(RequestOcoOrder, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestOcoOrder, trigger_price, 149247),
      DK_RITHMIC_FIELD(RequestOcoOrder, account_id, 154008),
      DK_RITHMIC_FIELD(RequestOcoOrder, fcm_id, 154013),
      DK_RITHMIC_FIELD(RequestOcoOrder, ib_id, 154014),
      DK_RITHMIC_FIELD(RequestOcoOrder, user_tag, 154119),
      DK_RITHMIC_FIELD(RequestOcoOrder, template_id, 154467),
      DK_RITHMIC_FIELD(RequestOcoOrder, cancel_after_secs, 154488),
      DK_RITHMIC_FIELD(RequestOcoOrder, window_name, 154629),
      DK_RITHMIC_FIELD(RequestOcoOrder, manual_or_auto, 154710),
      DK_RITHMIC_FIELD(RequestOcoOrder, field_157063, 157063),
      DK_RITHMIC_FIELD(RequestOcoOrder, trail_by_ticks, 157064),
      DK_RITHMIC_FIELD(RequestOcoOrder, trail_by_price_id, 157065),
      DK_RITHMIC_FIELD(RequestOcoOrder, cancel_at_ssboe, 157085),
      DK_RITHMIC_FIELD(RequestOcoOrder, cancel_at_usecs, 157086),
  };
};

// The replies 313, 315, 317 and 329 all read through this layout; a field sent once is a list of one.
struct ResponseOcoOrder {
  // Each reply template is its request's kTemplateId plus one. The layout has no kTemplateId of
  // its own, since four templates share it.
  static constexpr std::int32_t kNewOrderReply = 313;
  static constexpr std::int32_t kModifyOrderReply = 315;
  static constexpr std::int32_t kCancelOrderReply = 317;
  static constexpr std::int32_t kOcoOrderReply = 329;
  TextList basket_id;
  TextList user_msg;
  // OrderReplyTally reads rp_code when it is non-empty and falls back to rq_handler_rp_code, so
  // the result codes can arrive in either list.
  TextList rq_handler_rp_code;
  TextList rp_code;
  IntList ssboe;
  IntList usecs;
  TextList user_tag;
  // Starts at 0, which matches none of the four reply constants. A value of 313, 315, 317 or 329
  // tells which kind of request the frame answers.
  std::int32_t template_id = 0;
};
template <>
struct Schema<ResponseOcoOrder> {
  static constexpr std::string_view kName = "ResponseOcoOrder";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseOcoOrder, basket_id, 110300),
      DK_RITHMIC_FIELD(ResponseOcoOrder, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseOcoOrder, rq_handler_rp_code, 132764),
      DK_RITHMIC_FIELD(ResponseOcoOrder, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseOcoOrder, ssboe, 150100),
      DK_RITHMIC_FIELD(ResponseOcoOrder, usecs, 150101),
      DK_RITHMIC_FIELD(ResponseOcoOrder, user_tag, 154119),
      DK_RITHMIC_FIELD(ResponseOcoOrder, template_id, 154467),
  };
};

// The reply template that answers each order request template; 0 for any other template.
constexpr std::int32_t reply_template_of(std::int32_t request_template) {
  // Each case label is another struct's kTemplateId, so renumbering a request moves its mapping
  // with it. Example: 316 gives 317 and 328 gives 329, while 351 falls to default and gives 0, the
  // same value at which ResponseOcoOrder::template_id starts.
  switch (request_template) {
    case RequestNewOrder::kTemplateId: return ResponseOcoOrder::kNewOrderReply;
    case RequestModifyOrder::kTemplateId: return ResponseOcoOrder::kModifyOrderReply;
    case RequestCancelOrder::kTemplateId: return ResponseOcoOrder::kCancelOrderReply;
    case RequestOcoOrder::kTemplateId: return ResponseOcoOrder::kOcoOrderReply;
    default: return 0;
  }
}

}  // namespace dk::rithmic
