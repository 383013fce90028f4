/*
 * Keeps one dxlink session on feed channel 7 subscribed to the page's option symbols.
 * tasty_options_set_symbols stores the list, bumps a version counter, makes sure a supervisor runs
 * and wakes the session. The supervisor runs sessions back to back with backoff, and each
 * subscription is built from a fresh copy of the list. Every data message becomes one merged
 * OptionFrame. The supervisor ends for good when the session reports sign-out, or when
 * tasty_options_stream_stop has cleared the list.
 */
#include "tastytrade/options_stream.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "records/codec.hpp"
#include "runtime/notify.hpp"
#include "runtime/reconnect_policy.hpp"
#include "runtime/timer.hpp"
#include "tastytrade/dxlink_session.hpp"
#include "tastytrade/option_rows.hpp"
#include "tastytrade/quote_streamer.hpp"
#include "tastytrade/stream_options.hpp"

namespace dk {

namespace {

// The subscription text and the session spec must both use this number.
constexpr int kOptionsChannel = 7;

// State shared by the commands and the supervisor, one per context. An absent symbols means
// stopped. An empty list still counts as present, so the stream keeps running with nothing
// subscribed.
struct OptionsStreamer {
  std::mutex symbols_mutex;
  std::optional<std::vector<std::string>> symbols;
  std::shared_ptr<DxSupervisorSlot> slot = std::make_shared<DxSupervisorSlot>();
  std::shared_ptr<Notify> wakeup = std::make_shared<Notify>();
  // Bumped on every set of the list; a session compares it with the value it subscribed under to
  // tell whether it must resubscribe.
  std::atomic<std::uint64_t> version{0};
};

// Fields asked for each event type; these are the four types that tasty_options_entries subscribes
// to.
std::vector<DxFieldList> options_fields() {
  return {{"Greeks", {"eventSymbol", "volatility", "delta", "gamma", "theta", "vega", "rho"}},
          {"Quote", {"eventSymbol", "bidPrice", "askPrice"}},
          {"Summary", {"eventSymbol", "openInterest"}},
          {"Trade", {"eventSymbol", "price"}}};
}

// Copies under the lock, so the subscription is built without holding it; a stopped stream yields
// an empty list.
std::vector<std::string> copy_symbols(OptionsStreamer& s) {
  std::lock_guard lock(s.symbols_mutex);
  return s.symbols ? *s.symbols : std::vector<std::string>{};
}

class OptionsUser final : public DxUser {
 public:
  OptionsUser(OptionsStreamer& streamer, AppHandle* app) : streamer_(streamer), app_(app) {}

  // The version is loaded before the list is copied. A set landing between the two still reads as
  // changed, which causes one extra resubscription instead of a lost change.
  Task<std::string> subscription(bool first) override {
    seen_version_ = streamer_.version.load();
    const std::vector<std::string> symbols = copy_symbols(streamer_);
    if (first) {
      log::info(kDxLog, "options subscribed: {} symbols", symbols.size());
    } else {
      log::info(kDxLog, "options resubscribed: {} symbols", symbols.size());
    }
    co_return dxlink_subscription_text(kOptionsChannel, tasty_options_entries(symbols));
  }
  // Only a session's first subscription emits "up"; resubscriptions only log.
  void subscribed(bool first, const DxLayouts&) override {
    if (first) dx_emit(app_, "tasty-options-stream", "\"up\"");
  }
  bool wishes_changed() override { return streamer_.version.load() != seen_version_; }
  void config_again() override { dx_emit(app_, "tasty-options-stream", "\"up\""); }
  // All batches of one message go into one frame, so the page gets at most one event per message;
  // a message with no usable rows emits nothing.
  void data(const std::vector<DxBatch>& batches) override {
    OptionFrame frame;
    for (const DxBatch& batch : batches) tasty_option_rows(batch, frame);
    if (!option_frame_empty(frame)) dx_emit(app_, "tasty-opt-frame", json::to_json(frame));
  }

