// The key, the secret and the signatures stay out of everything the Kraken commands say: a whole session (connect
// live, read the account, trade, fail in each way, disconnect) leaves none of them in the log or in any answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "support.hpp"
#include "support/dialog_app.hpp"
#include "support/loopback.hpp"

namespace dk {
namespace {

using test::DialogScript;

struct KrakenSecrets : test::KrakenFixture {};

TEST_F(KrakenSecrets, NeverInLogsOrAnswers) {
  log::Capture capture;
  std::vector<test::Answer> answers;
  test::DialogApp app({}, DialogScript::Ok);
  const std::string set_args = fmt::format(R"({{"key":"{}","secret":"{}","demo":false}})", test::kKey, secret_text());
  answers.push_back(call("set_kraken_creds", set_args, &app));
  for (const char* name :
       {"kraken_status", "kraken_connected", "kraken_account", "kraken_positions", "kraken_orders"}) {
    answers.push_back(call(name));
  }
  answers.push_back(call("kraken_place_order",
                         R"({"symbol":"PF_XBTUSD","side":"buy","qty":2,"orderType":"limit","limitPrice":65000.5})",
                         &app));
  answers.push_back(call("kraken_cancel_order", R"({"id":"ord-1"})"));
  live.reply("openpositions", fakes::Reply::json(401, R"({"result":"error","error":"authenticationError"})"));
  answers.push_back(call("kraken_close_position", R"({"symbol":"PF_XBTUSD"})"));
  live.reply("openorders", fakes::Reply::text(500, "<html>oops</html>"));
  answers.push_back(call("kraken_orders"));
  // A secret the signer refuses, and a host that is not there.
  kraken_save_creds(ctx, test::kKey, secret_text() + "=", false);
  answers.push_back(call("kraken_account"));
  kraken_save_creds(ctx, test::kKey, secret_text(), false);
  KrakenOptions gone = options;
  gone.futures_base = "https://127.0.0.1:" + std::to_string(test::closed_port());
  set_kraken_options(ctx, gone);
  answers.push_back(call("kraken_account"));
  answers.push_back(call("kraken_disconnect"));

  ASSERT_GE(live.calls().size(), 5u);
  std::vector<std::string> secrets = {test::kKey, secret_text(), test::kSecretBytes.substr(7)};
  for (const std::string& authent : live.authents_seen()) secrets.push_back(authent);
  std::string said = capture.text();
  for (const test::Answer& a : answers) said += "\n" + a.text;
  for (const std::string& secret : secrets) {
    EXPECT_EQ(said.find(secret), std::string::npos) << "leaked: " << secret << "\n" << said;
  }
  EXPECT_NE(said.find("authenticationError"), std::string::npos);  // the answers were collected
}

}  // namespace
}  // namespace dk
