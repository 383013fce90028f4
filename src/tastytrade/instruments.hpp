#pragma once
// Page symbols to the broker's instruments: the front-month contract of a futures product code and the table of
// crypto instruments, both cached per environment and sign-in (a contract for 12 hours, an absence or an empty
// listing for 5 minutes: the options' lifetimes). The streams use tasty_front_month and tasty_crypto_table too.
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/tastytrade.hpp"
#include "runtime/task.hpp"
#include "tastytrade/replies.hpp"

namespace dk {

inline constexpr std::string_view kStockPrefix = "stock:";

// What an order leg names: the instrument type ("Equity", "Future", "Cryptocurrency") and the broker's symbol.
struct TastyInstrumentRef {
  std::string type;
  std::string symbol;
};

// "stock:X" -> Equity X; "/..." -> Future as given; any other "/" -> Cryptocurrency as given; longer than 4 bytes
// -> Equity; 1 to 4 capitals A-Z -> the product code's front month (Equity when it has none); else Equity. Only
// the product-code case asks the broker (and fails with its text). The symbol must pass tasty_check_symbol.
Task<Result<TastyInstrumentRef>> tasty_resolve_instrument(Context& ctx, std::string symbol);

// "invalid symbol" for an empty symbol or "stock:" alone.
Result<void> tasty_check_symbol(std::string_view symbol);

// The product code's contract, or none when the broker lists none; the code goes into the query encoded.
Task<Result<std::optional<TastyFutureContract>>> tasty_front_month(Context& ctx, std::string product_code);

// A copy of the crypto table.
Task<Result<TastyCryptoTable>> tasty_crypto_table(Context& ctx);

// The table's rows for the page (its order is the table's, which is unspecified).
std::vector<TastyInstrument> tasty_instruments_collect(const TastyCryptoTable& table);

// Command body of tasty_crypto_instruments.
Task<Result<std::vector<TastyInstrument>>> tasty_crypto_instruments(Context& ctx);

}  // namespace dk
