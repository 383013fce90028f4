#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "ai/proxy_rule.hpp"
#include "core/log.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::ok;
using ProxyRuleTest = test::AiFixture;

TEST_F(ProxyRuleTest, WhichRequestsAProxyFromTheEnvironmentWouldRead) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* url;
    bool proxied;
  };
  const Case cases[] = {
      {{}, "http://localhost:8767/v1", false},
      {{{"http_proxy", "http://proxy:3128"}}, "http://localhost:8767/v1", true},
      {{{"HTTP_PROXY", "http://proxy:3128"}}, "http://localhost:8767/v1", false},  // curl ignores the upper case
      {{{"ALL_PROXY", "http://proxy:3128"}}, "http://[::1]:8767/v1", true},
      {{{"all_proxy", "socks5://proxy"}}, "http://127.0.0.1/v1", true},
      {{{"http_proxy", ""}}, "http://localhost/v1", false},
      {{{"http_proxy", "p"}}, "https://api.openai.com/v1", false},  // a tunnel: the proxy sees no header
      {{{"http_proxy", "p"}, {"NO_PROXY", "localhost,127.0.0.1"}}, "http://localhost/v1", false},
      {{{"http_proxy", "p"}, {"no_proxy", " example.com  127.0.0.1 "}}, "http://127.0.0.1/v1", false},
      {{{"http_proxy", "p"}, {"NO_PROXY", "*"}}, "http://[::1]/v1", false},
      {{{"http_proxy", "p"}, {"NO_PROXY", "::1"}}, "http://[::1]/v1", false},
      {{{"http_proxy", "p"}, {"NO_PROXY", ".LOCALHOST"}}, "http://localhost/v1", false},
      {{{"http_proxy", "p"}, {"NO_PROXY", "host"}}, "http://localhost/v1", true},
      {{{"http_proxy", "p"}, {"NO_PROXY", "127.0.0.0/8"}}, "http://127.0.0.1/v1", true},  // ranges are not read
      {{{"http_proxy", "p"}, {"NO_PROXY", "0.0.1"}}, "http://127.0.0.1/v1", true},  // no suffixes of addresses
      {{{"http_proxy", "p"}, {"NO_PROXY", "localhost"}}, "not an address", true},
  };
  for (const auto& c : cases) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) env.unset(name);
    for (const auto& [name, value] : c.variables) env.set(name, value);
    EXPECT_EQ(plain_http_goes_through_proxy(ctx, c.url), c.proxied) << c.url << " " << c.variables.size();
  }
}

TEST_F(ProxyRuleTest, KeyWithheldWhenAProxyWouldReadIt) {
  fakes::HttpServer server;
  server.on("GET", "/v1/models", fakes::Reply::json(200, R"({"data":[{"id":"m"}]})"));
  set_key(test::kKey);
  use_llm(fmt::format("http://localhost:{}/v1/chat/completions", server.port()));
  // Only this decision reads the table; the HTTP client below reads the real environment and goes direct.
  env.set("http_proxy", "http://proxy.corp:3128");
  log::Capture capture;
  EXPECT_EQ(call("list_models"), ok(R"(["m"])"));
  EXPECT_EQ(server.requests().back().header("Authorization"), std::nullopt);
  EXPECT_NE(capture.text().find("[ai][WARN] the model key is not sent to http://localhost:"), std::string::npos);
  EXPECT_EQ(capture.text().find(test::kKey), std::string::npos);
  env.set("NO_PROXY", "localhost");
  EXPECT_EQ(call("list_models"), ok(R"(["m"])"));
  EXPECT_EQ(server.requests().back().header("Authorization"), fmt::format("Bearer {}", test::kKey));
}

}  // namespace
}  // namespace dk
