#include "kraken_book/book_history.hpp"

#include <fstream>
#include <iterator>
#include <optional>

#include "core/log.hpp"
#include "kraken_book/book_file.hpp"
#include "records/orderings.hpp"

namespace dk {

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

// The columns of one market that the answer can keep (younger than the retention); older ones are skipped unread.
std::vector<StoredBookColumn> read_recent(const std::filesystem::path& folder, std::string_view market,
                                          std::int64_t cutoff) {
  const std::optional<std::string> bytes = read_whole(folder / kraken_book_file_name(market));
  if (!bytes) return {};
  return kraken_decode_book_file_if(*bytes, [cutoff](std::int64_t t) { return t >= cutoff; });
}

}  // namespace

std::string kraken_perpetual_of_pair(std::string_view pair) {
  std::string_view base = pair.substr(0, pair.find('/'));
  if (base == "BTC") base = "XBT";
  return "PF_" + std::string(base) + "USD";
}

std::vector<BookColumn> kraken_load_book_history(const std::filesystem::path& folder, std::string_view product,
                                                 std::int64_t now_ms) {
  if (now_ms < 0) now_ms = 0;
  const std::int64_t cutoff = now_ms - kBookRetentionMs;
  std::vector<StoredBookColumn> columns = read_recent(folder, product, cutoff);
  if (product.find('/') != std::string_view::npos) {
    const std::size_t own = columns.size();
    std::vector<StoredBookColumn> perpetual = read_recent(folder, kraken_perpetual_of_pair(product), cutoff);
    const std::size_t perp = perpetual.size();
    columns.insert(columns.end(), std::make_move_iterator(perpetual.begin()),
                   std::make_move_iterator(perpetual.end()));
    sort_book_columns(columns);
    log::info("kraken", "book history {}: {} own + {} perp-merged cols", product, own, perp);
  }
  std::vector<BookColumn> out;
  out.reserve(columns.size());
  std::optional<std::int64_t> last_minute;
  for (StoredBookColumn& column : columns) {
    if (column.t < cutoff) continue;
    std::int64_t width = kRecentWidthMs;
    if (column.t < now_ms - kThinningAgeMs) {
      const std::int64_t minute = column.t / kMinuteMs;
      if (last_minute == minute) continue;
      last_minute = minute;
      width = kMinuteMs;
    }
    out.push_back({column.t, static_cast<double>(column.mid), width, std::move(column.levels)});
  }
  return out;
}

}  // namespace dk
