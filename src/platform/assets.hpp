#pragma once
// Page assets compiled into the program, looked up by their path under the asset root ("index.html",
// "js/app.js"), with their MIME type by extension and the content-security policy they are served with.
#include <cstddef>
#include <string>
#include <string_view>

namespace dk::platform {

struct Asset {
  std::string_view path;
  std::string_view data;
};

struct AssetBundle {
  const Asset* assets = nullptr;
  std::size_t count = 0;
  const Asset* find(std::string_view path) const;
};

// By extension, case-insensitive; "application/octet-stream" when unknown.
std::string_view mime_type(std::string_view path);

// The policy every page is served with: the fixed sources plus the SHA-256 source of each inline script of
// "index.html" (its start-up script).
std::string content_security_policy(const AssetBundle& bundle);

// The "'sha256-...'" sources of the inline <script> elements (those without src) of an HTML text.
std::string inline_script_hashes(std::string_view html);

}  // namespace dk::platform
