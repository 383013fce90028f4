/*
 * Runs book-file prunes off the runtime's threads and appends columns. Both prunes go through one
 * coroutine that owns its path and observer, so a spawned prune keeps them after its caller
 * returns.
 */
#include "kraken_book/column_recorder.hpp"

#include <cstdint>
#include <utility>

#include "kraken_book/book_file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace dk {

namespace {

// Owns what the prune needs, so that it may outlive the stream that started it.
Task<void> prune_off_runtime(std::filesystem::path path, std::int64_t now_ms, PruneObserver observer) {
  // The lambda's references point at this coroutine's own parameters, which live until the
  // blocking call returns.
  co_await run_blocking([&] { kraken_prune_book_file(path, now_ms, observer); });
}

}  // namespace

Task<void> kraken_prune_at_start(const KrakenBookOptions& options, std::optional<std::filesystem::path> path) {
  if (!path) co_return;
  co_await prune_off_runtime(std::move(*path), book_wall_ms(options), options.prune_observer);
}

void kraken_record_column(const KrakenBookOptions& options, const std::filesystem::path& path, const BookFrame& frame,
                          std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::time_point& last_prune) {
  if (now - last_prune >= options.prune_period) {
    last_prune = now;
    spawn(prune_off_runtime(path, book_wall_ms(options), options.prune_observer));
  }
  kraken_append_book_column(path, frame, book_wall_ms(options));
}

}  // namespace dk
