// The stored key pairs and the trading mode: the first read and its cache, storing a pair (a live one only after
// the user confirms), switching the mode, forgetting everything, and the credential store failing underneath.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using AlpacaCreds = test::AlpacaFixture;
using test::DialogScript;

// The status an empty record reports: neither pair is stored, and paper_mode is false, so with
// nothing stored the mode reads as live.
constexpr const char* kAllFalse = R"({"paper_connected":false,"live_connected":false,"paper_mode":false})";

// The first call finds no entry and logs one INFO line; later calls are answered from the cached
// empty record.
TEST_F(AlpacaCreds, NoEntryReadsAsTheEmptyRecordOnceAndIsNotReadAgain) {
  EXPECT_EQ(call("alpaca_status"), ok(kAllFalse));
  // Read failures are armed here, but the next two calls still answer without a warning, which
  // shows that no read reached the store after the first.
  store->fail_next(MemoryCredentialStore::Op::Read, "keyring locked", 5);
  EXPECT_EQ(call("alpaca_connected"), ok("false"));
  EXPECT_EQ(call("alpaca_status"), ok(kAllFalse));
  EXPECT_EQ(test::alpaca_lines(capture),
            std::vector<std::string>{"INFO load: no stored keys — broker idle until connected"});
}

// alpaca_connected is true as soon as either pair is stored, but broker calls use only the pair of
// the current mode, and that pair is missing here. sent() of zero shows they fail before any HTTP
// request.
TEST_F(AlpacaCreds, OnlyALivePairInPaperModeIsConnectedButEveryCallFailsUntilTheModeChanges) {
  // store_text takes the paper pair text, the live pair text and the paper-mode flag, as the
  // status lines below confirm.
  put_store(test::store_text("null", test::kLivePair, true));
  EXPECT_EQ(call("alpaca_connected"), ok("true"));
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":false,"live_connected":true,"paper_mode":true})"));
  EXPECT_EQ(test::alpaca_lines(capture), std::vector<std::string>{"INFO load: read keychain (paper=false live=true)"});
  for (const char* name : {"alpaca_account", "alpaca_positions", "alpaca_orders"}) {
    EXPECT_EQ(call(name), error("No Alpaca account connected.")) << name;
  }
  EXPECT_EQ(call("alpaca_quote", R"({"symbol":"AAPL"})"), error("No Alpaca account connected."));
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"abc"})"), error("No Alpaca account connected."));
  EXPECT_EQ(call("alpaca_close_position", R"({"symbol":"AAPL"})"), error("No Alpaca account connected."));
  EXPECT_EQ(sent(), 0u);

  // Once the mode is switched to live, the same live pair now answers the account call; the route
  // is registered only after the failures above.
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":false})"), ok("null"));
  live.route("GET", "/v2/account", fakes::Reply::json(200, R"({"status":"ACTIVE","currency":"USD"})"));
  EXPECT_TRUE(call("alpaca_account").ok);
}

// The entry holds only a "paper" member, so it does not parse. Unlike the empty record, a parse
// failure is not cached: each call reads again and warns again, and the change count shows a read
// never writes the entry back.
TEST_F(AlpacaCreds, AnEntryOfAnOlderShapeIsWarnedAboutAtEveryCallAndNeverRewritten) {
  put_store(R"({"paper":)" + test::kPaperPair + "}");
  const std::size_t changes = store->changes();
  EXPECT_EQ(call("alpaca_connected"), ok("false"));
  EXPECT_EQ(call("alpaca_status"), ok(kAllFalse));
  const std::string warning = "WARN load: stored credential did not parse (older format?); reconnect to fix";
  EXPECT_EQ(test::alpaca_lines(capture), (std::vector<std::string>{warning, warning}));
  EXPECT_EQ(store->changes(), changes);
}

