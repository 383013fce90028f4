/*
 * Runs the world-events refresh. Feed fetches are spread over at most 12 worker tasks, which claim
 * feed indices from a shared atomic counter. Each worker sends every feed's list, empty on
 * failure, through a channel that the collector drains once per feed. The new headlines are chosen
 * against the archive, tagged and judged in batches, then joined by weather alerts, merged into
 * the archive and saved under the state's save lock. events_refresh publishes one RefreshRun in
 * the state at a time: its creator holds the run's mutex until the result is set, and later
 * callers wait on that mutex and answer with the same result.
 */
#include "events/pipeline.hpp"

#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/unicode_case.hpp"
#include "events/archive.hpp"
#include "events/events_state.hpp"
#include "events/extract.hpp"
#include "events/feed_fetch.hpp"
#include "events/feed_table.hpp"
#include "events/relevance.hpp"
#include "events/weather.hpp"
#include "framework/app_handle.hpp"
#include "records/orderings.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace dk {

// Shared by the running refresh and its waiters through shared_ptr; result stays empty if the
// runner stops before setting it.
struct RefreshRun {
  AsyncMutex done;  // held by the running refresh until its result is set
  std::optional<Result<std::vector<MarketEvent>>> result;
};

namespace {

constexpr std::string_view kTarget = "app_lib::events";
using IdSet = std::set<std::string, std::less<>>;

// The feed lists of one refresh, in the order their fetches finish.
struct FeedFetches {
  explicit FeedFetches(std::size_t count) : lists(count) {}
  Channel<std::vector<MarketEvent>> lists;
  // fetch_add hands each index to exactly one worker; an index at or past the feed count ends that
  // worker.
  std::atomic<std::size_t> next{0};
};

// Takes its arguments by value, so each worker holds its own client copy, options and shared
// pointers and does not depend on the caller's frame.
Task<void> fetch_worker(std::shared_ptr<FeedFetches> shared, HttpClient client, EventsOptions options,
                        std::shared_ptr<const std::vector<FeedSource>> feeds) {
  while (true) {
    const std::size_t k = shared->next.fetch_add(1);
    if (k >= feeds->size()) break;
    const FeedSource& feed = (*feeds)[k];
    Result<std::vector<MarketEvent>> events = co_await events_fetch_feed(client, options, feed);
    std::vector<MarketEvent> list;
    if (events) {
      list = std::move(*events);
    } else {
      // A failed feed is logged and still sends an empty list, which keeps the collector's
      // one-list-per-feed count exact.
      log::warn(kTarget, "feed {} failed: {}", feed.name, events.error());
    }
    const bool sent = co_await shared->lists.send(std::move(list));
    // A refused send ends this worker.
    if (!sent) break;
  }
}

// Every feed fetched with at most 12 in flight; the lists concatenated in finish order.
Task<std::vector<MarketEvent>> fetch_all_feeds(const HttpClient& client, const EventsOptions& options,
                                               std::shared_ptr<const std::vector<FeedSource>> feeds) {
  auto shared = std::make_shared<FeedFetches>(feeds->size());
  std::vector<TaskHandle> workers;
  // On every exit from this coroutine, including its destruction while waiting, all workers are
  // aborted; after a full drain they have already finished.
  struct AbortAll {
    std::vector<TaskHandle>& handles;
    ~AbortAll() {
      for (const TaskHandle& handle : handles) handle.abort();
    }
  } abort_all{workers};
  // min(12, count) workers: 44 feeds get 12 workers, each taking the next unclaimed feed until
  // none is left.
  for (std::size_t k = 0; k < std::min(kFeedsInFlight, feeds->size()); ++k) {
    workers.push_back(spawn(fetch_worker(shared, client, options, feeds)));
  }
  std::vector<MarketEvent> all;
  // One recv per feed, since every feed sends exactly one list; an empty recv ends the loop early
  // with what has arrived.
  for (std::size_t k = 0; k < feeds->size(); ++k) {
    std::optional<std::vector<MarketEvent>> list = co_await shared->lists.recv();
    if (!list) break;
    all.insert(all.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
  }
  co_return all;
}

// Names of the feeds whose address is not a news search; tagging uses them to tell, by source
// name, whether a headline came from a direct feed.
std::set<std::string, std::less<>> direct_feed_names(const EventsOptions& options,
                                                     const std::vector<FeedSource>& feeds) {
  std::set<std::string, std::less<>> names;
  for (const FeedSource& feed : feeds) {
    if (!events_is_news_search(options, feed.url)) names.insert(feed.name);
  }
  return names;
}

Task<Result<std::vector<MarketEvent>>> refresh_once(Context& ctx, std::filesystem::path archive_path,
                                                    std::vector<SymRef> universe) {
  const EventsOptions options = events_options(ctx);
  Result<HttpClient> client = events_http_client(options);
  if (!client) co_return fail(std::string(client.error()));
  // The archived ids also screen the weather alerts below, which never pass through
  // events_select_new.
  std::vector<MarketEvent> archive = events_archive_load(archive_path);
  IdSet archived_ids;
  for (const MarketEvent& event : archive) archived_ids.insert(event.id);
  // Clamped so that a clock reading before the epoch dates undated events at 0 rather than at a
  // negative time.
  const std::int64_t now = std::max<std::int64_t>(0, options.unix_now());

  // One table shared by every worker and read again below for the direct names.
  auto feeds = std::make_shared<const std::vector<FeedSource>>(events_default_feeds(options));
  std::vector<MarketEvent> fresh = events_select_new(co_await fetch_all_feeds(*client, options, feeds), archive, now);

  const IdSet direct = direct_feed_names(options, *feeds);
  const TagUniverse tag_universe = extract_prepare_universe(universe);
  for (MarketEvent& event : fresh) {
    event.tags = extract_headline_tags(event.title, event.category, direct.contains(event.source), tag_universe);
  }

  std::vector<MarketEvent> kept;
  // Fixed-size batches in order, the last possibly shorter; each judged batch returns only the
  // events it keeps, appended in batch order.
  for (std::size_t from = 0; from < fresh.size(); from += kRelevanceBatchSize) {
    const std::size_t to = std::min(fresh.size(), from + kRelevanceBatchSize);
    std::vector<MarketEvent> batch(fresh.begin() + static_cast<std::ptrdiff_t>(from),
                                   fresh.begin() + static_cast<std::ptrdiff_t>(to));
    std::vector<MarketEvent> judged = co_await relevance_judge_batch(ctx, *client, std::move(batch));
    kept.insert(kept.end(), std::make_move_iterator(judged.begin()), std::make_move_iterator(judged.end()));
  }

  Result<std::vector<MarketEvent>> alerts = co_await weather_fetch_alerts(*client, options);
  // A weather failure is only logged; the headlines still go on to the merge.
  if (!alerts) {
    log::warn(kTarget, "weather: NWS fetch failed: {}", alerts.error());
  } else {
    // Alerts skip the title dedup, the 300 cap and the relevance step; only archived ids are
    // dropped.
    std::vector<MarketEvent> added = events_drop_archived(std::move(*alerts), archived_ids, now);
    if (!added.empty()) log::info(kTarget, "weather: added {} new NWS alerts", added.size());
    kept.insert(kept.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  }
  log::info(kTarget, "relevance: {} new headlines archived", kept.size());

  std::vector<MarketEvent> merged = events_archive_merge(std::move(archive), std::move(kept), now);
  {
    EventsState& state = events_state(ctx);
    // The save lock orders writes to the archive file among refreshes; a failed save is logged,
    // and the merged list is still answered.
    auto guard = co_await state.save_lock.lock();
    if (auto saved = events_archive_save(archive_path, merged); !saved) {
      log::warn(kTarget, "event archive: save failed: {}", saved.error());
    }
  }
  // Capped after the save, so the file keeps the whole merged archive.
  if (merged.size() > kMaxAnsweredEvents) merged.resize(kMaxAnsweredEvents);
  co_return merged;
}

}  // namespace

void dedup_events_by_title(std::vector<MarketEvent>& events, std::set<std::string, std::less<>>& seen) {
  // Set insert reports false for a title already present, so only the first event with each
  // lower-cased title survives: "Oil Rises" followed by "OIL RISES" keeps the first.
  std::erase_if(events, [&](const MarketEvent& event) { return !seen.insert(unicode_lower(event.title)).second; });
}

std::vector<MarketEvent> events_drop_archived(std::vector<MarketEvent> events, const IdSet& archived_ids,
                                              std::int64_t now) {
  std::erase_if(events, [&](const MarketEvent& event) { return archived_ids.contains(event.id); });
  for (MarketEvent& event : events) {
    if (event.time <= 0) event.time = now;
  }
  return events;
}

std::vector<MarketEvent> events_select_new(std::vector<MarketEvent> fetched, const std::vector<MarketEvent>& archive,
                                           std::int64_t now) {
  IdSet titles;
  // Titles are deduplicated first, so the cap below counts distinct headlines.
  dedup_events_by_title(fetched, titles);
  // Undated headlines are as new as the refresh: dated at now before the sort, so the cap never cuts them first.
  for (MarketEvent& event : fetched) {
    if (event.time <= 0) event.time = now;
  }
  sort_events_newest_first(fetched);
  // The cap comes before the archive filter, so archived headlines take places among the 300, and
  // the result can be under 300 even when more new ones were fetched.
  if (fetched.size() > kMaxNewHeadlines) fetched.resize(kMaxNewHeadlines);
  IdSet archived_ids;
  IdSet archived_titles;
  for (const MarketEvent& event : archive) {
    archived_ids.insert(event.id);
    archived_titles.insert(unicode_lower(event.title));
  }
  // Another feed's copy of an archived headline carries another id; its title still marks it as seen.
  std::erase_if(fetched, [&](const MarketEvent& event) {
    return archived_ids.contains(event.id) || archived_titles.contains(unicode_lower(event.title));
  });
  return fetched;
}

Task<Result<std::vector<MarketEvent>>> events_refresh(Context& ctx, std::filesystem::path archive_path,
                                                      std::vector<SymRef> universe) {
  EventsState& state = events_state(ctx);
  std::shared_ptr<RefreshRun> run;
  std::optional<AsyncMutex::Guard> holding;
  {
    // The check and the publish happen under one lock, so two callers cannot both become the
    // runner.
    std::lock_guard lock(state.mutex);
    if (state.running) {
      run = state.running;
    } else {
      run = std::make_shared<RefreshRun>();
      // The run is published with its mutex already held, so a waiter that finds it blocks until
      // the runner releases it.
      holding = run->done.try_lock();
      state.running = run;
    }
  }
  if (!holding) {
    // A refresh is running: its answer is this call's answer, and this call's universe applies next time.
    auto waited = co_await run->done.lock();
    // The runner ended before assigning a result, so there is nothing to share.
    if (!run->result) co_return fail("the refresh in progress was stopped");
    co_return *run->result;
  }
  // Declared after the holding guard, so on any exit the slot is cleared before waiters wake.
  struct ClearRunning {
    EventsState& state;
    const std::shared_ptr<RefreshRun>& run;
    ~ClearRunning() {
      std::lock_guard lock(state.mutex);
      // Clears only its own run, so a newer run published meanwhile stays in place.
      if (state.running == run) state.running.reset();
    }
  } clear_running{state, run};
  // Assigned before co_return destroys clear_running and holding, so every waiter that wakes finds
  // the result.
  run->result = co_await refresh_once(ctx, std::move(archive_path), std::move(universe));
  co_return *run->result;
}

Task<Result<std::vector<MarketEvent>>> load_events(Context& ctx, AppHandle& app, std::vector<SymRef> universe) {
  Result<std::filesystem::path> folder = app.folder(Folder::AppData);
  // A missing data folder fails the call before any refresh starts.
  if (!folder) co_return fail(std::string(folder.error()));
  co_return co_await events_refresh(ctx, *folder / "events.json", std::move(universe));
}

}  // namespace dk
