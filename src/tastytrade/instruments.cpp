/*
 * Maps page symbols to broker instruments and caches two broker look-ups in Context slots, keyed
 * by the current sign-in session. tasty_resolve_instrument sorts symbols by shape and asks
 * tasty_front_month only for 1 to 4 capitals. Both caches follow the same order. They read the
 * session key, check the cache under the lock, and make the request outside the lock. The reply is
 * stored only if the context's key still equals the one read before the request, so a reply that
 * spans a sign-in change is returned but not cached.
 */
#include "tastytrade/instruments.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "tastytrade/options.hpp"
#include "tastytrade/rest_client.hpp"
#include "tastytrade/session.hpp"
#include "tastytrade/text.hpp"

namespace dk {
namespace {

using Clock = std::chrono::steady_clock;

// Each cache holds the session it belongs to; an entry of another session is a miss, and storing under a new
// session drops the old entries. The locks are held for a look-up or a store, never across a request.
struct FrontMonthEntry {
  // None records that the broker listed no contract; it is cached as an absence with the shorter
  // lifetime.
  std::optional<TastyFutureContract> contract;
  Clock::time_point expires;
};
struct FrontMonthCache {
  std::mutex mutex;
  TastySessionKey session;
  std::map<std::string, FrontMonthEntry, std::less<>> entries;
};

struct CryptoCache {
  std::mutex mutex;
  TastySessionKey session;
  std::optional<TastyCryptoTable> table;
  Clock::time_point expires;
};

// Compares bytes, so lower case, digits and accented bytes fail. An empty view passes, and
// tasty_check_symbol rejects empty symbols beforehand.
bool is_product_code(std::string_view symbol) {
  for (char c : symbol) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

Result<void> tasty_check_symbol(std::string_view symbol) {
  if (symbol.empty() || symbol == kStockPrefix) return fail("invalid symbol");
  return {};
}

Task<Result<TastyInstrumentRef>> tasty_resolve_instrument(Context& ctx, std::string symbol) {
  // Check order matters. "stock:/ES" is Equity "/ES", "BTC/USD" is Cryptocurrency, "GOOGL" is
  // Equity by length, "es" is Equity, and "ES" asks for its front month.
  if (symbol.starts_with(kStockPrefix)) co_return TastyInstrumentRef{"Equity", symbol.substr(kStockPrefix.size())};
  if (symbol.starts_with('/')) co_return TastyInstrumentRef{"Future", std::move(symbol)};
  if (symbol.find('/') != std::string::npos) co_return TastyInstrumentRef{"Cryptocurrency", std::move(symbol)};
  if (symbol.size() > 4 || !is_product_code(symbol)) co_return TastyInstrumentRef{"Equity", std::move(symbol)};
  Result<std::optional<TastyFutureContract>> contract = co_await tasty_front_month(ctx, symbol);
  if (!contract) co_return fail(std::move(contract).error());
  // A product code without a listed contract falls back to Equity under the same symbol.
  if (!*contract) co_return TastyInstrumentRef{"Equity", std::move(symbol)};
  co_return TastyInstrumentRef{"Future", std::move((*contract)->symbol)};
}

Task<Result<std::optional<TastyFutureContract>>> tasty_front_month(Context& ctx, std::string product_code) {
  const TastyOptions options = tasty_options(ctx);
  const TastySessionKey session = co_await tasty_current_session(ctx);
  FrontMonthCache& cache = ctx.slot<FrontMonthCache>();
  {
    std::lock_guard lock(cache.mutex);
    // An entry from another session is a miss, and so is an expired one; both lead to a fresh
    // request.
    if (cache.session == session) {
      auto it = cache.entries.find(product_code);
      if (it != cache.entries.end() && options.now() < it->second.expires) co_return it->second.contract;
    }
  }
  Result<json::Value> reply = co_await tasty_get(
      ctx, fmt::format("/instruments/futures?product-code%5B%5D={}", tasty_query_value(product_code)));
  if (!reply) co_return fail(std::move(reply).error());
  std::optional<TastyFutureContract> contract = tasty_read_front_month(*reply);
  if (tasty_session_key(ctx) == session) {
    const auto lifetime = contract ? options.contract_lifetime : options.absence_lifetime;
    std::lock_guard lock(cache.mutex);
    // The first store under a new session clears every entry of the old one.
    if (!(cache.session == session)) {
      cache.entries.clear();
      cache.session = session;
    }
    cache.entries.insert_or_assign(std::move(product_code), FrontMonthEntry{contract, options.now() + lifetime});
  }
  co_return contract;
}

Task<Result<TastyCryptoTable>> tasty_crypto_table(Context& ctx) {
  const TastyOptions options = tasty_options(ctx);
  const TastySessionKey session = co_await tasty_current_session(ctx);
  CryptoCache& cache = ctx.slot<CryptoCache>();
  {
    std::lock_guard lock(cache.mutex);
    // Within one session a non-empty table is reused without expiring; only an empty table runs
    // out after absence_lifetime.
    if (cache.table && cache.session == session && (!cache.table->empty() || options.now() < cache.expires)) {
      co_return *cache.table;
    }
  }
  Result<json::Value> reply = co_await tasty_get(ctx, "/instruments/cryptocurrencies");
  if (!reply) co_return fail(std::move(reply).error());
  TastyCryptoTable table = tasty_read_crypto_table(*reply);
  if (tasty_session_key(ctx) == session) {
    std::lock_guard lock(cache.mutex);
    // The table is replaced whole, so a new session needs no separate clearing here.
    cache.session = session;
    cache.table = table;
    cache.expires = options.now() + options.absence_lifetime;
  }
  co_return table;
}

std::vector<TastyInstrument> tasty_instruments_collect(const TastyCryptoTable& table) {
  std::vector<TastyInstrument> rows;
  rows.reserve(table.size());
  // Each row copies the symbol and tick size, in the table's own iteration order.
  for (auto& [symbol, info] : table) rows.push_back(TastyInstrument{symbol, info.tick_size});
  return rows;
}

Task<Result<std::vector<TastyInstrument>>> tasty_crypto_instruments(Context& ctx) {
  Result<TastyCryptoTable> table = co_await tasty_crypto_table(ctx);
  if (!table) co_return fail(std::move(table).error());
  co_return tasty_instruments_collect(*table);
}

}  // namespace dk
