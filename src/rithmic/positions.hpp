#pragma once
// The position that a profit-and-loss update reports.
#include <cstdint>
#include <optional>
#include <string_view>

#include "rithmic/pnl_messages.hpp"

namespace dk::rithmic {

// Its symbol borrows from the update's frame.
struct PositionUpdate {
  FrameText symbol;
  std::int32_t quantity = 0;            // net_quantity, 0 (flat) when absent
  std::optional<double> average_price;  // avg_open_fill_price
  std::optional<double> open_pnl;       // open_position_pnl read as a decimal number
};

// Nothing when symbol is absent or empty. No filtering by account or snapshot flag.
std::optional<PositionUpdate> position_update(const InstrumentPnLPositionUpdate& update);

// A decimal number with optional sign and exponent, nothing else around it; nothing for any other text, and for
// texts that spell infinity or NaN.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace dk::rithmic
