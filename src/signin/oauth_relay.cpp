/*
 * Talks to the sign-in relay over HTTP, first the primary base and then the fallback. authorize
 * only checks that a base answers with a redirect and returns the address it asked for.
 * token_request posts one JSON body and decodes the reply into a TokenResponse. Both build a fresh
 * client per call from the relay's timeout and extra CA file.
 */
#include "signin/oauth_relay.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "records/codec.hpp"
#include "signin/oauth_providers.hpp"

namespace dk {
namespace {

// No redirects are followed, because the redirect status itself is the answer authorize looks for.
Result<HttpClient> relay_client(std::chrono::milliseconds timeout, const std::string& extra_ca_file) {
  HttpClientOptions options;
  options.user_agent = std::nullopt;
  options.timeout = timeout;
  options.max_redirects = 0;
  options.extra_ca_file = extra_ca_file;
  return HttpClient::build(std::move(options));
}

// The member "error" of a JSON body, when the body reads as JSON and that member is a string.
std::optional<std::string> error_member(std::string_view body) {
  // A body that isn't JSON, has no "error" or holds a non-string there gives nothing, so the
  // caller falls back to its own text.
  auto value = json::Value::parse(body);
  if (!value) return std::nullopt;
  const json::Value* error = value->find("error");
  if (error == nullptr || error->kind() != json::Kind::String) return std::nullopt;
  return error->as_string();
}

}  // namespace

OAuthRelay::OAuthRelay() : primary_(kRelayPrimaryBase), fallback_(kRelayFallbackBase) {}

OAuthRelay::OAuthRelay(std::string primary, std::string fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

Task<Result<std::string>> OAuthRelay::authorize(std::string provider, std::string env, std::string state,
                                                std::string challenge) const {
  auto client = relay_client(authorize_timeout, extra_ca_file);
  if (!client) co_return fail(std::move(client).error());
  std::string remembered;
  // The two bases are tried in order; a return inside the loop ends the call without trying the
  // fallback.
  for (const std::string& base : std::array<std::string, 2>{primary_, fallback_}) {
    std::string address =
        fmt::format("{}/{}/authorize?state={}&code_challenge={}&env={}", base, provider, state, challenge, env);
    HttpRequest request = HttpRequest::get(address);
    request.max_redirects = 0;
    auto reply = co_await client->send(std::move(request));
    // An unreachable base is remembered and the next one tried.
    if (!reply) {
      remembered = fmt::format("can't reach the sign-in service ({})", reply.error());
      continue;
    }
    const int status = reply->status;
    // The address requested is returned, not the reply's Location, so the browser repeats the same
    // request.
    if (status >= 301 && status <= 308) co_return address;
    // A 400 is final: the relay's "error" text, or "bad request" when there is none.
    if (status == 400) {
      auto error = error_member(reply->body);
      co_return fail(error ? std::move(*error) : std::string("bad request"));
    }
    // A 503 also ends the call at once, naming the provider and environment word.
    if (status == 503) {
      co_return fail(fmt::format("{} ({}) sign-in isn't configured on the server yet -- that environment's OAuth app "
                                 "registration (client id + secret) is still pending.",
                                 provider, env));
    }
    // Any other status, such as 500, is remembered and the fallback is tried.
    remembered = fmt::format("sign-in service returned {}", status);
  }
  // Only the last base's problem is reported, e.g. "sign-in service returned 502; try again
  // shortly".
  co_return fail(fmt::format("{}; try again shortly", remembered));
}

Task<Result<TokenResponse>> OAuthRelay::token_request(std::string path, json::Value body) const {
  auto client = relay_client(token_timeout, extra_ca_file);
  if (!client) co_return fail(std::move(client).error());
  // Serialized once and sent unchanged to each base.
  const std::string body_text = body.dump();
  std::string remembered;
  for (const std::string& base : std::array<std::string, 2>{primary_, fallback_}) {
    HttpRequest request = HttpRequest::post(base + path, body_text, "application/json");
    request.max_redirects = 0;
    auto reply = co_await client->send(std::move(request));
    if (!reply) {
      remembered = reply.error();
      continue;
    }
    // A 2xx whose body doesn't decode as a TokenResponse fails with the reply's decode error and
    // is not retried.
    if (reply->is_success()) {
      auto tokens = json::read_json<TokenResponse>(reply->body);
      if (!tokens) co_return fail(reply->decode_error(tokens.error()));
      co_return std::move(*tokens);
    }
    // A non-2xx reply is final: its non-empty "error" text if it has one, else the status text.
    auto error = error_member(reply->body);
    if (error && !error->empty()) co_return fail(std::move(*error));
    co_return fail(fmt::format("sign-in service returned {}", status_text(reply->status)));
  }
  // Reached only when neither base replied; carries the fallback's transport error.
  co_return fail(fmt::format("can't reach the sign-in service ({})", remembered));
}

}  // namespace dk
