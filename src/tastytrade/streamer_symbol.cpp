/*
 * Maps a page symbol to its dxlink streamer symbol, awaiting the crypto table or the front-month
 * lookup only for the branch that needs it. An error from either lookup is returned unchanged.
 */
#include "tastytrade/streamer_symbol.hpp"

#include <fmt/format.h>

#include <utility>

#include "tastytrade/instruments.hpp"

namespace dk {

Task<Result<std::string>> tasty_streamer_symbol(Context& ctx, std::string symbol) {
  if (symbol.starts_with(kStockPrefix)) co_return symbol.substr(kStockPrefix.size());
  if (symbol.starts_with("tt:")) {
    const std::string rest = symbol.substr(3);
    Result<TastyCryptoTable> table = co_await tasty_crypto_table(ctx);
    if (!table) co_return fail(table.error());
    auto it = table->find(rest);
    if (it == table->end()) co_return fail(fmt::format("unknown tastytrade crypto {}", rest));
    co_return it->second.streamer_symbol;
  }
  // When there is no ".", find returns npos and substr keeps the whole symbol as the code. For
  // example, "ES.v.0" gives "ES".
  std::string code = symbol.substr(0, symbol.find('.'));
  Result<std::optional<TastyFutureContract>> contract = co_await tasty_front_month(ctx, code);
  if (!contract) co_return fail(contract.error());
  if (*contract) co_return (*contract)->streamer_symbol;
  // The lookup succeeded but found no contract, so the bare code is streamed.
  co_return code;
}

}  // namespace dk
