/*
 * Declares three ticker-plant updates as plain structs of optional and list members, each paired
 * with a Schema whose FieldTable maps every member to its wire field number. The codec reaches
 * members only through that table, so the order of members inside a struct has no effect on the
 * wire format. The table's order does matter: numbers must rise strictly, which the codec's
 * static_assert checks. template_id is the one plain integer among the members.
 */
#pragma once
// The ticker plant's updates for a subscribed contract: trades, best bid and offer, and order-by-order depth.
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// Every member but template_id is optional, so a decoded trade tells an absent value from zero;
// trade_tick relies on that for trade_price and ssboe.
struct LastTrade {
  static constexpr std::int32_t kTemplateId = 150;
  OptDouble trade_price;
  OptDouble net_change;
  OptUint64 volume;
  OptDouble percent_change;
  OptInt trade_size;
  OptText trade_time;
  OptDouble vwap;
  OptText symbol;
  OptText exchange;
  OptBool is_snapshot;
  OptInt aggressor;
  OptInt presence_bits;
  OptText exchange_order_id;
  OptInt ssboe;
  OptInt usecs;
  OptInt source_ssboe;
  OptInt source_usecs;
  OptInt source_nsecs;
  OptInt jop_ssboe;
  OptInt jop_nsecs;
  // Not optional: the encoder writes it even when it is 0, and reset sets it back to 0 before each
  // decode.
  std::int32_t template_id = 0;
  OptInt clear_bits;
  OptText aggressor_exchange_order_id;
};
template <>
struct Schema<LastTrade> {
  static constexpr std::string_view kName = "LastTrade";
  // With numbers in this ascending order, the decoder's in-order pass takes a payload written the
  // same way without key look-ups. Every number here needs a three-byte key, so trade_price 10.5
  // with template_id 150 encodes as 3+8 plus 3+2, 16 bytes.
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(LastTrade, trade_price, 100006),
      DK_RITHMIC_FIELD(LastTrade, net_change, 100011),
      DK_RITHMIC_FIELD(LastTrade, volume, 100032),
      DK_RITHMIC_FIELD(LastTrade, percent_change, 100056),
      DK_RITHMIC_FIELD(LastTrade, trade_size, 100178),
      DK_RITHMIC_FIELD(LastTrade, trade_time, 100379),
      DK_RITHMIC_FIELD(LastTrade, vwap, 101379),
      DK_RITHMIC_FIELD(LastTrade, symbol, 110100),
      DK_RITHMIC_FIELD(LastTrade, exchange, 110101),
      DK_RITHMIC_FIELD(LastTrade, is_snapshot, 110121),
      DK_RITHMIC_FIELD(LastTrade, aggressor, 112003),
      DK_RITHMIC_FIELD(LastTrade, presence_bits, 149138),
      DK_RITHMIC_FIELD(LastTrade, exchange_order_id, 149238),
      DK_RITHMIC_FIELD(LastTrade, ssboe, 150100),
      DK_RITHMIC_FIELD(LastTrade, usecs, 150101),
      DK_RITHMIC_FIELD(LastTrade, source_ssboe, 150400),
      DK_RITHMIC_FIELD(LastTrade, source_usecs, 150401),
      DK_RITHMIC_FIELD(LastTrade, source_nsecs, 150404),
      DK_RITHMIC_FIELD(LastTrade, jop_ssboe, 150600),
      DK_RITHMIC_FIELD(LastTrade, jop_nsecs, 150604),
      DK_RITHMIC_FIELD(LastTrade, template_id, 154467),
      DK_RITHMIC_FIELD(LastTrade, clear_bits, 154571),
      DK_RITHMIC_FIELD(LastTrade, aggressor_exchange_order_id, 154641),
  };
};

