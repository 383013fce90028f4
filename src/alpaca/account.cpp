/*
 * Fetches the Alpaca account, its positions and one quote. Each call loads the credential record
 * off the runtime's threads, chooses the account with alpaca_choose_account and issues one
 * authenticated GET. It then decodes the body into a raw record and converts that record. Failures
 * in choosing, fetching or decoding come back as errors, and decoding errors are worded through
 * HttpResponse's decode_error.
 */
#include "alpaca/account.hpp"

#include <utility>

#include "alpaca/creds.hpp"
#include "alpaca/replies.hpp"
#include "alpaca/rest_client.hpp"
#include "alpaca/text.hpp"
#include "records/broker_replies.hpp"

namespace dk {
namespace {

// A default HttpResponse is used only for its wording of a decode failure; nothing from the real
// reply goes into it.
std::string decode_error(const std::string& detail) {
  return HttpResponse{}.decode_error(detail);
}

}  // namespace

Task<Result<AlpacaAccount>> alpaca_account(Context& ctx) {
  // Credentials are looked up at each call rather than kept, so a change of mode or keys applies
  // from the next request.
  Result<AlpacaAccountChoice> account = alpaca_choose_account(ctx, co_await alpaca_load_creds_async(ctx));
  if (!account) co_return fail(std::move(account).error());
  Result<std::string> body = co_await alpaca_get_json(ctx, account->trading_base + "/v2/account", account->pair);
  if (!body) co_return fail(std::move(body).error());
  Result<AlpacaRawAccount> raw = json_read_alpaca_account(*body);
  if (!raw) co_return fail(decode_error(raw.error()));
  co_return alpaca_account_from(*raw, account->paper);
}

Task<Result<std::vector<AlpacaPosition>>> alpaca_positions(Context& ctx) {
  Result<AlpacaAccountChoice> account = alpaca_choose_account(ctx, co_await alpaca_load_creds_async(ctx));
  if (!account) co_return fail(std::move(account).error());
  Result<std::string> body = co_await alpaca_get_json(ctx, account->trading_base + "/v2/positions", account->pair);
  if (!body) co_return fail(std::move(body).error());
  Result<std::vector<AlpacaRawPosition>> raw = json_read_alpaca_positions(*body);
  if (!raw) co_return fail(decode_error(raw.error()));
  std::vector<AlpacaPosition> rows;
  rows.reserve(raw->size());
  for (const AlpacaRawPosition& position : *raw) rows.push_back(alpaca_position_from(position));
  co_return rows;
}

Task<Result<AlpacaQuote>> alpaca_quote(Context& ctx, std::string symbol) {
  // The symbol is checked before the credentials are loaded, so a bad symbol fails without any
  // request.
  const std::optional<std::string> segment = alpaca_path_segment(symbol);
  if (!segment) co_return fail("invalid symbol");
  Result<AlpacaAccountChoice> account = alpaca_choose_account(ctx, co_await alpaca_load_creds_async(ctx));
  if (!account) co_return fail(std::move(account).error());
  // Quotes go to the market-data host rather than the account's trading base, and they always ask
  // for the IEX feed.
  const std::string url = alpaca_data_base(ctx) + "/v2/stocks/" + *segment + "/snapshot?feed=iex";
  Result<std::string> body = co_await alpaca_get_json(ctx, url, account->pair);
  if (!body) co_return fail(std::move(body).error());
  Result<RawSnapshot> raw = json_read_raw_snapshot(*body);
  if (!raw) co_return fail(decode_error(raw.error()));
  // The quote carries the symbol as given, not its path segment.
  co_return alpaca_quote_from(*raw, std::move(symbol));
}

}  // namespace dk
