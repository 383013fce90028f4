#pragma once
// Every request to Alpaca's REST interfaces: the account of the trading mode (its pair and base), Alpaca's two key
// headers and the time limit, a new client per request without a user agent of ours, and one error text for a
// refused request (Alpaca's message, else the body's start, else the status).
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "records/credentials.hpp"
#include "runtime/task.hpp"

namespace dk {

// The pair and trading base of the mode of one credential copy; `paper` says which account they are.
struct AlpacaAccountChoice {
  AlpacaKeyPair pair;
  std::string trading_base;
  bool paper = false;
};

// The paper pair and base when paper_mode is on, else the live ones; "No Alpaca account connected." when that
// pair is missing (the other pair is never used).
Result<AlpacaAccountChoice> alpaca_choose_account(Context& ctx, const AlpacaStore& record);

// The market-data origin (the same for both accounts).
std::string alpaca_data_base(Context& ctx);

// A request carrying "APCA-API-KEY-ID" and "APCA-API-SECRET-KEY" (in that order), the context's time limit and
// no user agent.
HttpRequest alpaca_request(Context& ctx, std::string method, std::string url, const AlpacaKeyPair& pair);

// Sends on a new client with default settings (and the context's extra CA); a transport failure is the client's
// text.
Task<Result<HttpResponse>> alpaca_send(Context& ctx, HttpRequest request);

// The reply unchanged for a 2xx status; otherwise alpaca_reply_error of its body and status.
Result<HttpResponse> alpaca_check_response(HttpResponse reply);

// GET with the pair, then alpaca_check_response: the body of a 2xx reply, for the caller to read.
Task<Result<std::string>> alpaca_get_json(Context& ctx, std::string url, AlpacaKeyPair pair);

}  // namespace dk
