#pragma once
// Shared by the settings tests: a context of their own (an empty in-memory credential store, an environment table
// with none of the settings' variables, a probe over ports on which nothing listens) and its commands beside the
// store's.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "framework/router.hpp"
#include "platform/memory_credential_store.hpp"
#include "settings/commands.hpp"
#include "settings/config_state.hpp"
#include "runtime/runtime.hpp"
#include "settings/llm_probe.hpp"
#include "store/commands.hpp"
#include "store/store.hpp"
#include "support/answer.hpp"
#include "support/fake_clock.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

namespace dk::test {

struct SettingsFixture : ::testing::Test {
  SettingsFixture() {
    set_credential_store(ctx, credentials);
    LlmProbeOptions options;
    options.ports = {closed_port()};
    set_llm_probe_options(ctx, options);
  }
  ~SettingsFixture() override { store_close(ctx); }

  Answer call(const std::string& name, std::string_view args = "{}") const { return test::call(router, name, args); }
  std::optional<std::string> stored_keys() const {
    return credentials->read("com.dravenkol.desktop", "datakeys").value();
  }

  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router = [this] {
    CommandRouter r;
    register_settings_commands(r, ctx);
    register_store_commands(r, ctx);
    return r;
  }();
};

}  // namespace dk::test
