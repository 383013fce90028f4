#pragma once
// The broker operations the newest-bar lookup needs from the Kraken, Alpaca and Rithmic code, behind one narrow
// interface that those subsystems fill in. Until they do, each answers as a machine without that broker would:
// no Kraken candles, Alpaca not connected, no Rithmic log-in.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/credentials.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

struct BrokerLinks {
  // One-minute candles of a Kraken futures symbol over the given number of days, oldest first.
  std::function<Task<Result<std::vector<Candle>>>(std::string symbol, int days)> kraken_chart_candles =
      [](std::string, int) -> Task<Result<std::vector<Candle>>> { co_return std::vector<Candle>{}; };
  std::function<bool()> alpaca_is_connected = [] { return false; };
  std::function<AlpacaStore()> alpaca_load_creds = [] { return AlpacaStore{}; };
  // The stored Rithmic user name, when a log-in is stored.
  std::function<std::optional<std::string>()> rithmic_user = [] { return std::optional<std::string>(); };
  // One-minute bars of a futures symbol over the last `minutes`.
  std::function<Task<Result<std::vector<Candle>>>(std::string symbol, int minutes)> rithmic_history =
      [](std::string, int) -> Task<Result<std::vector<Candle>>> { co_return fail("no Rithmic log-in"); };
};

BrokerLinks broker_links(Context& ctx);
void set_broker_links(Context& ctx, BrokerLinks links);

}  // namespace dk
