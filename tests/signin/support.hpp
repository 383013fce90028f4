#pragma once
// Shared by the sign-in tests: a credential store that logs and can refuse single operations, an application
// handle that records events, the fake relay on loopback (primary and fallback), free callback ports, a settable
// clock, a raw TCP "browser", and command calls from the test thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/http_server.hpp"
#include "platform/credential_store.hpp"
#include "runtime/runtime.hpp"
#include "core/context.hpp"
#include "signin/oauth_commands.hpp"
#include "signin/oauth_options.hpp"
#include "signin/oauth_sign_in.hpp"
#include "signin/oauth_token_store.hpp"
#include "framework/router.hpp"
#include "support/answer.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/test_env.hpp"

namespace dk::test {

using namespace std::chrono_literals;

inline constexpr auto kOAuthLiveness = kLiveness;

template <class Predicate>
bool oauth_eventually(Predicate predicate) {
  return eventually(std::move(predicate));
}

// A credential store in memory that writes down every operation ("write coinbase#1", "remove coinbase#3") and
// refuses those that `refuse` names with its text.
class ScriptedStore : public CredentialStore {
 public:
  enum class Op { Read, Write, Remove };
  using Rule = std::function<std::optional<std::string>(Op op, const std::string& user)>;

  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (auto refused = check(Op::Read, "read", user)) return fail(*refused);
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (auto refused = check(Op::Write, "write", user)) return fail(*refused);
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (auto refused = check(Op::Remove, "remove", user)) return fail(*refused);
    return entries_.erase({std::string(service), std::string(user)}) > 0;
  }

  void refuse(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }
  // The sign-in entries ("dravenkol-oauth") by user.
  std::map<std::string, std::string> oauth_entries() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [key, secret] : entries_) {
      if (key.first == kOAuthService) out[key.second] = secret;
    }
    return out;
  }
  void put(const std::string& user, const std::string& secret) {
    std::lock_guard lock(mutex_);
    entries_[{std::string(kOAuthService), user}] = secret;
  }
  // Writes and removals only ("write coinbase", "remove coinbase#3").
  std::vector<std::string> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    changes_.clear();
  }

 private:
  std::optional<std::string> check(Op op, const char* word, std::string_view user) {
    std::optional<std::string> refused = rule_ ? rule_(op, std::string(user)) : std::nullopt;
    if (op != Op::Read) changes_.push_back(fmt::format("{} {}{}", word, user, refused ? " (refused)" : ""));
    return refused;
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::vector<std::string> changes_;
  Rule rule_;
};

// Records every emitted event.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
    changed_.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `count` events have come; false when the liveness limit passed first.
  bool wait_for_events(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kOAuthLiveness, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A raw TCP "browser": connects to 127.0.0.1:port (retrying while nothing listens yet), sends the pieces with a short
// pause between them, and reads the answer until the listener closes the connection.
inline std::optional<std::string> browser_request(std::uint16_t port, const std::vector<std::string>& pieces) {
  const auto until = std::chrono::steady_clock::now() + kOAuthLiveness;
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(fd);
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(30ms);
    (void)::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

inline std::optional<std::string> browser_get(std::uint16_t port, const std::string& target) {
  return browser_request(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
}

// A query member of an address ("state" of ".../authorize?state=..&..").
inline std::string query_value(const std::string& address, const std::string& name) {
  const std::size_t q = address.find('?');
  if (q == std::string::npos) return {};
  std::string_view rest = std::string_view(address).substr(q + 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (piece.starts_with(name + "=")) return std::string(piece.substr(name.size() + 1));
    if (amp == std::string_view::npos) return {};
    rest.remove_prefix(amp + 1);
  }
}

// The scripted token reply body.
inline std::string token_body(const std::string& access, std::optional<std::string> refresh,
                              std::optional<std::int64_t> expires_in) {
  json::Value::Object members{{"access_token", access}};
  if (refresh) members.emplace_back("refresh_token", *refresh);
  if (expires_in) members.emplace_back("expires_in", *expires_in);
  return json::Value::object(std::move(members)).dump();
}

// The sign-in set-up of one test, in a context of its own: the scripted store, the relay on two loopback servers,
// free callback ports, a clock that starts at a fixed second and moves only when told, an environment table without
// the sandbox variable; at the end the pending sign-in is ended.
struct OAuthFixture : ::testing::Test {
  static constexpr std::int64_t kStartTime = 1'800'000'000;

  OAuthFixture() {
    set_credential_store(ctx, store);
    OAuthOptions o;
    o.relay = OAuthRelay(primary.base_url(), fallback.base_url());
    for (auto& [name, port] : o.callback_ports) port = closed_port();
    o.sign_in_deadline = 20s;
    o.request_head_limit = 5s;
    o.port_release_grace = 2s;
    o.unix_now = [clock = now] { return clock->load(); };
    set_oauth_options(ctx, o);
    options = o;
    register_oauth_commands(router, ctx);
  }
  ~OAuthFixture() override { block_on(oauth_end_pending_sign_in(ctx)); }

  void apply(const std::function<void(OAuthOptions&)>& change) {
    change(options);
    set_oauth_options(ctx, options);
  }
  std::uint16_t port_of(const std::string& provider) const { return options.port_of(provider); }

  Answer call(const std::string& name, std::string_view args) {
    return call_and_wait(router, name, args, &app, std::chrono::duration_cast<std::chrono::milliseconds>(kOAuthLiveness));
  }

  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(kStartTime);
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  fakes::HttpServer primary;
  fakes::HttpServer fallback;
  OAuthOptions options;
  RecordingApp app;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
};

}  // namespace dk::test
