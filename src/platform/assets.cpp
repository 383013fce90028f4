/*
 * Serves the page assets built into the program. A bundle is a plain array searched by exact path,
 * and a MIME type is chosen from the file extension. The content-security policy is built from
 * fixed host lists plus SHA-256 sources for the inline scripts of index.html. Hashing the actual
 * script text lets those scripts run even though script-src grants no 'unsafe-inline'.
 */
#include "platform/assets.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "core/text.hpp"
#include "platform/minisign.hpp"

namespace dk::platform {
namespace {

std::string lower(std::string_view s) { return ascii_lowercase(s); }

// The hosts by role; every one over https.
constexpr std::string_view kNewsWidget = "https://*.tradingview.com https://*.tradingview-widget.com";
// Each constant holds one or more space-separated sources and is spliced into the directives
// unchanged.
constexpr std::string_view kMapTiles = "https://basemaps.cartocdn.com https://*.basemaps.cartocdn.com";
constexpr std::string_view kRadarApi = "https://api.rainviewer.com https://*.rainviewer.com";
constexpr std::string_view kWeatherService = "https://api.weather.gov";
constexpr std::string_view kNaturalEvents = "https://eonet.gsfc.nasa.gov";
constexpr std::string_view kPaperTrading = "https://paper-api.alpaca.markets https://demo-futures.kraken.com";
constexpr std::string_view kIpcOrigin = "dravenkol://localhost";

}  // namespace

const Asset* AssetBundle::find(std::string_view path) const {
  // This is a linear, case-sensitive search on the exact path. If a path repeats, the first entry
  // wins, and nullptr means the path is absent.
  for (std::size_t i = 0; i < count; ++i) {
    if (assets[i].path == path) return &assets[i];
  }
  return nullptr;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},         {"webmanifest", "application/manifest+json"},
      {"xml", "application/xml"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The extension counts only when the last dot lies after the last slash. So "js.v2/app" has none
  // and falls back to octet-stream, while "a/b.JS" gives "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // A trailing dot yields an empty extension, which matches no entry.
  const std::string ext = lower(path.substr(dot + 1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string inline_script_hashes(std::string_view html) {
  std::string out;
  const std::string lowered = lower(html);
  std::size_t pos = 0;
  // The search runs over a lowercased copy so that "<SCRIPT" is found too. The body that gets
  // hashed is cut from the original html at the same offsets.
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    const auto tag_end = lowered.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(lowered).substr(pos, tag_end - pos);
    const auto close = lowered.find("</script", tag_end);
    if (close == std::string::npos) break;
    // A tag containing " src" is taken as external and is not hashed. Otherwise every byte between
    // '>' and "</script" is hashed, whitespace included.
    if (tag.find(" src") == std::string_view::npos) {
      const std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
      if (!out.empty()) out += ' ';
      out += "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
    }
    // Resuming at the closing tag skips the script body, so a "<script" inside that body is not
    // taken as a new tag.
    pos = close;
  }
  return out;
}

std::string content_security_policy(const AssetBundle& bundle) {
  std::string hashes;
  // Without index.html the hash list stays empty, and the directive lambda leaves it out.
  if (const Asset* index = bundle.find("index.html")) hashes = inline_script_hashes(index->data);
  std::string csp;
  auto directive = [&csp](std::string_view name, std::initializer_list<std::string_view> sources) {
    if (!csp.empty()) csp += "; ";
    csp += name;
    for (std::string_view s : sources) {
      // Empty sources are skipped so the policy never gets a doubled space.
      if (s.empty()) continue;
      csp += ' ';
      csp += s;
    }
  };
  directive("default-src", {"'self'"});
  directive("script-src", {"'self'", "'unsafe-eval'", "'wasm-unsafe-eval'", hashes, kNewsWidget});
  directive("style-src", {"'self'", "'unsafe-inline'"});
  directive("img-src", {"'self'", "data:", "blob:", kMapTiles, kRadarApi, kNewsWidget});
  directive("font-src", {"'self'", "data:"});
  directive("connect-src", {"'self'", "ipc:", kIpcOrigin, kWeatherService, kNaturalEvents, kRadarApi, kMapTiles,
                            kPaperTrading, kNewsWidget});
  directive("worker-src", {"'self'", "blob:"});
  directive("frame-src", {"'self'", kNewsWidget});
  directive("object-src", {"'none'"});
  directive("base-uri", {"'self'"});
  return csp;
}

}  // namespace dk::platform
