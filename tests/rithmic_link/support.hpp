#pragma once
// What the Rithmic session tests share: a context whose options point at the fake gateway with scaled times, an
// in-memory credential store, an application handle that records events, and a log capture.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "fakes/rithmic_gateway.hpp"
#include "framework/app_handle.hpp"
#include "platform/memory_credential_store.hpp"
#include "records/codec.hpp"
#include "records/credentials.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/test_env.hpp"

namespace dk::test {

class RecordingApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Times shrunk so that the tests run in milliseconds; each test that pins a real value says so.
inline RithmicOptions scaled_options(const fakes::RithmicGateway& gateway) {
  RithmicOptions o;
  o.gateway_url = gateway.url();
  o.extra_ca_file = gateway.ca_file();
  o.connect_timeout = std::chrono::milliseconds(2'000);
  o.login_wait = std::chrono::milliseconds(1'500);
  o.systems_wait = std::chrono::milliseconds(1'000);
  o.front_month_wait = std::chrono::milliseconds(1'000);
  o.logout_pause = std::chrono::milliseconds(200);
  o.stop_grace = std::chrono::milliseconds(300);
  o.heartbeat_second = std::chrono::milliseconds(10);
  o.heartbeat_floor = std::chrono::milliseconds(50);
  o.retry_first = std::chrono::milliseconds(5);
  o.retry_cap = std::chrono::milliseconds(150);
  o.long_attempt = std::chrono::milliseconds(300);
  o.throttled_wait = std::chrono::milliseconds(1'200);
  o.history_quiet = std::chrono::milliseconds(150);
  o.history_total = std::chrono::milliseconds(3'000);
  o.history_idle = std::chrono::milliseconds(900);
  return o;
}

struct RithmicFixture {
  explicit RithmicFixture(fakes::RithmicGateway& gateway) : ctx(env.lookup()) {
    set_credential_store(ctx, store);
    set_rithmic_options(ctx, scaled_options(gateway));
  }
  void store_creds(const RithmicCreds& creds) {
    (void)store->write(kRithmicCredService, kRithmicCredUser, json::to_json(creds));
  }
  TestEnv env;
  Context ctx;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

}  // namespace dk::test
