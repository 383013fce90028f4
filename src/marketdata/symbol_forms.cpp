/*
 * Splits a symbol into an optional venue prefix and the rest, then maps a known venue to its
 * ticker form.
 */
#include "marketdata/symbol_forms.hpp"

#include <fmt/format.h>

namespace dk {

SymbolParts split_symbol(std::string_view symbol) {
  const std::size_t colon = symbol.find(':');
  if (colon == std::string_view::npos) return {std::nullopt, symbol};
  // Later colons stay in the rest: "fx:a:b" gives "fx" and "a:b".
  return {symbol.substr(0, colon), symbol.substr(colon + 1)};
}

Result<std::string> symbol_venue_ticker(std::string_view prefix, std::string_view rest) {
  if (prefix == "stock") return std::string(rest);
  if (prefix == "fx") return fmt::format("C:{}", rest);
  if (prefix == "crypto") return fmt::format("X:{}", rest);
  return fail(fmt::format("unknown venue '{}'", prefix));
}

}  // namespace dk
