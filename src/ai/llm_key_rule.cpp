/*
 * Decides whether the model key may be sent to an address. Each address is parsed by
 * read_web_address and by the HTTP client's parser, and is used only when scheme, port and
 * lower-cased host agree. A loopback host then always qualifies; any other host only over https,
 * on a listed provider host or a subdomain of one.
 */
#include "ai/llm_key_rule.hpp"

#include <optional>
#include <string>

#include "ai/web_address.hpp"
#include "net/url_parts.hpp"

namespace dk {
namespace {

// The address as both parsers read it, when they agree.
std::optional<WebAddress> agreed_reading(std::string_view address) {
  auto ours = read_web_address(address);
  auto client = http_client_url_parts(address);
  if (!ours || !client) return std::nullopt;
  std::string client_host;
  // The client's host is lower-cased in ASCII before it is compared with the host from
  // read_web_address.
  for (char c : client->host) client_host.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (client->scheme != ours->scheme || client->port != ours->port || client_host != ours->host) return std::nullopt;
  return ours;
}

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

bool is_hosted_api_host(std::string_view host) {
  for (std::string_view entry : kHostedLlmApiHosts) {
    if (host == entry) return true;
    // A suffix counts only after a dot: eu.api.openai.com matches, while xapi.openai.com does not.
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

bool llm_endpoint_accepts_key(std::string_view address) {
  const auto reading = agreed_reading(address);
  if (!reading) return false;
  // Loopback hosts pass on any scheme the two parsers agree on.
  if (is_loopback_host(reading->host)) return true;
  return reading->scheme == "https" && is_hosted_api_host(reading->host);
}

bool llm_same_endpoint(std::string_view configured, std::string_view to) {
  const auto a = agreed_reading(configured);
  const auto b = agreed_reading(to);
  // Both addresses must pass the agreement check; a disagreement in either one makes them
  // different endpoints.
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

}  // namespace dk
