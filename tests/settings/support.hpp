#pragma once
// Shared by the settings tests: environment variables set for one test, a fresh temporary folder, loopback
// listeners, and the process-wide settings state put back to its start values.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "platform/memory_credential_store.hpp"
#include "settings/config_state.hpp"
#include "settings/llm_probe.hpp"
#include "settings/commands.hpp"
#include "framework/router.hpp"
#include "store/commands.hpp"
#include "store/store.hpp"

namespace dk::test {

// Sets or unsets variables and puts every touched one back when it ends.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);  // NOLINT(concurrency-mt-unsafe): see set()
      } else {
        ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): see set()
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a test using this must run no thread that reads the environment meanwhile
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): see set()
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("dk-settings-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes connections into its backlog.
class Listener {
 public:
  // Port 0 picks a free port.
  explicit Listener(std::uint16_t port = 0, int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0) {
      ADD_FAILURE() << "cannot listen on port " << port;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t port() const { return port_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (free a moment ago).
inline std::uint16_t closed_port() { return Listener().port(); }

// A fake steady clock that tests move by hand.
struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  void advance(std::chrono::milliseconds d) { *now += d; }
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return [t = now] { return *t; };
  }
};

struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "error ") << a.text; }
inline Answer ok(std::string text) { return {true, std::move(text)}; }
inline Answer error(std::string text) { return {false, std::move(text)}; }

// Calls a synchronous command with a JSON argument object and returns its answer.
inline Answer call(const CommandRouter& router, const std::string& name, std::string_view args = "{}") {
  Answer answer{false, "unanswered"};
  Call c;
  c.name = name;
  c.payload = json::Value::parse(args, json::RepeatedKeys::keep_all).value();  // as the command channel parses
  c.responder = Responder([&](bool ok, std::string text) { answer = {ok, std::move(text)}; });
  invoke(router, std::move(c));
  return answer;
}

// Start values for the settings, an empty in-memory credential store, a closed store, and a probe over ports on
// which nothing listens; the environment variables of the settings unset.
struct SettingsFixture : ::testing::Test {
  SettingsFixture() {
    config_reset();
    store_close();
    set_credential_store(credentials);
    LlmProbeOptions options;
    options.ports = {closed_port()};
    set_llm_probe_options(options);
    for (const char* name : {"POLYGON_API_KEY", "DATABENTO_API_KEY", "DRAVENKOL_LLM_KEY", "DRAVENKOL_LLM_URL",
                             "DRAVENKOL_LLM_MODEL", "DRAVENKOL_KRONOS_URL", "DRAVENKOL_BACKTEST_URL"}) {
      env.unset(name);
    }
  }
  ~SettingsFixture() override {
    store_close();
    set_credential_store(nullptr);
    config_reset();
  }

  Answer call(const std::string& name, std::string_view args = "{}") const { return test::call(router, name, args); }
  std::optional<std::string> stored_keys() const {
    return credentials->read("com.dravenkol.desktop", "datakeys").value();
  }

  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  ScopedEnv env;
  CommandRouter router = [] {
    CommandRouter r;
    register_settings_commands(r);
    register_store_commands(r);
    return r;
  }();
};

}  // namespace dk::test
