// Against a real Secret Service (gnome-keyring on a private session bus; run through with_keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/secret_service_store.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

TEST(Keyring, StoreReadAndDeleteASecret) {
  // Without DBUS_SESSION_BUS_ADDRESS there is no bus to reach, so the test stops here instead of
  // failing on every store call below.
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through tests/platform/with_keyring.sh";
  SecretServiceStore store;
  const std::string service = "dravenkol-test", user = "round-trip";
  // A fresh service and user pair starts empty: read gives an empty optional and remove gives
  // false, both as values, not errors.
  EXPECT_EQ(store.read(service, user).value(), std::nullopt);
  EXPECT_EQ(store.remove(service, user).value(), false);

  const std::string secret = R"({"polygon":"pk-ü🙂","databento":null,"llm":"sk \"quoted\""})";
  ASSERT_TRUE(store.write(service, user, secret));
  EXPECT_EQ(store.read(service, user).value(), secret);
  // A second write to the same pair replaces the value instead of adding another entry.
  ASSERT_TRUE(store.write(service, user, "second"));
  EXPECT_EQ(store.read(service, user).value(), "second");

  // Entries differ by service and by user.
  ASSERT_TRUE(store.write(service, "other-user", "b"));
  ASSERT_TRUE(store.write("dravenkol-test-2", user, "c"));
  EXPECT_EQ(store.read(service, user).value(), "second");

  // Removal reports true once an entry existed and touches only that pair, so other-user keeps
  // "b".
  EXPECT_EQ(store.remove(service, user).value(), true);
  EXPECT_EQ(store.read(service, user).value(), std::nullopt);
  EXPECT_EQ(store.read(service, "other-user").value(), "b");
}

TEST(Keyring, CallThatOutlastsItsTimeOutIsCancelledWithAClearError) {
  // With a zero-millisecond time-out the read fails with a message naming the limit, and a default
  // store right after can still write and read.
  SecretServiceStore hasty(0ms);
  auto read = hasty.read("dravenkol-test", "timeout");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "credential store: no answer within 0 ms (is the keyring locked?)");
  // The store is fine afterwards.
  SecretServiceStore store;
  ASSERT_TRUE(store.write("dravenkol-test", "timeout", "x"));
  EXPECT_EQ(store.read("dravenkol-test", "timeout").value(), "x");
}

}  // namespace
}  // namespace dk
