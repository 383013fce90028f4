/*
 * Declares two layouts for order reports, templates 351 and 352, each paired with a Schema table
 * that ties its members to tags. The two share most tags, member names and types, so common
 * members such as basket_id, status or total_fill_size have the same form in either report.
 * Template 352 adds groups for fills, cancellations, confirmations and modifications, a
 * report_type, and extra timestamp parts. Both structs start template_id at 0 rather than at their
 * kTemplateId, unlike the request structs, and every table runs by ascending tag with the members
 * declared in the same order.
 */
#pragma once
// The order plant's reports on the account's orders: its own record of each order (351) and the exchange's (352).
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// Every field but template_id is optional; country_code is 154172 here, unlike in the log-in reply.
struct RithmicOrderNotification {
  static constexpr std::int32_t kTemplateId = 351;
  OptText symbol;
  OptText exchange;
  OptText instrument_type;
  // is_snapshot is an OptBool, like every flag in both reports, so it may be absent as well as
  // true or false.
  OptBool is_snapshot;
  OptText basket_id;
  OptText status;
  OptDouble price;
  OptDouble avg_fill_price;
  // A single OptText rather than a TextList, in both reports.
  OptText linked_basket_ids;
  // Sequence numbers, including orig_sequence_number and cor_sequence_number below, are text
  // rather than integers in both reports.
  OptText sequence_number;
  OptInt transaction_type;
  OptInt quantity;
  OptInt duration;
  OptInt price_type;
  OptText trade_route;
  OptText trade_exchange;
  // Appears only in this report; 352's table has no tag 112027.
  OptInt quan_release_pending;
  OptText text;
  OptText report_text;
  OptText user_id;
  // exchange_order_id is text. Report 352 also carries a separate tp_exchange_order_id next to it.
  OptText exchange_order_id;
  OptDouble trigger_price;
  OptText orig_sequence_number;
  OptText cor_sequence_number;
  // Tag 149273 likewise exists only in 351.
  OptText completion_reason;
  // ssboe and usecs are separate integers that come as a pair, under the same tags, 150100 and
  // 150101, as in ResponseOcoOrder.
  OptInt ssboe;
  OptInt usecs;
  // notify_type is an integer code in both reports, and no names for its values are declared here.
  OptInt notify_type;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  // total_fill_size and total_unfilled_size are separate optionals, so either one can be present
  // without the other.
  OptInt total_fill_size;
  OptInt total_unfilled_size;
  OptText user_tag;
  OptText country_code;
  OptText currency;
  std::int32_t template_id = 0;
  OptInt cancel_after_secs;
  // A member separate from basket_id, with tag 154497 against 110300; both are single text values.
  OptText original_basket_id;
  OptText window_name;
  OptText originator_window_name;
  OptInt manual_or_auto;
  OptInt orig_price_type;
  OptText remarks;
  // The trail_ and cancel_at_ members carry the same tags, 157064 to 157086, as the same-named
  // fields of RequestNewOrder and RequestOcoOrder.
  OptInt trail_by_ticks;
  OptInt trail_by_price_id;
  OptInt cancel_at_ssboe;
  OptInt cancel_at_usecs;
  // bracket_type, with tag 157087, occurs only in the two reports and is the highest tag in each,
  // so it stays last.
  OptInt bracket_type;
};
template <>
struct Schema<RithmicOrderNotification> {
  static constexpr std::string_view kName = "RithmicOrderNotification";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RithmicOrderNotification, symbol, 110100),
      DK_RITHMIC_FIELD(RithmicOrderNotification, exchange, 110101),
      DK_RITHMIC_FIELD(RithmicOrderNotification, instrument_type, 110116),
      DK_RITHMIC_FIELD(RithmicOrderNotification, is_snapshot, 110121),
      DK_RITHMIC_FIELD(RithmicOrderNotification, basket_id, 110300),
      DK_RITHMIC_FIELD(RithmicOrderNotification, status, 110303),
      DK_RITHMIC_FIELD(RithmicOrderNotification, price, 110306),
      DK_RITHMIC_FIELD(RithmicOrderNotification, avg_fill_price, 110322),
      DK_RITHMIC_FIELD(RithmicOrderNotification, linked_basket_ids, 110358),
      DK_RITHMIC_FIELD(RithmicOrderNotification, sequence_number, 112002),
      DK_RITHMIC_FIELD(RithmicOrderNotification, transaction_type, 112003),
      DK_RITHMIC_FIELD(RithmicOrderNotification, quantity, 112004),
      DK_RITHMIC_FIELD(RithmicOrderNotification, duration, 112005),
      DK_RITHMIC_FIELD(RithmicOrderNotification, price_type, 112008),
      DK_RITHMIC_FIELD(RithmicOrderNotification, trade_route, 112016),
      DK_RITHMIC_FIELD(RithmicOrderNotification, trade_exchange, 112021),
      DK_RITHMIC_FIELD(RithmicOrderNotification, quan_release_pending, 112027),
      DK_RITHMIC_FIELD(RithmicOrderNotification, text, 120008),
      DK_RITHMIC_FIELD(RithmicOrderNotification, report_text, 120028),
      DK_RITHMIC_FIELD(RithmicOrderNotification, user_id, 131003),
      DK_RITHMIC_FIELD(RithmicOrderNotification, exchange_order_id, 149238),
      DK_RITHMIC_FIELD(RithmicOrderNotification, trigger_price, 149247),
      DK_RITHMIC_FIELD(RithmicOrderNotification, orig_sequence_number, 149263),
      DK_RITHMIC_FIELD(RithmicOrderNotification, cor_sequence_number, 149264),
      DK_RITHMIC_FIELD(RithmicOrderNotification, completion_reason, 149273),
      DK_RITHMIC_FIELD(RithmicOrderNotification, ssboe, 150100),
      DK_RITHMIC_FIELD(RithmicOrderNotification, usecs, 150101),
      DK_RITHMIC_FIELD(RithmicOrderNotification, notify_type, 153625),
      DK_RITHMIC_FIELD(RithmicOrderNotification, account_id, 154008),
      DK_RITHMIC_FIELD(RithmicOrderNotification, fcm_id, 154013),
      DK_RITHMIC_FIELD(RithmicOrderNotification, ib_id, 154014),
      DK_RITHMIC_FIELD(RithmicOrderNotification, total_fill_size, 154111),
      DK_RITHMIC_FIELD(RithmicOrderNotification, total_unfilled_size, 154112),
      DK_RITHMIC_FIELD(RithmicOrderNotification, user_tag, 154119),
      DK_RITHMIC_FIELD(RithmicOrderNotification, country_code, 154172),
      DK_RITHMIC_FIELD(RithmicOrderNotification, currency, 154382),
      DK_RITHMIC_FIELD(RithmicOrderNotification, template_id, 154467),
      DK_RITHMIC_FIELD(RithmicOrderNotification, cancel_after_secs, 154488),
      DK_RITHMIC_FIELD(RithmicOrderNotification, original_basket_id, 154497),
      DK_RITHMIC_FIELD(RithmicOrderNotification, window_name, 154629),
      DK_RITHMIC_FIELD(RithmicOrderNotification, originator_window_name, 154671),
      DK_RITHMIC_FIELD(RithmicOrderNotification, manual_or_auto, 154710),
      DK_RITHMIC_FIELD(RithmicOrderNotification, orig_price_type, 154770),
      DK_RITHMIC_FIELD(RithmicOrderNotification, remarks, 154806),
      DK_RITHMIC_FIELD(RithmicOrderNotification, trail_by_ticks, 157064),
      DK_RITHMIC_FIELD(RithmicOrderNotification, trail_by_price_id, 157065),
      DK_RITHMIC_FIELD(RithmicOrderNotification, cancel_at_ssboe, 157085),
      DK_RITHMIC_FIELD(RithmicOrderNotification, cancel_at_usecs, 157086),
      DK_RITHMIC_FIELD(RithmicOrderNotification, bracket_type, 157087),
  };
};

