/*
 * Every REST call goes through send. It reads the options, takes the shared HTTP client, picks the
 * environment base and fetches the bearer token, and only then builds the request; any failure
 * along the way returns before anything is sent. The three verbs differ only in how they read the
 * reply. GET requires JSON, while POST and DELETE parse leniently, so an empty or non-JSON body
 * yields null or the status text instead of a decode failure.
 */
#include "tastytrade/rest_client.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "net/http_status.hpp"
#include "net/shared_http_client.hpp"
#include "signin/oauth_access.hpp"
#include "signin/oauth_providers.hpp"
#include "tastytrade/options.hpp"

namespace dk {
namespace {

// Client, base, token and request, in that order; the reply is left to the method's own reading.
Task<Result<HttpResponse>> send(Context& ctx, std::string method, std::string path, std::string body) {
  const TastyOptions options = tasty_options(ctx);
  Result<HttpClient> client = shared_http_client(options.extra_ca_file);
  if (!client) co_return fail(std::move(client).error());
  // The environment is read again on each call, so a sandbox switch applies from the next request
  // onward.
  const std::string url = (tasty_sandbox(ctx) ? options.certification_base : options.production_base) + path;

  // A failure from oauth_access_token is returned unchanged and no request is made.
  Result<std::string> token = co_await oauth_access_token(ctx, std::string(kTastyProvider));
  if (!token) co_return fail(std::move(token).error());

  HttpRequest request;
  request.method = std::move(method);
  request.url = url;
  request.headers.add("Authorization", fmt::format("Bearer {}", *token));
  // Only POST carries a body and a Content-Type; the body argument is discarded for GET and
  // DELETE.
  if (request.method == "POST") {
    request.body = std::move(body);
    request.headers.add("Content-Type", "application/json");
  }
  co_return co_await client->send(std::move(request));
}

// Not JSON (or empty) counts as null.
json::Value lenient_body(const std::string& body) {
  Result<json::Value> parsed = json::Value::parse(body);
  return parsed ? std::move(*parsed) : json::Value();
}

}  // namespace

bool tasty_sandbox(Context& ctx) { return oauth_env(ctx, kTastyProvider) == "sandbox"; }

std::string tasty_base(Context& ctx) {
  const TastyOptions options = tasty_options(ctx);
  return tasty_sandbox(ctx) ? options.certification_base : options.production_base;
}

// Only a string at error.message is used; a non-string message or a body without "error" falls
// back to the status text.
std::string tasty_error_text(const json::Value& body, int status) {
  if (const json::Value* error = body.find("error")) {
    if (const json::Value* message = error->find("message"); message && message->kind() == json::Kind::String) {
      return message->as_string();
    }
  }
  return fmt::format("tastytrade returned {}", status_text(status));
}

Task<Result<json::Value>> tasty_get(Context& ctx, std::string path) {
  Result<HttpResponse> reply = co_await send(ctx, "GET", path, {});
  if (!reply) co_return fail(std::move(reply).error());
  Result<json::Value> value = json::Value::parse(reply->body);
  // A body that is not JSON fails even with a 2xx status, using the reply's decode error rather
  // than any broker text.
  if (!value) co_return fail(reply->decode_error(value.error()));
  if (reply->is_success()) co_return std::move(*value);
  std::string text = tasty_error_text(*value, reply->status);
  // Only GET logs refused replies; POST and DELETE return the error text without a warning.
  log::warn(kTastyLog, "GET {} -> {}: {}", path, status_text(reply->status), text);
  co_return fail(std::move(text));
}

Task<Result<json::Value>> tasty_post(Context& ctx, std::string path, json::Value body) {
  Result<HttpResponse> reply = co_await send(ctx, "POST", std::move(path), body.dump());
  if (!reply) co_return fail(std::move(reply).error());
  json::Value value = lenient_body(reply->body);
  if (reply->is_success()) co_return value;
  co_return fail(tasty_error_text(value, reply->status));
}

Task<Result<void>> tasty_delete(Context& ctx, std::string path) {
  Result<HttpResponse> reply = co_await send(ctx, "DELETE", std::move(path), {});
  if (!reply) co_return fail(std::move(reply).error());
  if (reply->is_success()) co_return Result<void>{};
  // The body is parsed only on failure, to extract the broker's message.
  co_return fail(tasty_error_text(lenient_body(reply->body), reply->status));
}

}  // namespace dk
