#include <gtest/gtest.h>

#include <string>

#include "ai/llm_key_rule.hpp"
#include "ai/web_address.hpp"

namespace dk {
namespace {

TEST(KeyRule, WhichAddressesMayReceiveTheKey) {
  struct Case {
    std::string address;
    bool accepts;
  };
  const Case cases[] = {
      {"http://localhost:8767/v1/chat/completions", true},
      {"https://localhost/v1/chat/completions", true},
      {"http://127.0.0.1:11434/v1/chat/completions", true},
      {"http://[::1]:1234/v1/chat/completions", true},
      {"http://[0:0:0:0:0:0:0:1]/v1", true},  // the same address, written long
      {"http://127.1/v1", true},              // both parsers read 127.0.0.1
      {"http://user:pass@localhost/v1", true},
      {"HTTP://LOCALHOST:8767/v1", true},  // capitals
      {"http://127.0.0.2:8767/v1/chat/completions", false},
      {"http://localhost.:8767/v1/chat/completions", false},
      {"http://[::2]/v1", false},
      {"http://[::ffff:127.0.0.1]/v1", false},
      {"http://corp-proxy.internal/v1/chat/completions", false},
      {"https://api.example.com/v1/chat/completions", false},
      {"https://myapi.openai.com/v1/chat/completions", false},  // "my" glued before the host
      {"https://api.openai.com.evil.test/v1", false},
      {"https://api.openai.com@evil.test/", false},
      {"http://localhost\\@evil.test/", false},  // the browser reads localhost, the client evil.test
      {"https://evil.test#@api.openai.com/", false},
      {"https://API.OpenAI.COM/v1/chat/completions", true},
      {"https://Api.Groq.Com/openai/v1/chat/completions", true},
      {"https://api.openai.com./v1", false},
      {"https://api.openai.com:8443/v1", true},
      {"ftp://localhost/v1", false},
      {"localhost:8767/v1/chat/completions", false},
      {"http://", false},
      {"", false},
      {"not a url", false},
      {"http://local host/", false},
      {"http://localhost:99999/", false},
      {"http://[fe80::1%25eth0]/", false},
      {std::string("http://localhost\0@evil.test/", 28), false},
  };
  for (const auto& c : cases) EXPECT_EQ(llm_endpoint_accepts_key(c.address), c.accepts) << c.address;
}

TEST(KeyRule, EveryHostedHostAndItsSubdomainsOnlyOverHttps) {
  for (std::string_view host : kHostedLlmApiHosts) {
    const std::string h(host);
    EXPECT_TRUE(llm_endpoint_accepts_key("https://" + h + "/v1/chat/completions")) << h;
    EXPECT_TRUE(llm_endpoint_accepts_key("https://eu." + h + "/v1/chat/completions")) << h;
    EXPECT_FALSE(llm_endpoint_accepts_key("http://" + h + "/v1/chat/completions")) << h;
    EXPECT_FALSE(llm_endpoint_accepts_key("http://eu." + h + "/v1/chat/completions")) << h;
    EXPECT_FALSE(llm_endpoint_accepts_key("https://my" + h + "/v1/chat/completions")) << h;
  }
}

TEST(KeyRule, SameEndpointComparesSchemeHostAndPort) {
  EXPECT_TRUE(llm_same_endpoint("http://localhost:8767/v1/chat/completions", "http://LOCALHOST:8767/v1/models"));
  EXPECT_TRUE(llm_same_endpoint("https://api.openai.com/v1/chat/completions", "https://api.openai.com:443/v1/models"));
  EXPECT_FALSE(llm_same_endpoint("http://localhost:8767/v1/chat/completions", "http://localhost:8768/v1/models"));
  EXPECT_FALSE(llm_same_endpoint("http://localhost/v1", "https://localhost/v1"));
  EXPECT_FALSE(llm_same_endpoint("http://localhost/v1", "http://127.0.0.1/v1"));
  EXPECT_FALSE(llm_same_endpoint("http://localhost/v1", "not a url"));
}

TEST(WebAddress, HostsInTheirSerialisedForm) {
  struct Case {
    std::string address;
    std::string host;  // empty: does not read
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://LocalHost/", "localhost", 80},
      {"https://x.test", "x.test", 443},
      {"http://0x7f.1:81/", "127.0.0.1", 81},
      {"http://2130706433/", "127.0.0.1", 80},
      {"http://017700000001/", "127.0.0.1", 80},
      {"http://1.2.3.4./", "1.2.3.4", 80},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]", 80},
      {"http://[::127.0.0.1]/", "[::7f00:1]", 80},
      {"http://[1:0::]/", "[1::]", 80},
      {"http:\\\\host\\path", "host", 80},
      {"  http://host:/x  ", "host", 80},
      {"http://%6Cocalhost/", "localhost", 80},
      {"http://a@b@host/", "host", 80},
      {"http://1.2.3.256/", "", 0},
      {"http://1.2.3.4.5/", "", 0},
      {"http://[1:2]/", "", 0},
      {"http://host:8x/", "", 0},
      {"http://caf\xc3\xa9.test/", "", 0},
      {"mailto:x@y", "", 0},
  };
  for (const auto& c : cases) {
    const auto read = read_web_address(c.address);
    if (c.host.empty()) {
      EXPECT_FALSE(read.has_value()) << c.address << " read as " << read->host;
    } else {
      ASSERT_TRUE(read.has_value()) << c.address;
      EXPECT_EQ(read->host, c.host) << c.address;
      EXPECT_EQ(read->port, c.port) << c.address;
    }
  }
}

}  // namespace
}  // namespace dk
