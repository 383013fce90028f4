/*
 * Builds one fixture around two feed fakes, with options pointing at them, a shared fake wall
 * clock, and a hook that records every back-off wait per stream. Each spot connection is routed by
 * the pair named in its first text frame to a per-pair script, and a per-pair counter passes each
 * script its connection number. The application handle keeps every emitted event under a lock with
 * its arrival time. The log helpers turn captured lines into "LEVEL message" strings for exact or
 * prefix checks. Tests may change the options and call apply again, and the destructor shuts the
 * book down before the fakes go away.
 */
#pragma once
// What the Kraken book tests share: a context whose options point at a futures feed fake (TLS, the test CA) and a
// spot feed fake (plain, routed by the pair a connection subscribes to) with scaled times, an application handle
// that records events and keeps its data folder in a scratch folder, the commands, and the "kraken" log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/log.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/ws_server.hpp"
#include "framework/app_handle.hpp"
#include "framework/router.hpp"
#include "kraken_book/book_file.hpp"
#include "kraken_book/book_options.hpp"
#include "kraken_book/book_state.hpp"
#include "kraken_book/commands.hpp"
#include "kraken_book/spot_sessions.hpp"
#include "records/json_value.hpp"
#include "support/answer.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

namespace dk::test {

// Records every emitted event with its arrival time, and serves only the application-data folder.
class BookApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
    std::chrono::steady_clock::time_point at;
  };
  explicit BookApp(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Emits may come from session threads, hence the lock.
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
  }
  Result<std::filesystem::path> folder(Folder which) override {
    // Any other folder, or an empty path, fails.
    if (which != Folder::AppData || folder_.empty()) return fail("unknown path");
    return folder_;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    // Returns a copy, so callers filter without holding the lock.
    return events_;
  }
  std::vector<Event> events(std::string_view name) const {
    std::vector<Event> out;
    // Filters a snapshot copy, so events arriving meanwhile are not seen.
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& e : events(name)) out.push_back(e.payload);
    return out;
  }
  std::size_t count(std::string_view name) const { return events(name).size(); }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::filesystem::path folder_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// "LEVEL message" of every line under "kraken".
inline std::vector<std::string> kraken_lines(const log::Capture& capture) {
  // For example, a line "... [kraken][INFO] spot session up" becomes "INFO spot session up".
  std::vector<std::string> out;
  std::istringstream in(capture.text());
  const std::string tag = "[kraken][";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    const std::size_t close = line.find(']', at + tag.size());
    // The text from close + 2 skips the closing bracket and the space after it.
    out.push_back(line.substr(at + tag.size(), close - at - tag.size()) + " " + line.substr(close + 2));
  }
  return out;
}

// The whole line must match exactly.
inline bool has_line(const log::Capture& capture, const std::string& line) {
  for (const auto& l : kraken_lines(capture)) {
    if (l == line) return true;
  }
  return false;
}

inline std::size_t count_lines(const log::Capture& capture, const std::string& prefix) {
  std::size_t n = 0;
  // Counts lines that begin with the prefix, so the varying tail of a message can be left out.
  for (const auto& l : kraken_lines(capture)) n += l.starts_with(prefix) ? 1 : 0;
  return n;
}

// Feed messages as Kraken writes them.
inline std::string futures_snapshot(const std::string& product, const std::string& bids, const std::string& asks) {
  // The timestamp and sequence are fixed at 1. Change messages use sequence 2 and timestamp 2.
  return R"({"feed":"book_snapshot","product_id":")" + product + R"(","timestamp":1,"seq":1,"bids":)" + bids +
         R"(,"asks":)" + asks + "}";
}
inline std::string futures_change(const std::string& product, const std::string& side, double price, double qty) {
  std::ostringstream out;
  out << R"({"feed":"book","product_id":")" << product << R"(","side":")" << side << R"(","seq":2,"price":)" << price
      << R"(,"qty":)" << qty << R"(,"timestamp":2})";
  return out.str();
}
inline std::string spot_book(const std::string& type, const std::string& pair, const std::string& bids,
                             const std::string& asks) {
  // The checksum is always 1.
  return R"({"channel":"book","type":")" + type + R"(","data":[{"symbol":")" + pair + R"(","bids":)" + bids +
         R"(,"asks":)" + asks + R"(,"checksum":1}]})";
}

// The size of a frame's best bid (-1 for a text that is no frame).
inline double best_bid_size(const std::string& frame) {
  // An object with no bids, or an empty bids array, also gives -1.
  Result<json::Value> v = json::Value::parse(frame);
  if (!v || !v->is_object() || v->find("bids") == nullptr || v->find("bids")->as_array().empty()) return -1;
  // The first bids entry is the best bid: frames list 100 before 99.
  return v->find("bids")->as_array().front().find("size")->as_number().as_f64();
}

