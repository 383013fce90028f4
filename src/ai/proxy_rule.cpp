#include "ai/proxy_rule.hpp"

#include <optional>
#include <string>

#include "ai/web_address.hpp"

namespace dk {
namespace {

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

std::optional<std::string> non_empty(Context& ctx, const char* name) {
  auto value = ctx.env_text(name);
  if (value && value->empty()) value.reset();
  return value;
}

// curl's exception list: entries split by commas and blanks; "*" alone exempts every host; an entry exempts the
// host itself and, for a name, its subdomains (a leading dot is the same). Address ranges are not read here: such
// a list counts as not naming the host, the safe side.
bool exempted(std::string_view list, std::string host) {
  // An address is exempted only by itself (curl matches addresses by value, never as a suffix).
  const bool is_address = host.front() == '[' || host.find_first_not_of("0123456789.") == std::string::npos;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of(", \t", at);
    std::string entry = lower(list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? list.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (!is_address && host.size() > entry.size() && host.ends_with(entry) &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool plain_http_goes_through_proxy(Context& ctx, std::string_view url) {
  const auto address = read_web_address(url);
  if (address && address->scheme == "https") return false;
  const bool proxy = non_empty(ctx, "http_proxy") || non_empty(ctx, "ALL_PROXY") || non_empty(ctx, "all_proxy");
  if (!proxy) return false;
  if (!address) return true;
  auto exceptions = non_empty(ctx, "NO_PROXY");
  if (!exceptions) exceptions = non_empty(ctx, "no_proxy");
  return !(exceptions && exempted(*exceptions, address->host));
}

}  // namespace dk
