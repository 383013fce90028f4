#pragma once
// The dxlink credentials: a streaming token and the WebSocket address from "/api-quote-tokens", cached for 12 hours
// under the sign-in they were fetched with (another sign-in, or none, fetches afresh). A session whose token the
// server refuses drops it, so the next session fetches a new one.
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "runtime/task.hpp"

namespace dk {

struct TastyQuoteToken {
  std::string token;
  std::string dxlink_url;
  std::int64_t expires_at = 0;
};

struct TastyQuoteTokenOutcome {
  bool ok = false;
  TastyQuoteToken value;
  std::string error;
  // The broker has no stored sign-in (the sign-in service's own outcome, not a guess from a text).
  bool signed_out = false;
};

Task<TastyQuoteTokenOutcome> tasty_quote_token(Context& ctx);
// Forgets the cached token if it is still this one.
void tasty_drop_quote_token(Context& ctx, const std::string& token);

// Only a wss:// address may carry the token.
bool dxlink_url_is_wss(const std::string& url);
// The address without its query, for log lines.
std::string dxlink_url_for_log(const std::string& url);

}  // namespace dk