// The exchange's reports: confirmations, fills, modifications and cancellations.
struct ExchangeOrderNotification {
  static constexpr std::int32_t kTemplateId = 352;
  OptText symbol;
  OptText exchange;
  OptText instrument_type;
  OptBool is_snapshot;
  OptText basket_id;
  OptText status;
  OptDouble price;
  // In the fill group, the price is a double and the size is an integer, but the time, date and id
  // are text.
  OptDouble fill_price;
  OptInt fill_size;
  OptText fill_time;
  OptText fill_date;
  OptText fill_id;
  // The cancelled, confirmed and modified groups repeat the fill group's pattern of size, time,
  // date and id, although the modified group's id is named modify_id. Every member is optional, so
  // a reader tests which group is present instead of assuming one.
  OptInt cancelled_size;
  OptText cancelled_time;
  OptText cancelled_date;
  OptText cancelled_id;
  OptDouble avg_fill_price;
  OptText confirmed_time;
  OptText confirmed_date;
  OptInt confirmed_size;
  OptText confirmed_id;
  OptText linked_basket_ids;
  OptText sequence_number;
  OptInt transaction_type;
  OptInt quantity;
  OptInt duration;
  OptInt price_type;
  OptText trade_route;
  OptText trade_exchange;
  // report_type, tag 120001, appears only in this report. It sits beside text and report_text,
  // which both reports carry.
  OptText report_type;
  OptText text;
  OptText report_text;
  OptText user_id;
  OptText exchange_order_id;
  OptText modify_id;
  OptDouble trigger_price;
  OptText orig_sequence_number;
  OptText cor_sequence_number;
  OptText trigger_id;
  OptInt modified_size;
  OptText modified_time;
  OptText modified_date;
  // A second OptBool flag, which 351 does not have.
  OptBool is_rithmic_internal_msg;
  OptInt ssboe;
  OptInt usecs;
  // The source_ members form a group of ssboe, usecs and nsecs, while exch_receipt_ has ssboe and
  // nsecs with no usecs, so the timestamp groups do not all share one shape.
  OptInt source_ssboe;
  OptInt source_usecs;
  OptInt source_nsecs;
  OptInt exch_receipt_ssboe;
  OptInt exch_receipt_nsecs;
  OptInt notify_type;
  OptText tp_exchange_order_id;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  OptInt total_fill_size;
  OptInt total_unfilled_size;
  OptText user_tag;
  OptText country_code;
  OptText currency;
  // The members after template_id follow it because their tags are above 154467.
  std::int32_t template_id = 0;
  OptInt cancel_after_secs;
  OptText original_basket_id;
  OptText window_name;
  OptText originator_window_name;
  OptInt manual_or_auto;
  OptInt orig_price_type;
  OptText remarks;
  OptInt trail_by_ticks;
  OptInt trail_by_price_id;
  OptInt cancel_at_ssboe;
  OptInt cancel_at_usecs;
  OptInt bracket_type;
};
// This table holds every tag of 351's table except 112027 and 149273, with the same member names
// and types for the shared ones.
template <>
struct Schema<ExchangeOrderNotification> {
  static constexpr std::string_view kName = "ExchangeOrderNotification";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ExchangeOrderNotification, symbol, 110100),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, exchange, 110101),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, instrument_type, 110116),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, is_snapshot, 110121),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, basket_id, 110300),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, status, 110303),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, price, 110306),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, fill_price, 110307),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, fill_size, 110308),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, fill_time, 110309),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, fill_date, 110310),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, fill_id, 110311),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cancelled_size, 110318),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cancelled_time, 110319),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cancelled_date, 110320),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cancelled_id, 110321),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, avg_fill_price, 110322),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, confirmed_time, 110326),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, confirmed_date, 110327),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, confirmed_size, 110329),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, confirmed_id, 110330),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, linked_basket_ids, 110358),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, sequence_number, 112002),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, transaction_type, 112003),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, quantity, 112004),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, duration, 112005),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, price_type, 112008),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, trade_route, 112016),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, trade_exchange, 112021),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, report_type, 120001),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, text, 120008),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, report_text, 120028),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, user_id, 131003),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, exchange_order_id, 149238),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, modify_id, 149244),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, trigger_price, 149247),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, orig_sequence_number, 149263),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cor_sequence_number, 149264),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, trigger_id, 149266),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, modified_size, 149267),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, modified_time, 149268),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, modified_date, 149269),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, is_rithmic_internal_msg, 149373),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, ssboe, 150100),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, usecs, 150101),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, source_ssboe, 150400),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, source_usecs, 150401),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, source_nsecs, 150404),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, exch_receipt_ssboe, 150405),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, exch_receipt_nsecs, 150406),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, notify_type, 153625),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, tp_exchange_order_id, 153647),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, account_id, 154008),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, fcm_id, 154013),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, ib_id, 154014),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, total_fill_size, 154111),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, total_unfilled_size, 154112),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, user_tag, 154119),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, country_code, 154172),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, currency, 154382),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, template_id, 154467),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cancel_after_secs, 154488),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, original_basket_id, 154497),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, window_name, 154629),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, originator_window_name, 154671),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, manual_or_auto, 154710),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, orig_price_type, 154770),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, remarks, 154806),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, trail_by_ticks, 157064),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, trail_by_price_id, 157065),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cancel_at_ssboe, 157085),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, cancel_at_usecs, 157086),
      DK_RITHMIC_FIELD(ExchangeOrderNotification, bracket_type, 157087),
  };
};

}  // namespace dk::rithmic
