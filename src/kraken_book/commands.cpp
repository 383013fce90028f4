/*
 * Starts, stops and ends the live book tasks, and answers the history command. A product
 * containing '/' is a spot pair: it becomes the charted pair, served by a spot session, and both
 * streams stop. Any other product is a futures product whose streams are swapped in under a fresh
 * heat generation, with a spot stream when a matching pair exists. Task handles change only under
 * the tasks lock, and the old ones are aborted after that lock is released.
 */
#include "kraken_book/commands.hpp"

#include <utility>

#include "kraken_book/book_feed.hpp"
#include "kraken_book/book_history.hpp"
#include "kraken_book/book_options.hpp"
#include "kraken_book/book_state.hpp"
#include "kraken_book/book_streams.hpp"
#include "kraken_book/spot_sessions.hpp"

namespace dk {

namespace {

// Starts a new generation of the spot heat book (no book) and returns it.
std::uint64_t reset_heat(KrakenBookState& state) {
  std::lock_guard lock(state.heat.mutex);
  state.heat.book.reset();
  // The increment under the lock makes every earlier stream's generation stale, so their later
  // writes and reads of the heat book are dropped.
  return ++state.heat.generation;
}

TaskHandle swap_task(KrakenBookState& state, TaskHandle KrakenBookState::*slot, TaskHandle next) {
  std::lock_guard lock(state.tasks_mutex);
  // Hands back the old handle so the caller aborts it outside the lock.
  return std::exchange(state.*slot, std::move(next));
}

}  // namespace

void kraken_start_book(Context& ctx, AppHandle& app, const std::string& product) {
  KrakenBookState& state = kraken_book_state(ctx);
  if (product.find('/') != std::string::npos) {
    {
      std::lock_guard lock(state.charted_mutex);
      state.charted_pair = product;
    }
    // Bumping the generation also stops any running futures stream from merging heat before it is
    // aborted below.
    reset_heat(state);
    kraken_ensure_spot_session(ctx, app, product, false);
    app.emit("kraken-book-status", "\"up\"");
    swap_task(state, &KrakenBookState::futures_task, {}).abort();
    // No futures frame reads the spot heat book while a spot pair is charted.
    swap_task(state, &KrakenBookState::spot_task, {}).abort();
    return;
  }
  const std::uint64_t generation = reset_heat(state);
  TaskHandle spot;
  if (std::optional<std::string> pair = kraken_spot_pair_of(product)) {
    // The spot stream shares the generation of the futures stream spawned below, so its book feeds
    // that stream's heat.
    spot = spawn(kraken_spot_book_stream(ctx, std::move(*pair), generation));
  }
  // The new spot task is stored before the new futures task, and each old task is aborted as it is
  // replaced.
  swap_task(state, &KrakenBookState::spot_task, std::move(spot)).abort();
  TaskHandle futures = spawn(kraken_futures_book_stream(ctx, app, product, generation));
  swap_task(state, &KrakenBookState::futures_task, std::move(futures)).abort();
}

void kraken_stop_book(Context& ctx) {
  KrakenBookState& state = kraken_book_state(ctx);
  swap_task(state, &KrakenBookState::futures_task, {}).abort();
  swap_task(state, &KrakenBookState::spot_task, {}).abort();
  reset_heat(state);
}

json::JsonText kraken_book_history(Context& ctx, AppHandle& app, const std::string& product) {
  Result<std::filesystem::path> folder = app.folder(Folder::AppData);
  // A folder that cannot be had or created answers an empty list rather than an error.
  if (!folder) return {"[]"};
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return {"[]"};
  return {kraken_book_history_json(*folder, product, book_wall_ms(kraken_book_options(ctx)))};
}

void kraken_book_shutdown(Context& ctx) {
  KrakenBookState& state = kraken_book_state(ctx);
  std::vector<TaskHandle> tasks;
  tasks.push_back(swap_task(state, &KrakenBookState::futures_task, {}));
  tasks.push_back(swap_task(state, &KrakenBookState::spot_task, {}));
  {
    std::lock_guard lock(state.sessions_mutex);
    for (SpotSessionEntry& entry : state.sessions) tasks.push_back(std::move(entry.task));
    state.sessions.clear();
  }
  // Every handle is aborted before any is waited on.
  for (const TaskHandle& task : tasks) task.abort();
  for (const TaskHandle& task : tasks) {
    // Handles that test false, such as emptied slots, are not waited on.
    if (task) task.wait();
  }
  reset_heat(state);
}

void register_kraken_book_commands(CommandRouter& router, Context& ctx) {
  // The handlers keep a pointer to the context, so the context must outlive the router.
  Context* c = &ctx;
  router.add(command(
      "kraken_book_start",
      [c](AppHandle& app, const std::string& product) -> Result<void> {
        kraken_start_book(*c, app, product);
        return {};
      },
      app_handle(), arg<std::string>("product")));
  router.add(command("kraken_book_stop", [c]() -> Result<void> {
    kraken_stop_book(*c);
    return {};
  }));
  router.add(command(
      "kraken_book_history",
      [c](AppHandle& app, const std::string& product) -> Result<json::JsonText> {
        return kraken_book_history(*c, app, product);
      },
      app_handle(), arg<std::string>("product")));
}

SetupStep kraken_book_setup_step(Context& ctx) {
  return {"kraken", "could not start the book recorders", [c = &ctx](AppHandle& app) -> Result<void> {
            kraken_start_book_recorders(*c, app);
            return {};
          }};
}

}  // namespace dk
