/*
 * Strips the query and fragment, then any user information before the authority's last '@'.
 */
#include "net/url_text.hpp"

#include <algorithm>

namespace dk {

std::string url_for_display(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority_begin = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find('/', authority_begin), url.size());
  const std::string_view authority = url.substr(authority_begin, authority_end - authority_begin);
  // Taking the last '@' drops a password that itself holds '@': the authority "u:p@x@host" keeps
  // only "host".
  const std::size_t at = authority.rfind('@');
  std::string out(url.substr(0, authority_begin));
  out += at == std::string_view::npos ? authority : authority.substr(at + 1);
  out += url.substr(authority_end);
  return out;
}

}  // namespace dk
