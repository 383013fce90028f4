/*
 * Builds and sends every Alpaca REST request. The account choice takes one key pair and base from
 * a single credential copy, alpaca_request attaches the key headers and the time limit, and
 * alpaca_send sends on a client built for that call. alpaca_check_response turns a non-2xx reply
 * into Alpaca's error text, and alpaca_get_json chains these for a GET. Options are read from the
 * context on every call, so replaced options apply to the next request.
 */
#include "alpaca/rest_client.hpp"

#include <utility>

#include "alpaca/options.hpp"
#include "alpaca/text.hpp"
#include "net/http_status.hpp"

namespace dk {

Result<AlpacaAccountChoice> alpaca_choose_account(Context& ctx, const AlpacaStore& record) {
  const std::optional<AlpacaKeyPair>& pair = record.paper_mode ? record.paper : record.live;
  if (!pair) return fail("No Alpaca account connected.");
  const AlpacaOptions options = alpaca_options(ctx);
  return AlpacaAccountChoice{*pair, record.paper_mode ? options.paper_base : options.live_base, record.paper_mode};
}

std::string alpaca_data_base(Context& ctx) { return alpaca_options(ctx).data_base; }

HttpRequest alpaca_request(Context& ctx, std::string method, std::string url, const AlpacaKeyPair& pair) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.add("APCA-API-KEY-ID", pair.key);
  request.headers.add("APCA-API-SECRET-KEY", pair.secret);
  request.timeout = alpaca_options(ctx).timeout;
  request.user_agent = std::string();
  return request;
}

Task<Result<HttpResponse>> alpaca_send(Context& ctx, HttpRequest request) {
  HttpClientOptions settings;
  settings.extra_ca_file = alpaca_options(ctx).extra_ca_file;
  // Building the client per send picks up the current extra CA file; a failed build ends the send
  // with the build's error.
  Result<HttpClient> client = HttpClient::build(std::move(settings));
  if (!client) co_return fail(std::move(client).error());
  co_return co_await client->send(std::move(request));
}

Result<HttpResponse> alpaca_check_response(HttpResponse reply) {
  if (reply.is_success()) return reply;
  // The status text is used only when the body yields no message and is empty.
  return fail(alpaca_reply_error(reply.body, status_text(reply.status)));
}

Task<Result<std::string>> alpaca_get_json(Context& ctx, std::string url, AlpacaKeyPair pair) {
  Result<HttpResponse> reply = co_await alpaca_send(ctx, alpaca_request(ctx, "GET", std::move(url), pair));
  if (!reply) co_return fail(std::move(reply).error());
  Result<HttpResponse> checked = alpaca_check_response(std::move(*reply));
  if (!checked) co_return fail(std::move(checked).error());
  co_return std::move(checked->body);
}

}  // namespace dk
