/*
 * Keeps one background book session per spot pair in a registry held in the shared book state,
 * guarded by sessions_mutex, and saves the pairs that are not pinned to recorded-pairs.json. At
 * set-up, kraken_start_book_recorders reads that file. If it names any pair, it ensures the two
 * flagships as pinned and then each remembered pair. kraken_ensure_spot_session either refreshes
 * an existing entry or spawns a new session task, evicts old entries past kLiveSessions, and
 * rewrites the file. Each session task loops forever: open the link, apply book changes, record
 * columns, feed the charted pair's page, then back off and reconnect.
 */
#include "kraken_book/spot_sessions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "core/file_read.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "kraken_book/book_feed.hpp"
#include "kraken_book/book_file.hpp"
#include "kraken_book/book_link.hpp"
#include "kraken_book/book_options.hpp"
#include "kraken_book/column_recorder.hpp"
#include "kraken_book/book_state.hpp"
#include "kraken_book/book_streams.hpp"
#include "records/codec.hpp"
#include "records/json_value.hpp"

namespace dk {

namespace {

// These two pairs are started pinned whenever the file names at least one pair, and
// kraken_read_recorded_pairs drops them from the file's list.
constexpr const char* kFlagships[] = {"BTC/USD", "ETH/USD"};

// The check compares against exactly two entries, so growing kFlagships needs this test widened
// too.
bool is_flagship(std::string_view pair) { return pair == kFlagships[0] || pair == kFlagships[1]; }

// Whole-file replacement: a temporary file, then one rename, so a crash leaves the old list or the new one.
void write_pairs_file(const std::filesystem::path& path, const std::vector<std::string>& pairs) {
  const std::string text = json::to_json(pairs);
  std::filesystem::path temporary = path;
  // The temporary file sits beside the target, so the rename below replaces the target in one
  // step.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // When the temporary file cannot be opened, the old list stays and nothing is reported.
    if (!out) return;
    out << text;
    out.flush();
    // A failed write deletes the partial temporary file rather than renaming it into place.
    if (!out) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  // A failed rename leaves the old list in place and cleans up the temporary file.
  if (ec) std::filesystem::remove(temporary, ec);
}

// Gives the eviction order: the older last_touched comes first. Equal steady times are broken by
// touch_serial, which rises on every touch. For example, two entries both at t=5 with serials 3
// and 7: the serial-3 entry is evicted first.
bool before(const SpotSessionEntry& a, const SpotSessionEntry& b) {
  if (a.last_touched != b.last_touched) return a.last_touched < b.last_touched;
  return a.touch_serial < b.touch_serial;
}

}  // namespace

// Returns false while no pair is charted.
bool kraken_is_charted_pair(Context& ctx, std::string_view pair) {
  KrakenBookState& state = kraken_book_state(ctx);
  std::lock_guard lock(state.charted_mutex);
  return state.charted_pair && *state.charted_pair == pair;
}

// The AppData folder is created so that later writes can land there. A creation error is ignored
// and the path is still returned.
std::optional<std::filesystem::path> kraken_recorded_pairs_path(AppHandle& app) {
  Result<std::filesystem::path> folder = app.folder(Folder::AppData);
  if (!folder) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  return *folder / "recorded-pairs.json";
}

std::vector<std::string> kraken_read_recorded_pairs(std::string_view text) {
  std::vector<std::string> out;
  // Text that is not valid UTF-8 gives no pairs, just as unparsable JSON does.
  if (!is_valid_utf8(text)) return out;
  Result<json::Value> parsed = json::Value::parse(text);
  if (!parsed || parsed->kind() != json::Kind::Array) return out;
  // A single non-string element rejects the whole file: ["A/B", 3] gives an empty list.
  for (const json::Value& entry : parsed->as_array()) {
    if (entry.kind() != json::Kind::String) return {};
  }
  for (const json::Value& entry : parsed->as_array()) {
    const std::string& pair = entry.as_string();
    // Duplicates pass through here; kraken_ensure_spot_session only touches an entry that already
    // exists.
    if (pair.find('/') != std::string::npos && !is_flagship(pair)) out.push_back(pair);
  }
  return out;
}

std::vector<std::string> kraken_live_spot_sessions(Context& ctx) {
  KrakenBookState& state = kraken_book_state(ctx);
  std::lock_guard lock(state.sessions_mutex);
  std::vector<std::string> out;
  // The names are copied under the lock so the caller never holds the registry.
  for (const SpotSessionEntry& entry : state.sessions) out.push_back(entry.pair);
  return out;
}

void kraken_start_book_recorders(Context& ctx, AppHandle& app) {
  std::vector<std::string> pairs;
  if (std::optional<std::filesystem::path> path = kraken_recorded_pairs_path(app)) {
    // Missing, unreadable or not a plain file (a folder, a FIFO): no pairs.
    const Result<std::optional<std::string>> text = read_whole_file(*path);
    if (text && *text) pairs = kraken_read_recorded_pairs(**text);
  }
  // With no remembered pair, even the flagships stay idle until the first pair is charted
  // elsewhere.
  if (pairs.empty()) {
    log::info("kraken",
              "background book recorders idle: no crypto pair charted on this install (flagships start with the "
              "first one)");
    return;
  }
  // The flagships go first and pinned, so the eviction loop always skips them while the remembered
  // pairs are added.
  for (const char* flagship : kFlagships) kraken_ensure_spot_session(ctx, app, flagship, true);
  for (const std::string& pair : pairs) kraken_ensure_spot_session(ctx, app, pair, false);
  KrakenBookState& state = kraken_book_state(ctx);
  std::size_t live = 0;
  {
    std::lock_guard lock(state.sessions_mutex);
    // The count is read after every ensure call. It can be below the pair count plus two, because
    // duplicates collapse and, with more than six pairs, the earliest ones get evicted.
    live = state.sessions.size();
  }
  log::info("kraken", "background book recorders up: {} pairs (flagships [\"BTC/USD\", \"ETH/USD\"])", live);
}

void kraken_ensure_spot_session(Context& ctx, AppHandle& app, const std::string& pair, bool pinned) {
  KrakenBookState& state = kraken_book_state(ctx);
  // A single timestamp from the options' steady clock serves both the refresh and the new-entry
  // paths.
  const auto now = book_steady_now(kraken_book_options(ctx));
  {
    std::lock_guard lock(state.sessions_mutex);
    auto found = std::find_if(state.sessions.begin(), state.sessions.end(),
                              [&](const SpotSessionEntry& e) { return e.pair == pair; });
    if (found != state.sessions.end()) {
      found->last_touched = now;
      found->touch_serial = ++state.touches;
      // pinned can only be raised, never cleared, by a later call.
      found->pinned = found->pinned || pinned;
      // Touching an existing entry returns before the file rewrite below, so the saved list
      // changes only when a session is added.
      return;
    }
    // The new entry takes the newest touch. It is evicted only when every other entry is pinned or
    // charted.
    state.sessions.push_back({pair, now, ++state.touches, spawn(kraken_spot_session(ctx, app, pair)), pinned});
    // Entries are evicted one at a time, oldest first by before(). Example: 9 entries, 2 pinned
    // and 1 charted; the oldest of the remaining six goes.
    while (state.sessions.size() > kLiveSessions) {
      auto victim = state.sessions.end();
      for (auto it = state.sessions.begin(); it != state.sessions.end(); ++it) {
        if (it->pinned || kraken_is_charted_pair(ctx, it->pair)) continue;
        if (victim == state.sessions.end() || before(*it, *victim)) victim = it;
      }
      // When no entry can be evicted, the registry stays above kLiveSessions.
      if (victim == state.sessions.end()) break;
      // The name is copied because erase invalidates victim.
      const std::string gone = victim->pair;
      // The session's task is aborted before its entry is dropped.
      victim->task.abort();
      state.sessions.erase(victim);
      log::info("kraken", "spot session evicted ({}) -- {} live", gone, state.sessions.size());
    }
    log::info("kraken", "spot session up ({}) -- {} live", pair, state.sessions.size());
  }
  std::vector<std::string> unpinned;
  {
    // The lock is taken again to collect the list, so the file is written outside it.
    std::lock_guard lock(state.sessions_mutex);
    for (const SpotSessionEntry& entry : state.sessions) {
      if (!entry.pinned) unpinned.push_back(entry.pair);
    }
  }
  // The file holds the unpinned pairs in registry order. Pinned entries, including the flagships,
  // are left out.
  if (std::optional<std::filesystem::path> path = kraken_recorded_pairs_path(app)) write_pairs_file(*path, unpinned);
}

Task<void> kraken_spot_session(Context& ctx, AppHandle& app, std::string pair) {
  const KrakenBookOptions options = kraken_book_options(ctx);
  // Pruning of this pair's book file runs once per task, before the first connection.
  co_await kraken_prune_at_start(options, kraken_book_path(app, pair));
  auto last_prune = book_steady_now(options);
  // The lambda captures options by reference; options lives in the coroutine frame for the whole
  // task.
  const std::function<std::int64_t()> wall = [&options] { return book_wall_ms(options); };
  // The reconnect policy survives across loop iterations, so its delays carry over between
  // attempts.
  ReconnectPolicy policy(options.backoff, options.backoff_clock);
  for (;;) {
    policy.attempt_started();
    // Each attempt starts from an empty book, so a fresh snapshot must arrive before changes
    // apply.
    KrakenBook book;
    bool have_snapshot = false;
    BookPacer pacer(options.frame_interval, options.column_interval);
    // The path is set only once the link opens, in hooks.opened.
    std::optional<std::filesystem::path> path;

    // Columns are recorded for every pair, while frames go only to the charted pair. The pacer is
    // marked only for the work done, so a frame stays due while the pair is not charted.
    auto timing_step = [&] {
      const auto now = book_steady_now(options);
      const BookPacer::Due due = pacer.due(now);
      if (!due.any()) return;
      std::optional<BookFrame> frame = kraken_book_top_levels(book, pair);
      // When no frame comes back, neither mark is set, so the same work is due again on the next
      // book change.
      if (!frame) return;
      kraken_bucket_heat(*frame, book);
      if (due.column) {
        pacer.column_written(now);
        if (path) kraken_record_column(options, *path, *frame, now, last_prune);
      }
      if (due.frame && kraken_is_charted_pair(ctx, pair)) {
        pacer.frame_sent(now);
        app.emit("kraken-book", json::to_json(*frame));
      }
    };
    BookLinkHooks hooks;
    hooks.opened = [&] {
      log::info("kraken", "spot session open ({})", pair);
      if (kraken_is_charted_pair(ctx, pair)) app.emit("kraken-book-status", "\"up\"");
      path = kraken_book_path(app, pair);
    };
    SpotBookChanges changes;
    hooks.text = [&](std::string_view text) {
      // Messages that cannot be read are dropped without a log line.
      if (!kraken_read_spot_changes(text, changes)) return;
      if (changes.channel == "book") {
        // Pacing runs only when the change was applied to the book.
        if (kraken_spot_apply_changes(book, have_snapshot, changes)) timing_step();
        return;
      }
      // Trades are parsed and emitted only for the charted pair; other pairs ignore them.
      if (changes.channel != "trade" || !kraken_is_charted_pair(ctx, pair)) return;
      std::optional<SpotMessage> message = kraken_read_spot_message(text);
      if (!message) return;
      std::vector<KrakenTrade> trades = kraken_spot_trades(*message, pair, wall);
      if (!trades.empty()) app.emit("kraken-trade", json::to_json(trades));
    };
    std::vector<std::string> subscriptions;
    subscriptions.push_back(kraken_spot_book_subscription(pair));
    subscriptions.push_back(kraken_spot_trade_subscription(pair));
    // This waits until the link ends. The hooks capture this iteration's locals by reference, so
    // they must not outlive the await.
    Result<void> end = co_await run_book_link(options, options.spot_url, std::move(subscriptions), hooks);
    if (end) {
      log::info("kraken", "spot session closed ({})", pair);
    } else {
      log::warn("kraken", "spot session error ({}): {}", pair, end.error());
    }
    // The page hears "down" only for the charted pair, matching the "up" sent in hooks.opened.
    if (kraken_is_charted_pair(ctx, pair)) app.emit("kraken-book-status", "\"down\"");
    // Every ending, clean or error, waits the policy's next delay before reconnecting.
    co_await book_backoff_wait(options, pair, policy.next_delay());
  }
}

}  // namespace dk
