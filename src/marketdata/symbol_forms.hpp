#pragma once
// Symbol forms: "venue:rest" or a bare futures symbol; the Polygon ticker of a venue symbol.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk {

struct SymbolParts {
  std::optional<std::string_view> prefix;  // none without a colon
  std::string_view rest;
};

// Split at the first colon only.
SymbolParts split_symbol(std::string_view symbol);
// "stock" -> rest, "fx" -> "C:" + rest, "crypto" -> "X:" + rest; else "unknown venue '{prefix}'".
Result<std::string> symbol_venue_ticker(std::string_view prefix, std::string_view rest);

}  // namespace dk