// A failed read answers as the empty record for that call only. It is not cached, so the second
// call reads the store again and sees both pairs.
TEST_F(AlpacaCreds, AFailedReadIsWarnedAndRetriedAtTheNextCall) {
  both_pairs(true);
  store->fail_next(MemoryCredentialStore::Op::Read, "the keyring is locked");
  EXPECT_EQ(call("alpaca_status"), ok(kAllFalse));
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":true,"paper_mode":true})"));
  EXPECT_EQ(test::alpaca_lines(capture),
            (std::vector<std::string>{"WARN load: keychain read failed: the keyring is locked",
                                      "INFO load: read keychain (paper=true live=true)"}));
}

// The key and secret are stored byte for byte, with their spaces and tab kept. Storing a paper
// pair needs no confirmation, keeps the live pair and turns paper mode on.
TEST_F(AlpacaCreds, APaperPairIsStoredAsPastedWithoutADialogAndSwitchesToPaper) {
  put_store(test::store_text("null", test::kLivePair, false));
  EXPECT_EQ(call("set_alpaca_creds", R"({"key":" PK2 ","secret":"s2\t","paper":true})"), ok("null"));
  EXPECT_TRUE(app.dialogs().empty());
  EXPECT_EQ(stored(), test::store_text(R"({"key":" PK2 ","secret":"s2\t"})", test::kLivePair, true));
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":true,"paper_mode":true})"));
}

// Each case uses a fresh AlpacaWorld, so a pair stored in one case cannot leak into the next.
TEST_F(AlpacaCreds, ALivePairIsStoredOnlyWhenTheUserChoosesOk) {
  const struct {
    DialogScript answer;
    bool stored;
  } cases[] = {{DialogScript::Ok, true},
               {DialogScript::Cancel, false},
               {DialogScript::Closed, false},
               {DialogScript::NoWindow, false}};
  for (const auto& c : cases) {
    test::AlpacaWorld f;
    f.put_store(test::store_text(test::kPaperPair, "null", true));
    test::DialogApp answers({c.answer});
    const std::size_t changes = f.store->changes();
    // The command answers ok("null") whether or not the user confirms. A refusal is not an error
    // here, unlike a refused live order.
    EXPECT_EQ(f.call_with(answers, "set_alpaca_creds", R"({"key":"AK9","secret":"s9","paper":false})"), ok("null"));
    ASSERT_EQ(answers.dialogs().size(), 1u);
    const MessageDialog dialog = answers.dialogs()[0];
    EXPECT_EQ(dialog.title, "Confirm live account");
    EXPECT_EQ(dialog.message, "Connect a LIVE Alpaca account? Orders placed on it use real money.");
    EXPECT_EQ(dialog.kind, DialogKind::Warning);
    EXPECT_EQ(dialog.buttons, DialogButtons::OkCancel);
    // On Ok the live pair is stored and the mode switches to live. Cancel, a closed dialog and no
    // window at all leave the change count untouched and the mode on paper.
    if (c.stored) {
      EXPECT_EQ(f.stored(), test::store_text(test::kPaperPair, R"({"key":"AK9","secret":"s9"})", false));
      EXPECT_EQ(f.call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":true,"paper_mode":false})"));
    } else {
      EXPECT_EQ(f.store->changes(), changes);
      EXPECT_EQ(f.call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"));
    }
  }
}

// Switching to a mode whose pair is missing fails without writing. Switching to the mode already
// set still costs one write (changes + 1).
TEST_F(AlpacaCreds, TheModeSwitchesOnlyToAnAccountWithAPairAndIsRewrittenEvenWhenUnchanged) {
  put_store(test::store_text(test::kPaperPair, "null", true));
  const std::size_t changes = store->changes();
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":false})"), error("No live keys stored."));
  EXPECT_EQ(store->changes(), changes);
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":true})"), ok("null"));
  EXPECT_EQ(store->changes(), changes + 1);

  test::AlpacaWorld f;
  f.put_store(test::store_text("null", test::kLivePair, false));
  EXPECT_EQ(f.call("alpaca_set_mode", R"({"paper":true})"), error("No paper keys stored."));
  // A missing "paper" key is rejected by the router's argument check, and its message names both
  // the key and the command.
  EXPECT_EQ(f.call("alpaca_set_mode", "{}").text,
            "invalid args `paper` for command `alpaca_set_mode`: command alpaca_set_mode missing required key paper");
}

