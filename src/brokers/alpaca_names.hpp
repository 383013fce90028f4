#pragma once
// What the Alpaca folders share: the market-data origin (bars and quotes, also asked by the chart history and the
// newest-bar lookup) and the log target of the REST client and the trade stream.
#include <string_view>

namespace dk {

inline constexpr std::string_view kAlpacaDataBase = "https://data.alpaca.markets";
inline constexpr std::string_view kAlpacaLog = "alpaca";

}  // namespace dk
