/*
 * Sends Coinbase REST calls. coinbase_get and coinbase_post set the method and body, then send
 * joins the configured base with the path and adds a bearer token from the OAuth provider. It
 * parses the reply as JSON: a success status returns the value, and any other status becomes an
 * error built from the reply's message or the status text.
 */
#include "coinbase/cb_client.hpp"

#include <fmt/format.h>

#include <utility>

#include "coinbase/cb_options.hpp"
#include "coinbase/cb_replies.hpp"
#include "net/http_status.hpp"
#include "net/shared_http_client.hpp"
#include "signin/oauth_access.hpp"

namespace dk {
namespace {

Task<Result<json::Value>> send(Context& ctx, HttpRequest request, std::string path) {
  const CoinbaseOptions options = coinbase_options(ctx);
  Result<HttpClient> client = shared_http_client(options.extra_ca_file);
  if (!client) co_return fail(std::move(client).error());
  // The path is appended to the base as given, so it must start with the separator, as
  // "/accounts?limit=250" does.
  request.url = options.base + path;

  Result<std::string> token = co_await oauth_access_token(ctx, std::string(kCoinbaseProvider));
  if (!token) co_return fail(std::move(token).error());
  request.headers.add("Authorization", fmt::format("Bearer {}", *token));

  Result<HttpResponse> reply = co_await client->send(std::move(request));
  if (!reply) co_return fail(std::move(reply).error());
  Result<json::Value> value = json::Value::parse(reply->body);
  // A body that is not JSON fails even on a success status, with the reply's own decode error.
  if (!value) co_return fail(reply->decode_error(value.error()));
  if (reply->is_success()) co_return std::move(*value);
  co_return fail(coinbase_error_text(*value, reply->status));
}

}  // namespace

std::string coinbase_error_text(const json::Value& reply, int status) {
  // The reply's own message is used when there is one; otherwise the text names the status.
  if (std::optional<std::string> message = coinbase_error_message(reply)) return std::move(*message);
  return fmt::format("Coinbase returned {}", status_text(status));
}

Task<Result<json::Value>> coinbase_get(Context& ctx, std::string path) {
  HttpRequest request;
  request.method = "GET";
  return send(ctx, std::move(request), std::move(path));
}

Task<Result<json::Value>> coinbase_post(Context& ctx, std::string path, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.body = std::move(body);
  request.headers.add("Content-Type", "application/json");
  return send(ctx, std::move(request), std::move(path));
}

}  // namespace dk
