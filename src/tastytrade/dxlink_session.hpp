#pragma once
// One long-running dxlink session for a live stream: credentials, connection, set-up, the authorisation and
// channel handshake, keep-alive and watchdog, field layouts and data, and a user that builds subscriptions and
// turns rows into events. Each pass of its loop serves one of timer, wake-up and frame completely; it ends only
// with a failure text.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "records/json_value.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "tastytrade/dxlink_messages.hpp"
#include "tastytrade/dxlink_rows.hpp"

namespace dk {

inline constexpr std::string_view kDxLog = "dxlink";
inline constexpr const char* kDxTokenRefused = "dxlink: token not accepted";

class DxUser {
 public:
  virtual ~DxUser() = default;
  // The FEED_SUBSCRIPTION text for the wishes current now; `first` at the session's first FEED_CONFIG.
  virtual Task<std::string> subscription(bool first) = 0;
  // After that subscription went out.
  virtual void subscribed(bool first, const DxLayouts& layouts) = 0;
  // False when the wishes are those of the last subscription (a wake-up stored before it was built is spent).
  virtual bool wishes_changed() { return true; }
  // A FEED_CONFIG after the first.
  virtual void config_again() {}
  // One (type, rows) pair of a FEED_DATA message, or the whole message's pairs at once.
  virtual void data(const std::vector<DxBatch>& batches) = 0;
};

struct DxSessionSpec {
  int channel = 0;
  json::Value period;
  std::vector<DxFieldList> fields;
  bool log_connecting = true;
  Notify* wakeup = nullptr;
};

struct DxSessionEnd {
  std::string text;
  // The credentials failed because the broker has no sign-in.
  bool signed_out = false;
};

Task<DxSessionEnd> dxlink_session(Context& ctx, DxSessionSpec spec, DxUser& user);

}  // namespace dk
