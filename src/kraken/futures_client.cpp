/*
 * Sends one signed request to Kraken Futures. The overload without credentials loads them on the
 * blocking pool and forwards to the overload that takes a copy. That overload form-encodes the
 * parameters, draws a nonce from the context's shared counter, signs the path, and sends the
 * request with APIKey, Authent and Nonce headers. The reply's status text and lossy UTF-8 body
 * then go to kraken_read_reply.
 */
#include "kraken/futures_client.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/text.hpp"
#include "kraken/credentials.hpp"
#include "kraken/options.hpp"
#include "kraken/replies.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"

namespace dk {

KrakenNonceCounter& kraken_nonce_counter(Context& ctx) { return ctx.slot<KrakenNonceCounter>(); }

Task<Result<json::Value>> kraken_futures_request(Context& ctx, KrakenMethod method, std::string endpoint,
                                                 KrakenParams params) {
  KrakenStore creds = co_await kraken_load_creds_async(ctx);
  co_return co_await kraken_futures_request(ctx, std::move(creds), method, std::move(endpoint), std::move(params));
}

Task<Result<json::Value>> kraken_futures_request(Context& ctx, KrakenStore creds, KrakenMethod method,
                                                 std::string endpoint, KrakenParams params) {
  if (!creds.creds) co_return fail(std::string(kKrakenNotConnected));
  const KrakenOptions options = kraken_options(ctx);
  // The signed path lacks the "/derivatives" prefix that the URL carries. For example,
  // "/api/v3/accounts" is signed while "{futures_base}/derivatives/api/v3/accounts" is requested.
  const std::string path = fmt::format("/api/v3/{}", endpoint);
  const std::string post_data = kraken_form_encode(params);
  // The nonce is drawn after the parameters are encoded and before signing, since both are inputs
  // to kraken_sign_request. The counter is the one shared slot of this context.
  const std::string nonce = kraken_next_nonce(kraken_nonce_counter(ctx), options.now_ms());
  Result<std::string> authent = kraken_sign_request(creds.creds->secret, post_data, nonce, path);
  if (!authent) co_return fail(std::move(authent).error());

  std::string url =
      (creds.demo ? options.demo_futures_base : options.futures_base) + std::string(kKrakenSignedPrefix) + path;
  HttpClientOptions client_options;
  client_options.extra_ca_file = options.extra_ca_file;
  client_options.timeout = options.request_timeout;
  Result<HttpClient> client = HttpClient::build(std::move(client_options));
  if (!client) co_return fail(std::move(client).error());

  HttpRequest request;
  if (method == KrakenMethod::Get) {
    request.method = "GET";
    // A GET without parameters gets no "?" appended to its URL.
    request.url = post_data.empty() ? std::move(url) : fmt::format("{}?{}", url, post_data);
  } else {
    request = HttpRequest::post(std::move(url), post_data, "application/x-www-form-urlencoded");
  }
  request.headers.add("APIKey", creds.creds->key);
  request.headers.add("Authent", std::move(*authent));
  request.headers.add("Nonce", nonce);

  Result<HttpResponse> reply = co_await client->send(std::move(request));
  if (!reply) co_return fail(std::move(reply).error());
  co_return kraken_read_reply(reply->status, status_text(reply->status), to_utf8_lossy(reply->body));
}

}  // namespace dk
