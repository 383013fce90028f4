#include "kraken_book/column_recorder.hpp"

#include <cstdint>

#include "kraken_book/book_file.hpp"
#include "runtime/blocking.hpp"

namespace dk {

Task<void> kraken_prune_at_start(const KrakenBookOptions& options, std::optional<std::filesystem::path> path) {
  if (!path) co_return;
  const std::int64_t now = book_wall_ms(options);
  co_await run_blocking([&] { kraken_prune_book_file(*path, now); });
}

void kraken_record_column(const KrakenBookOptions& options, const std::filesystem::path& path, const BookFrame& frame,
                          std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::time_point& last_prune) {
  if (now - last_prune >= options.prune_period) {
    last_prune = now;
    kraken_prune_book_file(path, book_wall_ms(options));
  }
  kraken_append_book_column(path, frame, book_wall_ms(options));
}

}  // namespace dk