// The pair a spot subscription names ("" for anything else).
inline std::string subscribed_pair(const std::string& text) {
  // Only the first symbol counts. Text that is not a JSON object, or has no non-empty symbol
  // array, gives an empty string.
  Result<json::Value> v = json::Value::parse(text);
  if (!v || !v->is_object()) return {};
  const json::Value* params = v->find("params");
  const json::Value* symbols = params != nullptr ? params->find("symbol") : nullptr;
  if (symbols == nullptr || symbols->kind() != json::Kind::Array || symbols->as_array().empty()) return {};
  const json::Value& first = symbols->as_array().front();
  return first.kind() == json::Kind::String ? first.as_string() : std::string();
}

struct BookFixture : ::testing::Test {
  using Steps = std::vector<fakes::WsStep>;

  BookFixture() {
    futures.accept_path("/ws/v1");
    spot.accept_path("/v2");
    // Futures connections stay silent unless a test says otherwise.
    futures.set_default(hang_script());
    // Each spot connection plays what the test chose for its pair (nothing but silence by default).
    fakes::WsScript routed;
    // The route captures the shared routes by value, so it holds them for as long as the fake
    // keeps it.
    routed.route = [r = routes](const std::string& first) {
      const std::string pair = subscribed_pair(first);
      std::lock_guard lock(r->mutex);
      auto found = r->by_pair.find(pair);
      // An unscripted pair is served its two subscriptions and then silence.
      if (found == r->by_pair.end()) return Steps{fakes::WsStep::wait_for(fakes::FrameKind::text, 2), fakes::WsStep::hang()};
      // The count is read and then advanced, so the first connection to a pair gets 0.
      const std::size_t nth = r->served[pair]++;
      return found->second(nth);
    };
    spot.set_default(routed);
    options.futures_url = futures.url("/ws/v1");
    options.spot_url = spot.url("/v2");
    // The test CA lets the TLS futures fake be trusted.
    options.extra_ca_file = fakes::TestCa::instance().ca_file();
    options.connect_limit = std::chrono::seconds(5);
    options.frame_interval = std::chrono::milliseconds(100);
    options.column_interval = std::chrono::milliseconds(500);
    options.ping_interval = std::chrono::seconds(5);
    options.idle_limit = std::chrono::seconds(30);
    options.backoff_divisor = 100;
    // Sessions read the shared atomic, so a test moves their wall clock by storing into it.
    options.wall_ms = [w = wall] { return w->load(); };
    // Called from session threads, so the recording is locked.
    options.backoff_seen = [w = waits](std::string_view stream, std::chrono::milliseconds d) {
      std::lock_guard lock(w->mutex);
      w->seen.emplace_back(std::string(stream), d.count());
    };
    // Options are set before the commands are registered.
    apply();
    register_kraken_book_commands(router, ctx);
  }
  // Members are destroyed after this body runs, so sessions stop while the fakes and the app still
  // exist.
  ~BookFixture() override { kraken_book_shutdown(ctx); }

  static fakes::WsScript hang_script() {
    fakes::WsScript s;
    s.steps = {fakes::WsStep::hang()};
    return s;
  }

  void apply() { set_kraken_book_options(ctx, options); }

  // The steps of the nth connection (0, 1, ...) subscribing to `pair` on the spot fake.
  void spot_serves(const std::string& pair, std::function<Steps(std::size_t)> steps) {
    // The route reads these maps from the fake's threads, so writes take the same lock.
    std::lock_guard lock(routes->mutex);
    routes->by_pair[pair] = std::move(steps);
  }

  Answer sync(const std::string& name, std::string_view args = "{}") { return call(router, name, args, &app); }
  // Builds the {"product": ...} arguments for the start command.
  Answer start(const std::string& product) { return sync("kraken_book_start", R"({"product":")" + product + R"("})"); }

  std::vector<long> waits_of(const std::string& stream) const {
    std::lock_guard lock(waits->mutex);
    std::vector<long> out;
    for (const auto& [s, d] : waits->seen) {
      if (s == stream) out.push_back(d);
    }
    return out;
  }

  std::filesystem::path book_file(const std::string& market) const { return dir.path() / kraken_book_file_name(market); }

  struct Routes {
    std::mutex mutex;
    std::map<std::string, std::function<Steps(std::size_t)>> by_pair;
    std::map<std::string, std::size_t> served;
  };
  struct Waits {
    std::mutex mutex;
    std::vector<std::pair<std::string, long>> seen;
  };

  log::Capture capture;
  TempDir dir;
  // Declared after the scratch folder, so that folder exists before the app stores its path.
  BookApp app{dir.path()};
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  fakes::WsServer futures{fakes::WsServer::Options{.tls = true}};
  fakes::WsServer spot;
  std::shared_ptr<Routes> routes = std::make_shared<Routes>();
  std::shared_ptr<Waits> waits = std::make_shared<Waits>();
  // The wall clock starts at 1'700'000'000'000 ms, the time that trades and columns take without
  // timestamps of their own.
  std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  KrakenBookOptions options;
};

}  // namespace dk::test
