/*
 * Tests two credential stores that address each entry by service and user. The in-memory store is
 * checked for lookup, replacement, removal and failure injection. The Secret Service store is
 * checked for how it fails with an unreachable session bus and for names holding NUL bytes. In the
 * in-memory store, fail_next queues failures separately for each operation, and each refused call
 * uses up one of them. changes() stays at 1 after the refused calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/memory_credential_store.hpp"
#include "platform/secret_service_store.hpp"

namespace dk {
namespace {

using Op = MemoryCredentialStore::Op;

TEST(MemoryCredentialStore, EntriesAreAddressedByServiceAndUser) {
  MemoryCredentialStore store;
  // Reading an absent entry is a successful result whose value is nullopt, not an error.
  EXPECT_EQ(store.read("svc", "user").value(), std::nullopt);
  ASSERT_TRUE(store.write("svc", "user", "one"));
  ASSERT_TRUE(store.write("svc", "other", "two"));
  ASSERT_TRUE(store.write("svc2", "user", "three"));
  // Writing the same service and user again replaces the value. The reads below confirm that the
  // entries under "other" and "svc2" keep their own values.
  ASSERT_TRUE(store.write("svc", "user", "replaced"));
  EXPECT_EQ(store.read("svc", "user").value(), "replaced");
  EXPECT_EQ(store.read("svc", "other").value(), "two");
  EXPECT_EQ(store.read("svc2", "user").value(), "three");
  // remove reports whether an entry was there: true the first time and false for the repeat, while
  // the neighbouring entry survives.
  EXPECT_EQ(store.remove("svc", "user").value(), true);
  EXPECT_EQ(store.remove("svc", "user").value(), false);
  EXPECT_EQ(store.read("svc", "user").value(), std::nullopt);
  EXPECT_EQ(store.read("svc", "other").value(), "two");
}

TEST(MemoryCredentialStore, InjectedFailuresChangeNothingAndPass) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("s", "u", "kept"));
  // The count 2 refuses the next two writes, and read and remove fail once each. Queues are kept
  // per operation, so the read is refused first even though the write failures were queued
  // earlier.
  store.fail_next(Op::Write, "write refused", 2);
  store.fail_next(Op::Remove, "remove refused");
  store.fail_next(Op::Read, "read refused");
  EXPECT_EQ(store.read("s", "u").error(), "read refused");
  EXPECT_EQ(store.write("s", "u", "new").error(), "write refused");
  EXPECT_EQ(store.write("s", "u", "new").error(), "write refused");
  EXPECT_EQ(store.remove("s", "u").error(), "remove refused");
  // Once every queued failure is used up, the read passes again and still sees "kept", so no
  // refused write or remove touched the entry.
  EXPECT_EQ(store.read("s", "u").value(), "kept");
  // Only the write at the start of the test counts as a change.
  EXPECT_EQ(store.changes(), 1u);
}

// With no Secret Service on the bus the real store fails at once, as a failure and not as "no entry".
TEST(SecretServiceStore, NoSessionBusIsAStoreFailure) {
  // NOLINTBEGIN(concurrency-mt-unsafe): the only test of its binary that touches the environment, before any store
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dravenkol-test-bus", 1);
  ::unsetenv("DISPLAY");
  // NOLINTEND(concurrency-mt-unsafe)
  SecretServiceStore store;
  auto read = store.read("com.dravenkol.desktop", "datakeys");
  ASSERT_FALSE(read);
  // rfind at position 0 checks for the prefix only, so the rest of the message may carry any bus
  // detail.
  EXPECT_EQ(read.error().rfind("credential store: ", 0), 0u) << read.error();
  EXPECT_FALSE(store.write("com.dravenkol.desktop", "datakeys", "{}"));
  EXPECT_FALSE(store.remove("com.dravenkol.desktop", "datakeys"));
}

TEST(SecretServiceStore, NamesWithNulBytesAreRefused) {
  SecretServiceStore store;
  // The string_view is built with an explicit length of 3 so the embedded NUL stays part of the
  // name; a plain literal would end at it.
  EXPECT_EQ(store.read(std::string_view("a\0b", 3), "u").error(),
            "credential store: an entry name may not hold a NUL byte");
}

}  // namespace
}  // namespace dk
