#pragma once
// Shared by the store tests: a context of their own, the store's commands on it, and a scratch folder.
#include <gtest/gtest.h>

#include <string>

#include "core/context.hpp"
#include "framework/router.hpp"
#include "store/commands.hpp"
#include "store/store.hpp"
#include "support/answer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

namespace dk::test {

struct StoreFixture : ::testing::Test {
  ~StoreFixture() override { store_close(ctx); }

  Answer call(const std::string& name, std::string_view args = "{}") const { return test::call(router, name, args); }

  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router = [this] {
    CommandRouter r;
    register_store_commands(r, ctx);
    return r;
  }();
};

}  // namespace dk::test
