/*
 * Checks how the three data keys are kept in the credential store as one JSON record under a fixed
 * service and user, next to the in-memory slots the getters read. Setting a key trims it, merges
 * it into the stored record and holds it for the run, while clearing empties one slot. When a read
 * or write fails, the tests expect the change to stay in memory and the stored record to be left
 * as it was. The fixture's credential double makes its next read or write fail through fail_next
 * and counts changes through changes().
 */
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "settings/data_keys_store.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::ok;
using Op = MemoryCredentialStore::Op;

// Writes a raw record directly, bypassing the commands. Because the ASSERT sits in a void helper,
// a failure returns from the helper only, not from the calling test.
struct DataKeysTest : test::SettingsFixture {
  void store_text(const std::string& text) {
    ASSERT_TRUE(credentials->write(kDataKeysService, kDataKeysUser, text));
  }
};

// The trimmed key replaces only its own slot. The other slots, including a null, are written back
// in the fixed order polygon, databento, llm.
TEST_F(DataKeysTest, KeyRuleStoresTheTrimmedKeyBesideTheOthers) {
  store_text(R"({"polygon":"pk","databento":"db","llm":null})");
  EXPECT_EQ(call("set_llm_key", R"({"key":"  sk-new \n"})"), ok("null"));
  EXPECT_EQ(config_llm_key(ctx), "sk-new");
  EXPECT_EQ(stored_keys(), R"({"polygon":"pk","databento":"db","llm":"sk-new"})");
  EXPECT_EQ(call("set_polygon_key", R"({"key":"pk2"})"), ok("null"));
  EXPECT_EQ(stored_keys(), R"({"polygon":"pk2","databento":"db","llm":"sk-new"})");
}

// The record is loaded into memory first so that the polygon getter has a value to keep. A key
// made only of spaces, a tab and a Unicode space is ignored by all three set commands: nothing is
// written and nothing in memory changes.
TEST_F(DataKeysTest, BlankKeyChangesNothingAnywhere) {
  store_text(R"({"polygon":"pk","databento":null,"llm":null})");
  config_fill_empty_key_slots(ctx, config_load_data_keys(ctx));
  const auto writes = credentials->changes();
  for (const char* command : {"set_llm_key", "set_databento_key", "set_polygon_key"}) {
    EXPECT_EQ(call(command, R"({"key":" \t\u3000 "})"), ok("null"));
  }
  EXPECT_EQ(credentials->changes(), writes);
  EXPECT_EQ(config_polygon_key(ctx), "pk");
  EXPECT_EQ(config_llm_key(ctx), std::nullopt);
}

// For each unreadable record (not JSON, an array, a wrong type, empty), loading gives no polygon
// key. The next set then writes a fresh record holding only the new key instead of failing.
TEST_F(DataKeysTest, UnreadableStoredTextIsReplacedByTheNextKey) {
  for (const char* text : {"not json", R"(["only","two"])", R"({"polygon":5})", ""}) {
    store_text(text);
    EXPECT_EQ(config_load_data_keys(ctx).polygon, std::nullopt) << text;
    EXPECT_EQ(call("set_databento_key", R"({"key":"db"})"), ok("null"));
    EXPECT_EQ(stored_keys(), R"({"polygon":null,"databento":"db","llm":null})") << text;
  }
}

// When the read before a merge fails, the command still answers null. The new key is held in
// memory, but the record is left untouched, because writing without the old record would wipe the
// other keys. Each fail_next affects only the next operation, so the final set reads normally and
// completes the record.
TEST_F(DataKeysTest, PassingReadFailureNeverWipesTheOtherStoredKeys) {
  const std::string before = R"({"polygon":"pk","databento":"db","llm":"sk"})";
  store_text(before);
  log::Capture capture;

  credentials->fail_next(Op::Read, "the keyring is busy");
  EXPECT_EQ(call("set_llm_key", R"({"key":"sk-new"})"), ok("null"));
  EXPECT_EQ(stored_keys(), before);
  EXPECT_EQ(config_llm_key(ctx), "sk-new");  // kept for this run

  credentials->fail_next(Op::Read, "the keyring is busy");
  EXPECT_EQ(call("clear_data_key", R"({"which":"databento"})"), ok("null"));
  EXPECT_EQ(stored_keys(), before);
  EXPECT_EQ(config_databento_key(ctx), std::nullopt);

  EXPECT_NE(capture.text().find("could not be read, so the llm key is kept for this run only: the keyring is busy"),
            std::string::npos);
  EXPECT_NE(capture.text().find("could not be read, so the databento key stays stored"), std::string::npos);

  // Once the store answers again the record is complete.
  EXPECT_EQ(call("set_llm_key", R"({"key":"sk-new"})"), ok("null"));
  EXPECT_EQ(stored_keys(), R"({"polygon":"pk","databento":"db","llm":"sk-new"})");
}

