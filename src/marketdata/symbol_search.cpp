/*
 * Sends a trimmed query to a search service, decodes the JSON reply and keeps only stock and ETF
 * quotes whose tickers are one to five ASCII letters. form_encode builds the query value,
 * symsearch_filter_hit judges each quote, and search_symbols ties the request, the status check
 * and the decoding together. Each failure comes back as an error result.
 */
#include "marketdata/symbol_search.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "marketdata/options.hpp"
#include "net/http_client.hpp"
#include "records/market_replies.hpp"

namespace dk {

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Unsigned so that bytes of 0x80 and above index kHex correctly: the UTF-8 bytes C3 A9 of "é"
    // give "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (keep) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::optional<SymbolHit> symsearch_filter_hit(std::string_view symbol, const std::optional<std::string>& quote_type,
                                              const std::optional<std::string>& name) {
  if (!quote_type) return std::nullopt;
  std::string kind;
  if (*quote_type == "EQUITY") {
    kind = "Stock";
  } else if (*quote_type == "ETF") {
    kind = "ETF";
  } else {
    return std::nullopt;
  }
  // Upper-casing before the letter check lets a lower-case ticker pass; any digit, dot or dash, as
  // in "BRK-B", drops the quote.
  std::string ticker = unicode_upper(symbol);
  if (ticker.empty() || ticker.size() > 5) return std::nullopt;
  for (const char c : ticker) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  SymbolHit hit;
  // An empty or absent name falls back to the ticker, so a hit always has a name.
  hit.name = name && !name->empty() ? *name : ticker;
  hit.symbol = std::move(ticker);
  hit.kind = std::move(kind);
  return hit;
}

Task<Result<std::vector<SymbolHit>>> search_symbols(Context& ctx, std::string query) {
  if (!is_valid_utf8(query)) query = to_utf8_lossy(query);
  const std::string_view trimmed = trim_white_space(query);
  // A blank query returns no hits without sending any request.
  if (trimmed.empty()) co_return std::vector<SymbolHit>();
  const MarketDataOptions options = marketdata_options(ctx);
  HttpClientOptions http;
  http.user_agent = "Mozilla/5.0 (dravenkol)";
  http.extra_ca_file = options.extra_ca_file;
  auto client = HttpClient::build(std::move(http));
  if (!client) co_return fail(client.error());
  HttpRequest request = HttpRequest::get(fmt::format(
      "{}/v1/finance/search?q={}&quotesCount=12&newsCount=0&listsCount=0&enableFuzzyQuery=false",
      options.symbol_search_base, form_encode(trimmed)));
  request.timeout = options.search_timeout;
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return fail(reply.error());
  if (auto status = reply->error_for_status(); !status) co_return fail(status.error());
  auto body = json_read_search_resp(reply->body);
  if (!body) co_return fail(reply->decode_error(body.error()));
  std::vector<SymbolHit> hits;
  for (const SearchQuote& q : body->quotes) {
    // The long name wins; a quote with only a short name uses that, and with neither the hit takes
    // its ticker as name.
    const std::optional<std::string>& name = q.longname ? q.longname : q.shortname;
    if (auto hit = symsearch_filter_hit(q.symbol, q.quoteType, name)) hits.push_back(std::move(*hit));
  }
  co_return hits;
}

}  // namespace dk
