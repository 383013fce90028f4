#pragma once
// The process-wide state of the Kraken books, one per context: the charted spot pair, the two book-stream tasks,
// the shared spot book that gives futures frames their heat, and the registry of background spot sessions. Each
// has its own lock; the registry's lock may be held while the charted pair's is taken, never the reverse.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "kraken_book/book_model.hpp"
#include "runtime/runtime.hpp"

namespace dk {

// The spot book of the pair matching the charted futures product. Each futures start begins a new generation;
// only the spot stream of the current generation may write, and a futures stream reads it only in its own.
struct SpotHeatBook {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<KrakenBook> book;
};

struct SpotSessionEntry {
  std::string pair;
  std::chrono::steady_clock::time_point last_touched;
  std::uint64_t touch_serial = 0;  // orders equal instants
  TaskHandle task;
  bool pinned = false;
};

struct KrakenBookState {
  std::mutex charted_mutex;
  std::optional<std::string> charted_pair;

  std::mutex tasks_mutex;
  TaskHandle futures_task;
  TaskHandle spot_task;

  SpotHeatBook heat;

  std::mutex sessions_mutex;
  std::vector<SpotSessionEntry> sessions;  // in insertion order
  std::uint64_t touches = 0;
};

inline KrakenBookState& kraken_book_state(Context& ctx) { return ctx.slot<KrakenBookState>(); }

// True when the charted pair is exactly `pair`.
bool kraken_is_charted_pair(Context& ctx, std::string_view pair);

}  // namespace dk
