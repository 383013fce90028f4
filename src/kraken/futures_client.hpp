#pragma once
// The one way the Kraken code speaks to Kraken's signed futures interface: the stored pair (or the copy a caller
// already holds), form-encoded parameters, a fresh nonce, the Authent signature, the live or demo host by the demo
// flag, and one error text for every failure (Kraken's own words where it gives them). Nothing is retried or
// logged here.
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "kraken/signing.hpp"
#include "records/credentials.hpp"
#include "records/json_value.hpp"
#include "runtime/task.hpp"

namespace dk {

enum class KrakenMethod { Get, Post };

inline constexpr std::string_view kKrakenNotConnected = "No Kraken account connected.";

// `endpoint` is the last path segment ("accounts", "sendorder"). GET sends the encoded parameters as the query,
// POST as a form body (also when empty). Reads the credentials once, at the start.
Task<Result<json::Value>> kraken_futures_request(Context& ctx, KrakenMethod method, std::string endpoint,
                                                 KrakenParams params);
// The same with the caller's copy of the credentials: its pair signs and its demo flag picks the host.
Task<Result<json::Value>> kraken_futures_request(Context& ctx, KrakenStore creds, KrakenMethod method,
                                                 std::string endpoint, KrakenParams params);

// The context's nonce counter (shared by every signed call of this back end).
KrakenNonceCounter& kraken_nonce_counter(Context& ctx);

}  // namespace dk