 private:
  OptionsStreamer& streamer_;
  AppHandle* app_;
  std::uint64_t seen_version_ = 0;
};

// Declared ahead because the supervisor may start its own successor through it.
void ensure_running(Context& ctx, AppHandle* app);

// generation identifies this run to dx_mark_ended, which is called on both ways this loop can end.
Task<void> options_supervisor(Context& ctx, AppHandle* app, std::uint64_t generation) {
  OptionsStreamer& streamer = ctx.slot<OptionsStreamer>();
  // Read once: later option changes reach only the next supervisor.
  const TastyStreamOptions options = tasty_stream_options(ctx);
  ReconnectPolicy policy(options.backoff);
  for (;;) {
    policy.attempt_started();
    OptionsUser user(streamer, app);
    // The wakeup is the same Notify that tasty_options_set_symbols signals after each change.
    DxSessionSpec spec{kOptionsChannel, json::Value(0.5), options_fields(), false, streamer.wakeup.get()};
    const DxSessionEnd end = co_await dxlink_session(ctx, std::move(spec), user);
    log::warn(kDxLog, "options stream error: {}", end.text);
    dx_emit(app, "tasty-options-stream", "\"down\"");
    // Without a sign-in a reconnect cannot succeed, so the supervisor ends instead of backing off.
    if (end.signed_out) {
      dx_mark_ended(*streamer.slot, generation);
      co_return;
    }
    // Read under the lock: a cleared list means tasty_options_stream_stop ran, so the supervisor
    // ends rather than reconnecting.
    bool absent;
    {
      std::lock_guard lock(streamer.symbols_mutex);
      absent = !streamer.symbols;
    }
    if (absent) {
      dx_mark_ended(*streamer.slot, generation);
      // A start that came in while this supervisor was deciding to end saw it running and spawned nothing: start a
      // successor for it (the successor waits for this one to end first).
      bool present;
      {
        std::lock_guard lock(streamer.symbols_mutex);
        present = streamer.symbols.has_value();
      }
      if (present) ensure_running(ctx, app);
      co_return;
    }
    // The policy picks the delay; backoff_seen, when set, observes each delay before the sleep.
    const auto wait = policy.next_delay();
    if (options.backoff_seen) options.backoff_seen(wait);
    co_await sleep_for(wait);
  }
}

void ensure_running(Context& ctx, AppHandle* app) {
  Context* c = &ctx;
  dx_ensure_running(ctx.slot<OptionsStreamer>().slot,
                    [c, app](std::uint64_t generation) { return options_supervisor(*c, app, generation); });
}

}  // namespace

// Example: [".X", "Y"] gives five entries in order: Quote, Greeks and Summary for .X, then Quote
// and Trade for Y. Duplicate symbols are not merged.
json::Value::Array tasty_options_entries(const std::vector<std::string>& symbols) {
  json::Value::Array add;
  for (const std::string& s : symbols) {
    if (s.starts_with('.')) {
      add.push_back(dxlink_entry(s, "Quote"));
      add.push_back(dxlink_entry(s, "Greeks"));
      add.push_back(dxlink_entry(s, "Summary"));
    } else {
      add.push_back(dxlink_entry(s, "Quote"));
      add.push_back(dxlink_entry(s, "Trade"));
    }
  }
  return add;
}

std::shared_ptr<DxSupervisorSlot> tasty_options_slot(Context& ctx) { return ctx.slot<OptionsStreamer>().slot; }

// Steps run in order: store the list, bump version, ensure a supervisor, notify. A session woken
// by the notify therefore already sees the new version and the new list.
void tasty_options_set_symbols(Context& ctx, AppHandle& app, std::vector<std::string> symbols) {
  OptionsStreamer& streamer = ctx.slot<OptionsStreamer>();
  {
    std::lock_guard lock(streamer.symbols_mutex);
    streamer.symbols = std::move(symbols);
  }
  ++streamer.version;
  ensure_running(ctx, &app);
  streamer.wakeup->notify_one();
}

// The list is reset before the supervisor is stopped. A session ending meanwhile then sees it
// absent and ends its supervisor instead of reconnecting.
void tasty_options_stream_stop(Context& ctx) {
  OptionsStreamer& streamer = ctx.slot<OptionsStreamer>();
  {
    std::lock_guard lock(streamer.symbols_mutex);
    streamer.symbols.reset();
  }
  dx_stop_supervisor(*streamer.slot);
}

}  // namespace dk
