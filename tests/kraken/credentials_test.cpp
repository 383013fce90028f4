// The Kraken key pair through the commands: what kraken_status shows for each stored entry and each store failure,
// what is logged, when the store is read again, and the live-account confirmation of set_kraken_creds.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support.hpp"
#include "support/dialog_app.hpp"

namespace dk {
namespace {

using test::Answer;
using test::DialogScript;
using test::error;
using test::ok;
using Op = MemoryCredentialStore::Op;

// "LEVEL message" of each "kraken" line.
std::vector<std::string> kraken_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  std::istringstream in(capture.text());
  for (std::string line; std::getline(in, line);) {
    // Lines without the "[kraken][" marker come from other components and are skipped.
    const std::size_t at = line.find("[kraken][");
    if (at == std::string::npos) continue;
    const std::size_t close = line.find(']', at + 9);
    // The level starts 9 characters past the marker, which is the length of "[kraken]["; close + 2
    // steps over the closing bracket and the character after it. So "... [kraken][WARN] load: x"
    // becomes "WARN load: x".
    out.push_back(line.substr(at + 9, close - at - 9) + " " + line.substr(close + 2));
  }
  return out;
}

// Adds no members: the store, call, entry and stored_pair helpers used here come from
// test::KrakenFixture.
struct KrakenCreds : test::KrakenFixture {};

// Each case builds its own context and memory store, because a context keeps a good first read and
// would otherwise carry it over from the case before.
TEST_F(KrakenCreds, StatusForEachStoredEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    const char* status;
    std::vector<std::string> log;
  };
  const std::string pair = R"({"creds":{"key":"k","secret":"c2VjcmV0"},"demo":true})";
  // Together the cases give the load rules. No entry is a read failure and warns. A null creds
  // reads fine and keeps demo but is not connected. A missing demo flag means live. Text that is
  // not JSON, or the older api_key/api_secret shape whose creds has no secret, warns as unparsable
  // and falls back to disconnected and live.
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, R"({"connected":false,"demo":false})", {"WARN load: keychain read failed: no entry"}},
      {"pair, demo", pair, R"({"connected":true,"demo":true})", {"INFO load: read keychain (connected=true)"}},
      {"creds null, demo true",
       R"({"creds":null,"demo":true})",
       R"({"connected":false,"demo":true})",
       {"INFO load: read keychain (connected=false)"}},
      {"demo missing: a live pair",
       R"({"creds":{"key":"k","secret":"s"}})",
       R"({"connected":true,"demo":false})",
       {"INFO load: read keychain (connected=true)"}},
      {"older shape",
       R"({"api_key":"k","api_secret":"s","demo":true,"creds":{"key":"k"}})",
       R"({"connected":false,"demo":false})",
       {"WARN load: stored credential did not parse (older format?); reconnect to fix"}},
      {"not JSON",
       "kraken-key:secret",
       R"({"connected":false,"demo":false})",
       {"WARN load: stored credential did not parse (older format?); reconnect to fix"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestEnv env;
    Context fresh{env.lookup()};
    auto memory = std::make_shared<MemoryCredentialStore>();
    set_credential_store(fresh, memory);
    if (c.entry) {
      // Writing the entry straight into the store counts as one change, which is the 1 the
      // changes() check below expects when a case has an entry.
      ASSERT_TRUE(memory->write(kKrakenCredService, kKrakenCredUser, *c.entry));
    }
    CommandRouter r;
    register_kraken_commands(r, fresh);
    // The capture starts after setup, so it holds only what the two commands log.
    log::Capture capture;
    EXPECT_EQ(test::call(r, "kraken_status"), ok(c.status));
    // connected comes before demo in the status object, so "true," appears only when connected is
    // true. For example, {"connected":false,"demo":true} holds "true}" and gives "false".
    EXPECT_EQ(test::call(r, "kraken_connected"),
              ok(std::string(c.status).find("true,") != std::string::npos ? "true" : "false"));
    // A first read that failed is tried again (and warned again) at every call; a good one is never repeated.
    std::vector<std::string> expected = c.log;
    // After a failed first read, kraken_connected reads the store again, so a WARN case expects
    // its line twice.
    if (c.log.front().starts_with("WARN")) expected.push_back(c.log.front());
    EXPECT_EQ(kraken_lines(capture), expected);
    EXPECT_EQ(memory->changes(), c.entry ? 1u : 0u);  // nothing is rewritten
  }
}

TEST_F(KrakenCreds, AFailedReadIsRetriedUntilOneSucceeds) {
  stored_pair(true);
  // Arms two read failures: the first kraken_status and the kraken_account call use one each, and
  // the second kraken_status reads the pair.
  store->fail_next(Op::Read, "secret service is locked", 2);
  log::Capture capture;
  EXPECT_EQ(call("kraken_status"), ok(R"({"connected":false,"demo":false})"));
  // The account command reports no connection from the failed read and signs nothing, as the
  // signed_requests check at the end confirms.
  EXPECT_EQ(call("kraken_account"), error("No Kraken account connected."));
  EXPECT_EQ(call("kraken_status"), ok(R"({"connected":true,"demo":true})"));
  // Five fresh failures would make the status disconnected if the store were read again, so "true"
  // shows the pair loaded above is kept.
  store->fail_next(Op::Read, "should not be read again", 5);
  EXPECT_EQ(call("kraken_connected"), ok("true"));
  EXPECT_EQ(kraken_lines(capture),
            (std::vector<std::string>{"WARN load: keychain read failed: secret service is locked",
                                      "WARN load: keychain read failed: secret service is locked",
                                      "INFO load: read keychain (connected=true)"}));
  EXPECT_EQ(signed_requests(), 0u);
}

