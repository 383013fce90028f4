/*
 * Each request struct starts template_id at its kTemplateId and each reply struct at 0. Every
 * Schema table lists its tags in ascending order, with the members declared in the same order.
 * Both reply structs carry rq_handler_rp_code and rp_code lists under the same tags as
 * ResponseOcoOrder, while their other fields are single values, not lists. Wherever account_id,
 * fcm_id and ib_id appear, they keep tags 154008, 154013 and 154014, as in the order requests.
 */
#pragma once
// Order-plant set-up: the account list, the trade routes per exchange and the subscription to order notifications.
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

struct RequestAccountList {
  // Template 302; the reply struct below uses 303.
  static constexpr std::int32_t kTemplateId = 302;
  TextList user_msg;
  OptText fcm_id;
  OptText ib_id;
  // user_type is an integer code, and no names for its values are declared here.
  OptInt user_type;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestAccountList> {
  static constexpr std::string_view kName = "RequestAccountList";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestAccountList, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestAccountList, fcm_id, 154013),
      DK_RITHMIC_FIELD(RequestAccountList, ib_id, 154014),
      DK_RITHMIC_FIELD(RequestAccountList, user_type, 154036),
      DK_RITHMIC_FIELD(RequestAccountList, template_id, 154467),
  };
};

struct ResponseAccountList {
  static constexpr std::int32_t kTemplateId = 303;
  // Account limits and thresholds, including loss_limit below, are text rather than numbers, so
  // any arithmetic on them needs a parse first.
  OptText account_auto_liquidate;
  OptText auto_liq_threshold_current_value;
  TextList user_msg;
  TextList rq_handler_rp_code;
  TextList rp_code;
  // The creation time is split into two integers, like the ssboe and usecs pairs in the order
  // reports.
  OptInt account_creation_ssboe;
  OptInt account_creation_usecs;
  OptText account_name;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  OptText loss_limit;
  OptText account_currency;
  std::int32_t template_id = 0;
};
template <>
struct Schema<ResponseAccountList> {
  static constexpr std::string_view kName = "ResponseAccountList";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseAccountList, account_auto_liquidate, 131035),
      DK_RITHMIC_FIELD(ResponseAccountList, auto_liq_threshold_current_value, 131040),
      DK_RITHMIC_FIELD(ResponseAccountList, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseAccountList, rq_handler_rp_code, 132764),
      DK_RITHMIC_FIELD(ResponseAccountList, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseAccountList, account_creation_ssboe, 153171),
      DK_RITHMIC_FIELD(ResponseAccountList, account_creation_usecs, 153172),
      DK_RITHMIC_FIELD(ResponseAccountList, account_name, 154002),
      DK_RITHMIC_FIELD(ResponseAccountList, account_id, 154008),
      DK_RITHMIC_FIELD(ResponseAccountList, fcm_id, 154013),
      DK_RITHMIC_FIELD(ResponseAccountList, ib_id, 154014),
      DK_RITHMIC_FIELD(ResponseAccountList, loss_limit, 154019),
      DK_RITHMIC_FIELD(ResponseAccountList, account_currency, 154383),
      DK_RITHMIC_FIELD(ResponseAccountList, template_id, 154467),
  };
};

struct RequestTradeRoutes {
  // Template 310, with reply 311 below. request_flag is an optional bool and may be left unset.
  static constexpr std::int32_t kTemplateId = 310;
  TextList user_msg;
  OptBool request_flag;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestTradeRoutes> {
  static constexpr std::string_view kName = "RequestTradeRoutes";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestTradeRoutes, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestTradeRoutes, request_flag, 154352),
      DK_RITHMIC_FIELD(RequestTradeRoutes, template_id, 154467),
  };
};

// One exchange and one trade_route per struct, both single text values. is_default, an optional
// bool, comes after template_id because its tag, 154689, is higher.
struct ResponseTradeRoutes {
  static constexpr std::int32_t kTemplateId = 311;
  OptText exchange;
  OptText trade_route;
  OptText status;
  TextList user_msg;
  TextList rq_handler_rp_code;
  TextList rp_code;
  OptText fcm_id;
  OptText ib_id;
  std::int32_t template_id = 0;
  OptBool is_default;
};
template <>
struct Schema<ResponseTradeRoutes> {
  static constexpr std::string_view kName = "ResponseTradeRoutes";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseTradeRoutes, exchange, 110101),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, trade_route, 112016),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, status, 131407),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, rq_handler_rp_code, 132764),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, fcm_id, 154013),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, ib_id, 154014),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, template_id, 154467),
      DK_RITHMIC_FIELD(ResponseTradeRoutes, is_default, 154689),
  };
};

// Template 308. account_id is optional here, like every member except template_id.
struct RequestSubscribeForOrderUpdates {
  static constexpr std::int32_t kTemplateId = 308;
  TextList user_msg;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestSubscribeForOrderUpdates> {
  static constexpr std::string_view kName = "RequestSubscribeForOrderUpdates";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestSubscribeForOrderUpdates, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestSubscribeForOrderUpdates, account_id, 154008),
      DK_RITHMIC_FIELD(RequestSubscribeForOrderUpdates, fcm_id, 154013),
      DK_RITHMIC_FIELD(RequestSubscribeForOrderUpdates, ib_id, 154014),
      DK_RITHMIC_FIELD(RequestSubscribeForOrderUpdates, template_id, 154467),
  };
};

}  // namespace dk::rithmic
