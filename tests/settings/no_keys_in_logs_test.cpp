// Every log line written on the settings and store paths, with real-looking keys in play, is free of the keys.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "settings/data_keys_store.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace dk {
namespace {

using Op = MemoryCredentialStore::Op;
using NoKeysInLogs = test::SettingsFixture;

TEST_F(NoKeysInLogs, SettingsAndStorePaths) {
  // The first three keys reach the settings through the credential store and commands, and the
  // last three through environment variables, so every input path carries a key that must not
  // appear in the log.
  const std::vector<std::string> keys = {"pk_live_9f8e7d6c5b4a", "db-7Hq2LmN4pX8", "sk-proj-Zx81TyUq0w",
                                         "env-pk-3344aa", "env-db-5566bb", "env-sk-7788cc"};
  test::TempDir dir;
  // The capture must exist before any logging step, or lines written during set-up would escape
  // the check.
  log::Capture capture;

  env.set("POLYGON_API_KEY", keys[3]);
  env.set("DATABENTO_API_KEY", keys[4]);
  env.set("DRAVENKOL_LLM_KEY", keys[5]);
  // One slot is filled and two are null, so the fill step below has empty slots the environment
  // keys could go into.
  ASSERT_TRUE(credentials->write(kDataKeysService, kDataKeysUser,
                                 R"({"polygon":")" + keys[0] + R"(","databento":null,"llm":null})"));
  // What the set-up step does: open the store, then fill the empty key slots.
  ASSERT_TRUE(store_open(ctx, Result<std::filesystem::path>(boost::system::in_place_value, dir.path())));
  config_fill_empty_key_slots(ctx, config_load_data_keys(ctx));

  // The key is padded with spaces inside the JSON string, so a log line that quoted the argument
  // text as sent would still contain it.
  call("set_databento_key", R"({"key":" )" + keys[1] + R"( "})");
  // Each injected credential-store failure is set just before the command it is meant to hit, so
  // the error paths log too.
  credentials->fail_next(Op::Read, "busy");
  call("set_llm_key", R"({"key":")" + keys[2] + R"("})");
  credentials->fail_next(Op::Write, "denied");
  call("set_llm_key", R"({"key":")" + keys[2] + R"("})");
  credentials->fail_next(Op::Read, "busy");
  call("clear_data_key", R"({"which":"llm"})");
  // The upper-case name takes whatever path the command gives a name outside the three lower-case
  // ones.
  for (const char* which : {"polygon", "databento", "llm", "POLYGON"}) {
    call("clear_data_key", std::string(R"({"which":")") + which + "\"}");
  }
  call("data_keys_present");
  call("set_llm_config", R"({"url":"http://localhost:1/v1","model":"m"})");
  (void)config_polygon_key(ctx);
  (void)block_on(config_llm_url(ctx));

  // The store commands run while the store is open and journal_all runs again after store_close,
  // so both open and closed paths write lines.
  call("journal_set", R"({"tradeKey":"k","note":"n","tags":["t"],"edited":1})");
  call("journal_import", R"({"rows":[["k2","",[],1]]})");
  call("journal_all");
  call("series_append", R"({"series":"s","symbol":"x","tMs":1,"data":"{}"})");
  call("series_range", R"({"series":"s","symbol":"x","fromMs":0,"toMs":5})");
  call("series_prune", R"({"series":"s","beforeMs":5})");
  store_close(ctx);
  call("journal_all");

  const std::string text = capture.text();
  // Without these checks an empty capture would pass the key check below trivially.
  EXPECT_NE(text.find("cleared the polygon key"), std::string::npos);  // the capture saw these paths
  EXPECT_NE(text.find("opened "), std::string::npos);
  for (const auto& key : keys) EXPECT_EQ(text.find(key), std::string::npos) << key << " in:\n" << text;
}

}  // namespace
}  // namespace dk