// quote_tick yields nothing unless both prices are present; there, absent sizes become 0.
struct BestBidOffer {
  static constexpr std::int32_t kTemplateId = 151;
  OptDouble bid_price;
  OptDouble ask_price;
  OptInt bid_size;
  OptInt ask_size;
  OptText bid_time;
  OptText ask_time;
  OptText symbol;
  OptText exchange;
  OptBool is_snapshot;
  OptInt presence_bits;
  OptInt ssboe;
  OptInt usecs;
  OptInt bid_orders;
  OptInt ask_orders;
  std::int32_t template_id = 0;
  OptInt clear_bits;
  OptInt bid_implicit_size;
  OptInt ask_implicit_size;
  OptDouble lean_price;
};
template <>
struct Schema<BestBidOffer> {
  static constexpr std::string_view kName = "BestBidOffer";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(BestBidOffer, bid_price, 100022),
      DK_RITHMIC_FIELD(BestBidOffer, ask_price, 100025),
      DK_RITHMIC_FIELD(BestBidOffer, bid_size, 100030),
      DK_RITHMIC_FIELD(BestBidOffer, ask_size, 100031),
      DK_RITHMIC_FIELD(BestBidOffer, bid_time, 100266),
      DK_RITHMIC_FIELD(BestBidOffer, ask_time, 100267),
      DK_RITHMIC_FIELD(BestBidOffer, symbol, 110100),
      DK_RITHMIC_FIELD(BestBidOffer, exchange, 110101),
      DK_RITHMIC_FIELD(BestBidOffer, is_snapshot, 110121),
      DK_RITHMIC_FIELD(BestBidOffer, presence_bits, 149138),
      DK_RITHMIC_FIELD(BestBidOffer, ssboe, 150100),
      DK_RITHMIC_FIELD(BestBidOffer, usecs, 150101),
      DK_RITHMIC_FIELD(BestBidOffer, bid_orders, 154403),
      DK_RITHMIC_FIELD(BestBidOffer, ask_orders, 154404),
      DK_RITHMIC_FIELD(BestBidOffer, template_id, 154467),
      DK_RITHMIC_FIELD(BestBidOffer, clear_bits, 154571),
      DK_RITHMIC_FIELD(BestBidOffer, bid_implicit_size, 154867),
      DK_RITHMIC_FIELD(BestBidOffer, ask_implicit_size, 154868),
      DK_RITHMIC_FIELD(BestBidOffer, lean_price, 154909),
  };
};

// One message holds any number of order changes as parallel lists: entry i of each list is the i-th change.
struct DepthByOrder {
  static constexpr std::int32_t kTemplateId = 160;
  OptText symbol;
  OptText exchange;
  // As a list it also accepts a packed run on decode; an entry of 3 marks a removal in
  // for_each_depth_change.
  IntList update_type;  // same number as `is_snapshot` of the other updates, but a list of integers here
  OptUint64 sequence_number;
  // for_each_depth_change walks entries by this list's length, so shorter parallel lists leave
  // later entries without a price, size or previous price.
  TextList exchange_order_id;
  OptInt ssboe;
  OptInt usecs;
  OptInt source_ssboe;
  OptInt source_usecs;
  OptInt source_nsecs;
  OptInt jop_ssboe;
  OptInt jop_nsecs;
  IntList transaction_type;
  // Read from varints without narrowing; a packed run of them must end exactly at its stated
  // length.
  Uint64List depth_order_priority;
  // A packed run of doubles is refused unless its length is a multiple of 8 bytes.
  DoubleList depth_price;
  IntList depth_size;
  std::int32_t template_id = 0;
  DoubleList prev_depth_price;
  // Any nonzero varint decodes as true; previous_price is set only where this flag is true and
  // prev_depth_price has an entry at that index.
  BoolList prev_depth_price_flag;
};
template <>
struct Schema<DepthByOrder> {
  static constexpr std::string_view kName = "DepthByOrder";
  // exchange_order_id, being text, only arrives unpacked, one key per element; the numeric lists
  // accept either form.
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(DepthByOrder, symbol, 110100),
      DK_RITHMIC_FIELD(DepthByOrder, exchange, 110101),
      DK_RITHMIC_FIELD(DepthByOrder, update_type, 110121),
      DK_RITHMIC_FIELD(DepthByOrder, sequence_number, 112002),
      DK_RITHMIC_FIELD(DepthByOrder, exchange_order_id, 149238),
      DK_RITHMIC_FIELD(DepthByOrder, ssboe, 150100),
      DK_RITHMIC_FIELD(DepthByOrder, usecs, 150101),
      DK_RITHMIC_FIELD(DepthByOrder, source_ssboe, 150400),
      DK_RITHMIC_FIELD(DepthByOrder, source_usecs, 150401),
      DK_RITHMIC_FIELD(DepthByOrder, source_nsecs, 150404),
      DK_RITHMIC_FIELD(DepthByOrder, jop_ssboe, 150600),
      DK_RITHMIC_FIELD(DepthByOrder, jop_nsecs, 150604),
      DK_RITHMIC_FIELD(DepthByOrder, transaction_type, 153612),
      DK_RITHMIC_FIELD(DepthByOrder, depth_order_priority, 153613),
      DK_RITHMIC_FIELD(DepthByOrder, depth_price, 154405),
      DK_RITHMIC_FIELD(DepthByOrder, depth_size, 154406),
      DK_RITHMIC_FIELD(DepthByOrder, template_id, 154467),
      DK_RITHMIC_FIELD(DepthByOrder, prev_depth_price, 154906),
      DK_RITHMIC_FIELD(DepthByOrder, prev_depth_price_flag, 154930),
  };
};

}  // namespace dk::rithmic
