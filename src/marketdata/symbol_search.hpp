#pragma once
// The page's symbol search: up to 12 quotes from a public finance search service for a typed text, kept when they
// are stocks or funds with a ticker of one to five letters.
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::vector<SymbolHit>>> search_symbols(Context& ctx, std::string query);

// One quote's hit: its kind from quoteType ("EQUITY" is a stock, "ETF" a fund), its ticker upper-cased (1 to 5
// ASCII letters), its name the given one when not empty, else the ticker.
std::optional<SymbolHit> symsearch_filter_hit(std::string_view symbol, const std::optional<std::string>& quote_type,
                                              const std::optional<std::string>& name);

// The query-string form of a text: letters, digits and "*-._" kept, a blank as "+", every other byte "%XX".
std::string form_encode(std::string_view text);

}  // namespace dk