// With no stored record and a failing write, the getter still answers the key, and stored_keys
// stays empty.
TEST_F(DataKeysTest, FailedWriteKeepsTheKeyForThisRun) {
  credentials->fail_next(Op::Write, "denied");
  EXPECT_EQ(call("set_polygon_key", R"({"key":"pk"})"), ok("null"));
  EXPECT_EQ(config_polygon_key(ctx), "pk");
  EXPECT_EQ(stored_keys(), std::nullopt);
}

// Clearing writes null into that one slot, empties its memory slot and logs one info line under
// the config tag.
TEST_F(DataKeysTest, ClearForgetsOneKeyInMemoryAndStore) {
  store_text(R"({"polygon":"pk","databento":"db","llm":"sk"})");
  config_fill_empty_key_slots(ctx, config_load_data_keys(ctx));
  log::Capture capture;
  EXPECT_EQ(call("clear_data_key", R"({"which":"polygon"})"), ok("null"));
  EXPECT_EQ(config_polygon_key(ctx), std::nullopt);
  EXPECT_EQ(config_databento_key(ctx), "db");
  EXPECT_EQ(stored_keys(), R"({"polygon":null,"databento":"db","llm":"sk"})");
  EXPECT_NE(capture.text().find("[config][INFO] cleared the polygon key"), std::string::npos);
}

// which must name a key exactly. Other case, surrounding spaces, an empty word or an unknown word
// cause no write, no log and no change in memory.
TEST_F(DataKeysTest, ClearWithAWordThatNamesNoKeyDoesNothing) {
  store_text(R"({"polygon":"pk","databento":"db","llm":"sk"})");
  config_fill_empty_key_slots(ctx, config_load_data_keys(ctx));
  const auto writes = credentials->changes();
  log::Capture capture;
  for (const char* which : {"POLYGON", " polygon", "polygon ", "", "openai", "Llm"}) {
    EXPECT_EQ(call("clear_data_key", json::to_json(json::Value::object({{"which", which}}))), ok("null"));
  }
  EXPECT_EQ(credentials->changes(), writes);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(config_polygon_key(ctx), "pk");
  EXPECT_EQ(config_llm_key(ctx), "sk");
}

// A key typed earlier in the run is not overwritten by the stored one; stored values fill only the
// empty slots.
TEST_F(DataKeysTest, StoredKeysFillOnlyTheEmptySlots) {
  EXPECT_EQ(call("set_polygon_key", R"({"key":"typed-pk"})"), ok("null"));
  store_text(R"({"polygon":"stored-pk","databento":"stored-db","llm":null})");
  config_fill_empty_key_slots(ctx, config_load_data_keys(ctx));
  EXPECT_EQ(config_polygon_key(ctx), "typed-pk");
  EXPECT_EQ(config_databento_key(ctx), "stored-db");
  EXPECT_EQ(config_llm_key(ctx), std::nullopt);
}

// A failed read gives empty keys without logging, so filling changes nothing and the polygon
// getter falls back to the environment.
TEST_F(DataKeysTest, FailingCredentialStoreLoadsNothingAndLogsNothing) {
  env.set("POLYGON_API_KEY", "env-pk");
  store_text(R"({"polygon":"stored-pk","databento":null,"llm":null})");
  credentials->fail_next(Op::Read, "no secret service");
  log::Capture capture;
  config_fill_empty_key_slots(ctx, config_load_data_keys(ctx));
  EXPECT_EQ(config_polygon_key(ctx), "env-pk");
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace dk