// The write fails, so the store stays empty (nullopt), yet the new paper pair and paper mode are
// held in memory and serve the rest of this run.
TEST_F(AlpacaCreds, AFailedWriteIsWarnedAndTheNewRecordStillServesThisRun) {
  store->fail_next(MemoryCredentialStore::Op::Write, "no Secret Service");
  EXPECT_EQ(call("set_alpaca_creds", R"({"key":"PK1","secret":"s1","paper":true})"), ok("null"));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"));
  const std::vector<std::string> lines = test::alpaca_lines(capture);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN keychain write failed: no Secret Service"), lines.end());
}

// Disconnect stops the stream once and emits "alpaca-stream" with the JSON string "down" as its
// payload.
TEST_F(AlpacaCreds, DisconnectStopsTheStreamForgetsBothPairsAndSaysDownEvenWhenTheDeleteFails) {
  both_pairs(true);
  EXPECT_EQ(call("alpaca_connected"), ok("true"));
  store->fail_next(MemoryCredentialStore::Op::Remove, "bus gone");
  EXPECT_EQ(call("alpaca_disconnect"), ok("null"));
  EXPECT_EQ(stream_stops, 1);
  EXPECT_EQ(app.events(), (std::vector<std::pair<std::string, std::string>>{{"alpaca-stream", "\"down\""}}));
  // The three armed read failures never surface, so after disconnect the all-false status comes
  // from memory, not from a read.
  store->fail_next(MemoryCredentialStore::Op::Read, "must not be read", 3);
  EXPECT_EQ(call("alpaca_status"), ok(kAllFalse));
  store->fail_next(MemoryCredentialStore::Op::Read, "", 0);
  EXPECT_TRUE(stored().has_value());  // the delete failed: the entry comes back at the next start
  const std::vector<std::string> lines = test::alpaca_lines(capture);
  EXPECT_EQ(lines.back(), "INFO clear: forgetting stored creds");

  // Without keys or a stream it still says down; the stop wired later replaces the first.
  int wired = 0;
  // The newly wired stop replaces the old one. A second disconnect calls only the new stop, leaves
  // the old counter at 1, and still emits "down" although no keys or stream remain.
  set_alpaca_stream_stop(ctx, [&wired] { ++wired; });
  EXPECT_EQ(call("alpaca_disconnect"), ok("null"));
  EXPECT_EQ(app.events().size(), 2u);
  EXPECT_EQ(stream_stops, 1);
  EXPECT_EQ(wired, 1);
  // Disconnect leaves the configured options alone: the paper base still points at the fake paper
  // server.
  EXPECT_EQ(alpaca_options(ctx).paper_base, paper.server.base_url());
}

// A change never overwrites an entry the store could not read (locked, unreachable): the pairs it holds would be
// lost. The change serves this run from the cache.
TEST_F(AlpacaCreds, ChangesLeaveAnUnreadableEntryAloneAndServeFromTheCacheThisRun) {
  // The store holds both pairs, but the read before the change fails. The change must not
  // overwrite what it could not see.
  const std::string original = test::store_text(test::kPaperPair, test::kLivePair, false);
  put_store(original);
  store->fail_next(MemoryCredentialStore::Op::Read, "timed out");
  EXPECT_EQ(call("set_alpaca_creds", R"({"key":"PK5","secret":"s5","paper":true})"), ok("null"));
  EXPECT_EQ(stored(), original);
  // live_connected is false because the in-memory record started from the empty record of the
  // failed read, not from the stored entry.
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"));
  store->fail_next(MemoryCredentialStore::Op::Read, "timed out");
  // The read fails again for this second change, so the stored entry stays identical to the
  // original and a second warning is logged.
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":true})"), ok("null"));
  EXPECT_EQ(stored(), original);
  const std::vector<std::string> lines = test::alpaca_lines(capture);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARN stored credential unreadable; change kept for this run only, keychain left as it was"),
            2);
}

// The next start of the program reads what the store holds: a context of its own over the same store.
AlpacaStatus status_at_next_start(const std::shared_ptr<MemoryCredentialStore>& store) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  set_credential_store(ctx, store);
  return alpaca_read_status(ctx);
}

