#pragma once
// A stream's recording into its market's book file: pruned to its time bound when the stream starts and again once
// per prune period, both on the blocking pool, and a column appended on each column tick.
#include <chrono>
#include <filesystem>
#include <optional>

#include "kraken_book/book_options.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

// The prune when a stream starts, off the runtime's threads; nothing without a path (no app-data folder).
Task<void> kraken_prune_at_start(const KrakenBookOptions& options, std::optional<std::filesystem::path> path);

// Appends the frame as a column. When the period has passed since `last_prune` (then moved to now), first starts a
// prune on the blocking pool without waiting for it: the columns appended while it runs are kept.
void kraken_record_column(const KrakenBookOptions& options, const std::filesystem::path& path, const BookFrame& frame,
                          std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::time_point& last_prune);

}  // namespace dk
