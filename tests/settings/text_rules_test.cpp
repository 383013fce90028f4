/*
 * Checks is_http_address against a table of texts, each paired with whether it must be accepted.
 * Absolute http and https addresses pass, including upper-case schemes, IPv6 literals, user info
 * and surrounding spaces. Other schemes, relative paths, out-of-range or non-numeric ports, spaces
 * or angle brackets in the host, a bad IPv4 octet, unclosed or non-hex brackets and empty text
 * fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/address_rule.hpp"

namespace dk {
namespace {

TEST(AddressRule, AcceptsAbsoluteHttpAddressesOnly) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"http://localhost:8766", true},
      {"https://forecast.example.com/api/v1?x=1#top", true},
      {"HTTP://Example.COM:9000", true},
      {"http://127.0.0.1:8080/v1/chat/completions", true},
      {"http://[::1]:8767/v1", true},
      {"http://user:pw@host/", true},
      {"http:host.example", true},  // the special-scheme form without slashes
      {"  http://localhost  ", true},
      {"", false},
      {"ftp://files.example.com", false},
      {"not an address", false},
      {"localhost:8766", false},
      {"/v1/chat/completions", false},
      {"http://", false},
      {"https:///", false},
      {"http://host:99999", false},
      {"http://host:80a", false},
      {"http://exa mple.com", false},
      {"http://a<b/", false},
      {"http://1.2.3.256/", false},
      {"http://[::1/", false},
      {"http://[zz]/", false},
      {"javascript:alert(1)", false},
      {"1http://host", false},
  };
  // Streaming c.text into the failure message names the case that broke, since every case runs
  // through this one assertion.
  for (const auto& c : cases) EXPECT_EQ(is_http_address(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace dk