// An entry that was read but is of an older shape is replaced by the next pair stored, so the keys survive a
// restart; reading alone still leaves it as it is.
TEST_F(AlpacaCreds, StoringAPairReplacesAnEntryOfAnOlderShape) {
  // The entry parses as an older shape, not as an unreadable store. Storing a pair therefore
  // overwrites it with a new record, and the old OLDK pair is dropped.
  put_store(R"({"paper":{"key":"OLDK","secret":"OLDS"}})");
  EXPECT_EQ(call("alpaca_status"), ok(kAllFalse));
  EXPECT_EQ(call("set_alpaca_creds", R"({"key":"PK5","secret":"s5","paper":true})"), ok("null"));
  EXPECT_EQ(stored(), test::store_text(R"({"key":"PK5","secret":"s5"})", "null", true));
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"));
  const AlpacaStatus next = status_at_next_start(store);
  EXPECT_TRUE(next.paper_connected);
  EXPECT_FALSE(next.live_connected);
  EXPECT_TRUE(next.paper_mode);
  const std::vector<std::string> lines = test::alpaca_lines(capture);
  // No "for this run only" warning appears, since the entry was read successfully, only in an
  // older shape.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("for this run only") != std::string::npos; }),
            0);
}

// Once the store answers again, the next change is saved, on top of what the store holds and together with the
// changes this run had to keep to itself.
TEST_F(AlpacaCreds, AChangeAfterTheStoreAnswersAgainIsSavedWithTheEarlierOne) {
  // Both pairs are stored in live mode. The read fails, so the new paper pair PK5 is kept in
  // memory and the entry is left as it was.
  both_pairs(false);
  store->fail_next(MemoryCredentialStore::Op::Read, "the keyring is locked");
  EXPECT_EQ(call("set_alpaca_creds", R"({"key":"PK5","secret":"s5","paper":true})"), ok("null"));
  EXPECT_EQ(stored(), test::store_text(test::kPaperPair, test::kLivePair, false));
  // The read now succeeds. The saved record merges the stored live pair with the PK5 pair held
  // from the earlier change, and adds paper mode.
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":true})"), ok("null"));
  const std::string saved = test::store_text(R"({"key":"PK5","secret":"s5"})", test::kLivePair, true);
  EXPECT_EQ(stored(), saved);
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":true,"paper_mode":true})"));
  // Later changes go straight to the store.
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":false})"), ok("null"));
  EXPECT_EQ(stored(), test::store_text(R"({"key":"PK5","secret":"s5"})", test::kLivePair, false));
  const AlpacaStatus next = status_at_next_start(store);
  EXPECT_TRUE(next.paper_connected && next.live_connected);
  EXPECT_FALSE(next.paper_mode);
}

// A credential store whose writes take a while, as the Secret Service's do over D-Bus.
class SlowWrites : public MemoryCredentialStore {
 public:
  // The sleep widens the gap between a change's read and its write. Two unserialised changes would
  // then both read the old record, and the second write would drop the first pair.
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return MemoryCredentialStore::write(service, user, secret);
  }
};

// Two changes at once both land: the second reads the record the first wrote, not the one before it.
TEST(AlpacaCredsChanges, AreSerialised) {
  // Five rounds, each with a new context, make a lost update likely to show even though any single
  // interleaving may happen to pass.
  for (int round = 0; round < 5; ++round) {
    test::TestEnv env;
    Context ctx{env.lookup()};
    set_credential_store(ctx, std::make_shared<SlowWrites>());
    // Thread a stores the paper pair and thread b the live pair. Both pairs survive only if each
    // change reads the record the other wrote.
    std::thread a([&] { alpaca_store_keys(ctx, "PK", "ps", true); });
    std::thread b([&] { alpaca_store_keys(ctx, "AK", "ls", false); });
    a.join();
    b.join();
    const AlpacaStatus status = alpaca_read_status(ctx);
    ASSERT_TRUE(status.paper_connected && status.live_connected) << "round " << round;
  }
}

}  // namespace
}  // namespace dk
