#pragma once
// Views of the two DBN record kinds the history code reads, trades (48 bytes) and OHLCV bars (56 bytes), with the
// checks of kind and length. A record whose ts_event is undefined (all bits set) gives nothing: it is skipped.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "records/market.hpp"

namespace dk {

inline constexpr std::uint64_t kDbnUndefTimestamp = ~std::uint64_t{0};
inline constexpr std::int64_t kDbnUndefPrice = std::numeric_limits<std::int64_t>::max();

struct DbnTrade {
  std::uint32_t instrument_id = 0;
  std::uint64_t ts_event = 0;
  std::int64_t price = 0;  // units of 1e-9; kDbnUndefPrice when the venue gave none
  std::uint32_t size = 0;
  char side = 'N';
};

// rtype 0, at least 48 bytes.
Result<std::optional<DbnTrade>> dbn_read_trade(std::string_view record);
// rtype 0x20-0x24 or the legacy 0x11, at least 56 bytes; converted as the history routes use it.
Result<std::optional<Candle>> dbn_read_ohlcv_candle(std::string_view record);

}  // namespace dk
