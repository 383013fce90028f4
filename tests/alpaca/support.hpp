#pragma once
// The set-up of one Alpaca test, in a context of its own: fakes of the live, paper and market-data hosts on loopback
// TLS with the test CA, an in-memory credential store, a scripted-dialog application handle, a log capture, and
// the commands. Every test ends by checking that no key or secret reached a log line.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alpaca/commands.hpp"
#include "alpaca/creds.hpp"
#include "alpaca/options.hpp"
#include "core/context.hpp"
#include "core/log.hpp"
#include "fake_alpaca.hpp"
#include "fakes/test_ca.hpp"
#include "framework/router.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "support/answer.hpp"
#include "support/dialog_app.hpp"
#include "support/test_env.hpp"

namespace dk::test {

inline constexpr const char* kPaperKey = "PKPAPERKEY01";
inline constexpr const char* kPaperSecret = "paper-secret-xyz";
inline constexpr const char* kLiveKey = "AKLIVEKEY001";
inline constexpr const char* kLiveSecret = "live-secret-abc";

// Store texts as the credential store holds them.
inline const std::string kPaperPair = R"({"key":"PKPAPERKEY01","secret":"paper-secret-xyz"})";
inline const std::string kLivePair = R"({"key":"AKLIVEKEY001","secret":"live-secret-abc"})";
inline std::string store_text(const std::string& paper, const std::string& live, bool paper_mode) {
  return R"({"paper":)" + paper + R"(,"live":)" + live + R"(,"paper_mode":)" + (paper_mode ? "true" : "false") + "}";
}

// The lines a capture saw under the target "alpaca", each as "LEVEL message".
inline std::vector<std::string> alpaca_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  std::istringstream in(capture.text());
  const std::string tag = "[alpaca][";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    const std::size_t close = line.find(']', at + tag.size());
    out.push_back(line.substr(at + tag.size(), close - at - tag.size()) + " " + line.substr(close + 2));
  }
  return out;
}

// One back end's Alpaca side; tests needing a fresh one inside a table make their own.
struct AlpacaWorld {
  AlpacaWorld() {
    set_credential_store(ctx, store);
    options.live_base = live.server.base_url();
    options.paper_base = paper.server.base_url();
    options.data_base = data.server.base_url();
    options.extra_ca_file = fakes::TestCa::instance().ca_file();
    options.stop_stream = [this] { ++stream_stops; };
    set_alpaca_options(ctx, options);
    register_alpaca_commands(router, ctx);
  }

  // Ends every test: no key or secret in a log line or an error text.
  ~AlpacaWorld() {
    const std::string logged = capture.text();
    for (const char* secret : {kPaperKey, kPaperSecret, kLiveKey, kLiveSecret}) {
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in the log";
      for (const std::string& text : errors) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }

  // The stored entry, as a test puts it there before the first read.
  void put_store(const std::string& text) {
    ASSERT_TRUE(store->write(kAlpacaCredService, kAlpacaCredUser, text));
  }
  std::optional<std::string> stored() {
    Result<std::optional<std::string>> text = store->read(kAlpacaCredService, kAlpacaCredUser);
    return text ? *text : std::nullopt;
  }
  // Both pairs stored, in the given mode.
  void both_pairs(bool paper_mode) { put_store(store_text(kPaperPair, kLivePair, paper_mode)); }

  Answer call(const std::string& name, std::string_view args = "{}") { return call_with(app, name, args); }
  // The same with another application handle (a dialog script of the test's own).
  Answer call_with(AppHandle& handle, const std::string& name, std::string_view args) {
    Answer answer = call_and_wait(router, name, args, &handle);
    if (!answer.ok) errors.push_back(answer.text);
    return answer;
  }

  // Requests that reached any of the three hosts.
  std::size_t sent() const {
    return live.server.request_count() + paper.server.request_count() + data.server.request_count();
  }

  log::Capture capture;
  FakeAlpaca live{{{kLiveKey, kLiveSecret}}};
  FakeAlpaca paper{{{kPaperKey, kPaperSecret}}};
  FakeAlpaca data{{{kLiveKey, kLiveSecret}, {kPaperKey, kPaperSecret}}};
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::atomic<int> stream_stops{0};
  DialogApp app;
  AlpacaOptions options;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  std::vector<std::string> errors;
};

struct AlpacaFixture : ::testing::Test, AlpacaWorld {};

}  // namespace dk::test
