/*
 * Turns each DBN record of one live session into bar updates and throttled trade prints. The
 * constructor dedupes the page symbols, builds their roots sorted longest first, and records each
 * symbol's newest folded event. on_record passes trade records to on_trade, which resolves the
 * instrument through targets_of, a per-instrument cache that goes stale whenever the instrument
 * map's generation moves. Every record also updates the map, and error records set the remembered
 * gateway error.
 */
#include "marketdata/live_records.hpp"

#include <algorithm>
#include <limits>

#include "core/log.hpp"
#include "marketdata/dbn_gateway_records.hpp"
#include "marketdata/dbn_records.hpp"
#include "records/orderings.hpp"

namespace dk {
namespace {

// The smallest length read as a trade; shorter type-0 records are skipped.
constexpr std::size_t kTradeBytes = 48;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000u;

}  // namespace

LiveRecords::LiveRecords(std::vector<std::string> symbols, std::int64_t cutoff_ns, LiveBars& bars, Clock clock,
                         Emit emit)
    : cutoff_ns_(cutoff_ns), bars_(bars), clock_(std::move(clock)), emit_(std::move(emit)) {
  for (std::string& s : symbols) {
    // A duplicate keeps its first index, so roots_ gets one entry per occurrence: [ES.c.0, NQ.c.0,
    // ES.c.0] gives two symbols_ and roots ES, NQ, ES with indices 0, 1, 0; a symbol without a dot
    // is its own root.
    const auto at = std::find(symbols_.begin(), symbols_.end(), s);
    const std::size_t index = static_cast<std::size_t>(at - symbols_.begin());
    if (at == symbols_.end()) symbols_.push_back(std::move(s));
    roots_.push_back(Root{symbols_[index].substr(0, symbols_[index].find('.')), index});
  }
  sort_symbol_roots_longest_first(roots_);
  folded_before_.reserve(symbols_.size());
  // Trades at or before this event were folded in an earlier session, and on_trade skips them for
  // this symbol.
  for (const std::string& s : symbols_) folded_before_.push_back(bars_.newest_event(s));
  last_event_.resize(symbols_.size());
}

void LiveRecords::on_record(std::string_view record) {
  // Byte 1 of the header is taken as the record type, so the record must hold at least two bytes.
  const unsigned rtype = static_cast<unsigned char>(record[1]);
  if (rtype == 0 && record.size() >= kTradeBytes) on_trade(record);
  // The map update runs after on_trade, so a trade sees the map as it stood before its own record.
  if (auto update = map_.update(record); !update) {
    log::warn("databento", "symbol map update skipped: {}", update.error());
  }
  if (rtype == kDbnErrorRtype) {
    if (auto message = dbn_read_error_message(record); message && *message) {
      log::warn("databento", "gateway error: {}", (*message)->text);
      gateway_error_ = std::move((*message)->text);
    }
  }
}

void LiveRecords::on_trade(std::string_view record) {
  const auto read = dbn_read_trade(record);
  if (!read || !*read) return;  // undefined event time
  const DbnTrade& t = **read;
  if (t.price == kDbnUndefPrice) return;
  // Fixed point with nine decimals: 4512250000000 becomes 4512.25.
  const double price = static_cast<double>(t.price) / 1e9;
  if (!(price > 0)) return;
  const std::vector<std::size_t>& targets = targets_of(t.instrument_id);
  if (targets.empty()) return;
  const double size = static_cast<double>(t.size);
  const auto seconds = static_cast<std::int64_t>(t.ts_event / kNanosPerSecond);
  // Floors to the minute's start: 1700000059 s gives 1700000040.
  const std::int64_t minute = seconds / 60 * 60;
  // Replay means an event time before the cutoff; times beyond int64's range count as live.
  const bool replayed = t.ts_event <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                        static_cast<std::int64_t>(t.ts_event) < cutoff_ns_;
  for (const std::size_t i : targets) {
    // A symbol with no stored event folds every trade.
    if (!folded_before_[i] || t.ts_event > *folded_before_[i]) {
      bars_.record_trade(symbols_[i], minute, price, size, t.ts_event);
    }
    if (replayed) continue;
    // At most one print per symbol per kThrottle; a clock reading earlier than the last print
    // counts as zero elapsed, so prints stay suppressed until it passes last plus 40 ms.
    const auto now = clock_();
    if (const auto& last = last_event_[i]) {
      const auto elapsed = now >= *last ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *last)
                                        : std::chrono::milliseconds(0);
      if (elapsed < kThrottle) continue;
    }
    last_event_[i] = now;
    // print_ is one buffer reused for every print, and assign reuses its string's storage.
    print_.symbol.assign(symbols_[i]);
    print_.price = price;
    print_.size = size;
    print_.time = seconds;
    emit_(print_);
  }
}

const std::vector<std::size_t>& LiveRecords::targets_of(std::uint32_t instrument_id) {
  Targets& held = targets_[instrument_id];
  // Storing generation plus one keeps a new default entry (generation 0) from matching a map still
  // at generation 0.
  if (held.generation == map_.generation() + 1) return held.symbols;
  held.generation = map_.generation() + 1;
  held.symbols.clear();
  const DbnInstrumentMap::Entry* entry = map_.find(instrument_id);
  // Unknown instruments and raw symbols containing '-' get an empty list, cached until the map's
  // generation changes.
  if (entry == nullptr || entry->raw_symbol.find('-') != std::string::npos) return held.symbols;
  // Mapped from a page symbol: every page symbol so mapped (two continuous symbols on one root each get their own
  // contract). Otherwise the longest root that begins the raw symbol.
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    if (std::find(entry->inputs.begin(), entry->inputs.end(), symbols_[i]) != entry->inputs.end()) {
      held.symbols.push_back(i);
    }
  }
  if (!held.symbols.empty()) return held.symbols;
  // roots_ is longest first, so with roots ABC and AB a raw symbol ABCD goes only to ABC's symbol.
  for (const Root& r : roots_) {
    if (std::string_view(entry->raw_symbol).starts_with(r.root)) {
      held.symbols.push_back(r.symbol);
      break;
    }
  }
  return held.symbols;
}

}  // namespace dk
