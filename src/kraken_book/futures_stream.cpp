/*
 * Runs the two live book streams of a futures chart. Each loops forever: start an attempt, run one
 * link with its hooks, log how it ended, wait the back-off, reconnect. The futures stream applies
 * each message to its own book; when the pacer says something is due, it builds the frame, adds
 * spot heat of its own generation, records a column and emits the frame. The spot stream writes
 * the shared heat book only while its generation is current, and clears it when its link ends.
 */
#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "kraken_book/book_feed.hpp"
#include "kraken_book/book_file.hpp"
#include "kraken_book/book_link.hpp"
#include "kraken_book/book_model.hpp"
#include "kraken_book/book_options.hpp"
#include "kraken_book/column_recorder.hpp"
#include "kraken_book/book_state.hpp"
#include "kraken_book/book_streams.hpp"
#include "records/codec.hpp"

namespace dk {

std::optional<std::filesystem::path> kraken_book_path(AppHandle& app, std::string_view market) {
  Result<std::filesystem::path> folder = app.folder(Folder::AppData);
  if (!folder) return std::nullopt;
  return kraken_book_file_path(*folder, market);
}

Task<void> kraken_futures_book_stream(Context& ctx, AppHandle& app, std::string product, std::uint64_t generation) {
  // The options are copied once, so later changes to them do not reach a running stream.
  const KrakenBookOptions options = kraken_book_options(ctx);
  KrakenBookState& state = kraken_book_state(ctx);
  // The first link opens only after the start prune has finished.
  co_await kraken_prune_at_start(options, kraken_book_path(app, product));
  auto last_prune = book_steady_now(options);
  ReconnectPolicy policy(options.backoff, options.backoff_clock);
  for (;;) {
    policy.attempt_started();
    // Book and pacer are new for each link, so a reconnect starts from an empty book.
    KrakenBook book;
    BookPacer pacer(options.frame_interval, options.column_interval);
    const std::optional<std::filesystem::path> path = kraken_book_path(app, product);

    auto frame_check = [&] {
      const auto now = book_steady_now(options);
      const BookPacer::Due due = pacer.due(now);
      if (!due.any()) return;
      // While a side is empty nothing is sent or written and the pacer is not marked.
      std::optional<BookFrame> frame = kraken_book_top_levels(book, product);
      if (!frame) return;
      {
        std::lock_guard lock(state.heat.mutex);
        // Heat is merged only while this stream's generation is current and a spot book exists;
        // otherwise the frame goes out without heat.
        if (state.heat.generation == generation && state.heat.book) kraken_merge_heat(*frame, book, &*state.heat.book);
      }
      // The column is recorded before the frame is emitted, and both use the same merged frame.
      if (due.column) {
        pacer.column_written(now);
        if (path) kraken_record_column(options, *path, *frame, now, last_prune);
      }
      if (due.frame) {
        pacer.frame_sent(now);
        app.emit("kraken-book", json::to_json(*frame));
      }
    };
    BookLinkHooks hooks;
    hooks.opened = [&] {
      log::info("kraken", "book stream open ({})", product);
      app.emit("kraken-book-status", "\"up\"");
    };
    hooks.text = [&](std::string_view text) {
      // A frame check follows only when the apply call returns true.
      if (kraken_futures_apply(book, text)) frame_check();
    };
    std::vector<std::string> subscriptions;
    subscriptions.push_back(kraken_futures_subscription(product));
    Result<void> end = co_await run_book_link(options, options.futures_url, std::move(subscriptions), hooks);
    if (end) {
      log::info("kraken", "book stream closed ({})", product);
    } else {
      log::warn("kraken", "book stream error ({}): {}", product, end.error());
    }
    app.emit("kraken-book-status", "\"down\"");
    co_await book_backoff_wait(options, "futures", policy.next_delay());
  }
}

Task<void> kraken_spot_book_stream(Context& ctx, std::string pair, std::uint64_t generation) {
  const KrakenBookOptions options = kraken_book_options(ctx);
  SpotHeatBook& heat = kraken_book_state(ctx).heat;
  ReconnectPolicy policy(options.backoff, options.backoff_clock);
  for (;;) {
    policy.attempt_started();
    BookLinkHooks hooks;
    hooks.opened = [&] { log::info("kraken", "spot book stream open ({})", pair); };
    SpotBookChanges changes;
    hooks.text = [&](std::string_view text) {
      if (!kraken_read_spot_changes(text, changes) || changes.channel != "book" || !changes.data_is_array) return;
      std::lock_guard lock(heat.mutex);
      if (heat.generation != generation) return;  // a later start owns the slot
      // Whether a book existed is read before a snapshot replaces it.
      bool have_snapshot = heat.book.has_value();
      if (changes.type == "snapshot") heat.book.emplace();
      // Updates that arrive before the first snapshot are dropped.
      if (!heat.book) return;
      kraken_spot_apply_changes(*heat.book, have_snapshot, changes);
    };
    std::vector<std::string> subscriptions;
    subscriptions.push_back(kraken_spot_book_subscription(pair));
    Result<void> end = co_await run_book_link(options, options.spot_url, std::move(subscriptions), hooks);
    if (end) {
      log::info("kraken", "spot book stream closed ({})", pair);
    } else {
      log::warn("kraken", "spot book stream error ({}): {}", pair, end.error());
    }
    {
      std::lock_guard lock(heat.mutex);
      // Cleared only if no later start has taken the slot, so futures frames stop using a book
      // that no longer follows the feed.
      if (heat.generation == generation) heat.book.reset();
    }
    co_await book_backoff_wait(options, "spot book", policy.next_delay());
  }
}

}  // namespace dk