TEST_F(KrakenCreds, AFailedWriteStillConnectsForThisRun) {
  // Only the keychain write fails; the pair is still taken into this context, while entry() shows
  // that nothing reached the store.
  store->fail_next(Op::Write, "keyring refused the item");
  log::Capture capture;
  test::DialogApp app;
  // This is a demo pair, so no dialog is shown, and set_kraken_creds still answers null although
  // the write failed.
  EXPECT_EQ(call("set_kraken_creds", R"({"key":" k ","secret":"c2VjcmV0\n","demo":true})", &app), ok("null"));
  EXPECT_EQ(call("kraken_status"), ok(R"({"connected":true,"demo":true})"));
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(kraken_lines(capture), (std::vector<std::string>{"WARN keychain write failed: keyring refused the item"}));
  EXPECT_TRUE(app.dialogs().empty());
}

TEST_F(KrakenCreds, DisconnectForgetsEvenWhenTheDeleteFails) {
  stored_pair(false);
  EXPECT_EQ(call("kraken_status"), ok(R"({"connected":true,"demo":false})"));
  // The delete fails, yet the disconnect answers null and drops the pair from memory.
  store->fail_next(Op::Remove, "keyring refused the delete");
  store->fail_next(Op::Read, "must not be read");
  log::Capture capture;
  EXPECT_EQ(call("kraken_disconnect"), ok("null"));
  EXPECT_EQ(call("kraken_status"), ok(R"({"connected":false,"demo":false})"));
  // The status did not touch the store: the armed read failure is still there.
  EXPECT_FALSE(store->read(kKrakenCredService, kKrakenCredUser));
  EXPECT_TRUE(entry().has_value());  // comes back at the next start
  EXPECT_EQ(kraken_lines(capture), (std::vector<std::string>{"INFO clear: forgetting stored creds"}));
  // The remove failure was armed once, so this second disconnect deletes the stored entry.
  EXPECT_EQ(call("kraken_disconnect"), ok("null"));
  EXPECT_FALSE(entry().has_value());
}

// Demo keys are saved as received: padding blanks and a secret that is not base64 are neither
// trimmed nor checked at save time.
TEST_F(KrakenCreds, DemoKeysAreStoredAsReceivedWithoutADialog) {
  test::DialogApp app;
  EXPECT_EQ(call("set_kraken_creds", R"({"key":"  key with blanks ","secret":" not base64 ","demo":true})", &app),
            ok("null"));
  EXPECT_TRUE(app.dialogs().empty());
  EXPECT_EQ(entry(), R"({"creds":{"key":"  key with blanks ","secret":" not base64 "},"demo":true})");
  // Saving again replaces the pair; the last demo flag wins (live, confirmed).
  test::DialogApp confirming({DialogScript::Ok});
  EXPECT_EQ(call("set_kraken_creds", R"({"key":"k2","secret":"s2","demo":false})", &confirming), ok("null"));
  EXPECT_EQ(entry(), R"({"creds":{"key":"k2","secret":"s2"},"demo":false})");
  EXPECT_EQ(call("kraken_status"), ok(R"({"connected":true,"demo":false})"));
}

TEST_F(KrakenCreds, LiveKeysAreStoredOnlyAfterOk) {
  struct Case {
    DialogScript answer;
    bool stored;
  };
  // Every answer but Ok leaves the earlier demo pair in place, including NoWindow, where no dialog
  // can be shown.
  for (const Case c : {Case{DialogScript::Ok, true}, Case{DialogScript::Cancel, false},
                       Case{DialogScript::Closed, false}, Case{DialogScript::NoWindow, false}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    test::TestEnv env;
    Context fresh{env.lookup()};
    auto memory = std::make_shared<MemoryCredentialStore>();
    set_credential_store(fresh, memory);
    // This demo pair has an empty secret and is still reported as connected. Writing it is change
    // 1, so a confirmed save makes 2.
    ASSERT_TRUE(
        memory->write(kKrakenCredService, kKrakenCredUser, R"({"creds":{"key":"old","secret":""},"demo":true})"));
    CommandRouter r;
    register_kraken_commands(r, fresh);
    EXPECT_EQ(test::call(r, "kraken_status"), ok(R"({"connected":true,"demo":true})"));
    test::DialogApp app({c.answer});
    EXPECT_EQ(test::call_and_wait(r, "set_kraken_creds", R"({"key":"new","secret":"c2VjcmV0","demo":false})", &app),
              ok("null"));
    ASSERT_EQ(app.dialogs().size(), 1u);
    EXPECT_EQ(app.dialogs()[0].title, "Confirm live account");
    EXPECT_EQ(app.dialogs()[0].message,
              "Connect a LIVE Kraken Futures account? Orders placed on it use real money and leverage.");
    EXPECT_EQ(app.dialogs()[0].kind, DialogKind::Warning);
    EXPECT_EQ(app.dialogs()[0].buttons, DialogButtons::OkCancel);
    EXPECT_EQ(test::call(r, "kraken_status"),
              ok(c.stored ? R"({"connected":true,"demo":false})" : R"({"connected":true,"demo":true})"));
    EXPECT_EQ(memory->changes(), c.stored ? 2u : 1u);
  }
}

// A missing demo flag is refused with text that names it, and a key that is not a string is
// refused too; neither refusal writes anything.
TEST_F(KrakenCreds, ArgumentsAreChecked) {
  test::DialogApp app;
  const Answer missing = call("set_kraken_creds", R"({"key":"k","secret":"s"})", &app);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("demo"), std::string::npos);
  EXPECT_FALSE(call("set_kraken_creds", R"({"key":1,"secret":"s","demo":true})", &app).ok);
  EXPECT_FALSE(entry().has_value());
}

}  // namespace
}  // namespace dk
