/*
 * Reads a position out of a profit-and-loss update and parses decimal texts into doubles.
 */
#include "rithmic/positions.hpp"

#include <charconv>
#include <cmath>

namespace dk::rithmic {

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes a leading minus but no plus, so one plus is stripped first: "+2.5" gives 2.5,
  // "+-2.5" nothing.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;  // one sign at most
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Trailing text such as "2.5x" leaves stop short of end, and an out-of-range "1e999" sets error;
  // both give nothing.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<PositionUpdate> position_update(const InstrumentPnLPositionUpdate& update) {
  if (!update.symbol || update.symbol->empty()) return std::nullopt;
  PositionUpdate position;
  position.symbol = *update.symbol;
  position.quantity = update.net_quantity.value_or(0);
  position.average_price = update.avg_open_fill_price;
  if (update.open_position_pnl) position.open_pnl = parse_decimal(update.open_position_pnl->view());
  return position;
}

}  // namespace dk::rithmic
