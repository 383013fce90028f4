/*
 * Declares the two profit-and-loss messages as plain structs, each paired with a Schema table that
 * ties every member to its field number. The encoder and decoder work from the table, which must
 * stay in ascending field number. pnl_updates_request builds the request; position_update reads
 * the decoded update.
 */
#pragma once
// The profit-and-loss plant: the request for the account's position updates and the per-instrument update.
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// Only update_action and the three account texts are set when sending; user_msg stays an empty
// list.
struct RequestPnLPositionUpdates {
  static constexpr std::int32_t kTemplateId = 400;
  OptInt update_action;
  TextList user_msg;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  // Defaults to kTemplateId, so a request built by default already carries 400 without any setter.
  std::int32_t template_id = kTemplateId;
  OptBool field_154968;  // exists in the message, never set by this system; written after template_id when set
};
template <>
struct Schema<RequestPnLPositionUpdates> {
  static constexpr std::string_view kName = "RequestPnLPositionUpdates";
  // account_id, fcm_id and ib_id share their numbers with the update below, and template_id sits
  // between ib_id and field_154968 because numbers, not member order, fix the written order.
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestPnLPositionUpdates, update_action, 100000),
      DK_RITHMIC_FIELD(RequestPnLPositionUpdates, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestPnLPositionUpdates, account_id, 154008),
      DK_RITHMIC_FIELD(RequestPnLPositionUpdates, fcm_id, 154013),
      DK_RITHMIC_FIELD(RequestPnLPositionUpdates, ib_id, 154014),
      DK_RITHMIC_FIELD(RequestPnLPositionUpdates, template_id, 154467),
      DK_RITHMIC_FIELD(RequestPnLPositionUpdates, field_154968, 154968),
  };
};

// Some money amounts are texts (open_position_pnl and the option values), the day amounts doubles.
struct InstrumentPnLPositionUpdate {
  // template_id below is not initialised from kTemplateId and reads 0 until decoding fills it.
  static constexpr std::int32_t kTemplateId = 450;
  OptText product_code;
  OptText symbol;
  OptText exchange;
  OptText instrument_type;
  OptBool is_snapshot;
  OptInt ssboe;
  OptInt usecs;
  OptText account_id;
  OptText fcm_id;
  OptText ib_id;
  OptInt order_buy_qty;
  OptInt order_sell_qty;
  OptInt fill_buy_qty;
  OptInt fill_sell_qty;
  OptInt buy_qty;
  OptInt sell_qty;
  OptText mtm_security;
  // Passes unchanged into PositionUpdate::average_price.
  OptDouble avg_open_fill_price;
  std::int32_t template_id = 0;
  // Kept as text: position_update turns it into a double with parse_decimal, and an unreadable
  // text leaves open_pnl empty rather than failing.
  OptText open_position_pnl;
  OptInt open_position_quantity;
  OptText closed_position_pnl;
  OptInt closed_position_quantity;
  // position_update reports this as the position size, 0 when absent.
  OptInt net_quantity;
  OptText open_long_options_value;
  OptText open_short_options_value;
  OptText closed_options_value;
  OptText option_cash_reserved;
  // The day amounts arrive as doubles; they are decoded, but position_update does not read them.
  OptDouble day_open_pnl;
  OptDouble day_closed_pnl;
  OptDouble day_pnl;
  OptDouble day_open_pnl_offset;
  OptDouble day_closed_pnl_offset;
};
template <>
struct Schema<InstrumentPnLPositionUpdate> {
  static constexpr std::string_view kName = "InstrumentPnLPositionUpdate";
  // Every member has an entry here, in ascending field number, in the same order as the members.
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, product_code, 100749),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, symbol, 110100),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, exchange, 110101),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, instrument_type, 110116),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, is_snapshot, 110121),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, ssboe, 150100),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, usecs, 150101),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, account_id, 154008),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, fcm_id, 154013),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, ib_id, 154014),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, order_buy_qty, 154037),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, order_sell_qty, 154038),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, fill_buy_qty, 154041),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, fill_sell_qty, 154042),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, buy_qty, 154260),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, sell_qty, 154261),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, mtm_security, 154263),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, avg_open_fill_price, 154434),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, template_id, 154467),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, open_position_pnl, 156961),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, open_position_quantity, 156962),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, closed_position_pnl, 156963),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, closed_position_quantity, 156964),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, net_quantity, 156967),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, open_long_options_value, 157105),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, open_short_options_value, 157106),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, closed_options_value, 157107),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, option_cash_reserved, 157111),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, day_open_pnl, 157954),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, day_closed_pnl, 157955),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, day_pnl, 157956),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, day_open_pnl_offset, 157957),
      DK_RITHMIC_FIELD(InstrumentPnLPositionUpdate, day_closed_pnl_offset, 157958),
  };
};

}  // namespace dk::rithmic
