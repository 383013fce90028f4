#pragma once
// Which contract a front-month reply names.
#include <optional>

#include "rithmic/subscription_messages.hpp"

namespace dk::rithmic {

// trading_symbol when present, else symbol; nothing when the chosen one is absent or empty (an empty
// trading_symbol names nothing even beside a symbol). The reply's codes play no part.
inline OptText front_month_contract(const ResponseFrontMonthContract& reply) {
  const OptText& chosen = reply.trading_symbol ? reply.trading_symbol : reply.symbol;
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen;
}

}  // namespace dk::rithmic
