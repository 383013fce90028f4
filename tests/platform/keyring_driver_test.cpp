// The back end's data keys through the real Secret Service, one driver process per call (run through
// with_keyring.sh).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/secret_service_store.hpp"

namespace dk {
namespace {

std::string run_driver(const std::string& name, const std::string& args) {
  const std::string cmd = std::string(DK_INVOKE_PATH) + " " + name + " '" + args + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 1024> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// A key set in one run of the back end is there in the next, through the keyring.
TEST(Keyring, DataKeysOutliveTheProcess) {
  EXPECT_EQ(run_driver("set_databento_key", R"({"key":" db-live-key "})"), "null\n");
  EXPECT_EQ(run_driver("data_keys_present", "{}"), "[false,true,false]\n");
  SecretServiceStore store;
  EXPECT_EQ(store.read("com.dravenkol.desktop", "datakeys").value(),
            R"({"polygon":null,"databento":"db-live-key","llm":null})");
  EXPECT_EQ(run_driver("clear_data_key", R"({"which":"databento"})"), "null\n");
  EXPECT_EQ(run_driver("data_keys_present", "{}"), "[false,false,false]\n");
}

}  // namespace
}  // namespace dk
