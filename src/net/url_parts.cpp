/*
 * Parses an address with curl's URL API and reads back the scheme (lower-cased), the host and a
 * numeric port. The handle owns the CURLU object, and each part is copied out before curl's string
 * is freed.
 */
#include "net/url_parts.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace dk {
namespace {

struct UrlHandle {
  CURLU* url = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(url); }

  std::optional<std::string> part(CURLUPart which, unsigned flags) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

}  // namespace

std::optional<HttpUrlParts> http_client_url_parts(std::string_view url) {
  // An embedded NUL would cut the text short at c_str(), so curl would judge a different address
  // than the caller holds.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  UrlHandle handle;
  // The same call, with the same flags, as the client's own check before a request.
  if (handle.url == nullptr || curl_url_set(handle.url, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = handle.part(CURLUPART_SCHEME, 0);
  auto host = handle.part(CURLUPART_HOST, 0);
  auto port = handle.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  HttpUrlParts parts;
  std::transform(scheme->begin(), scheme->end(), std::back_inserter(parts.scheme),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  parts.host = std::move(*host);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
  // The port must parse whole as digits and fit 0 to 65535, so "8443" gives 8443; anything else
  // refuses the address.
  if (error != std::errc() || end != port->data() + port->size() || value > 65535) return std::nullopt;
  parts.port = static_cast<std::uint16_t>(value);
  return parts;
}

}  // namespace dk
