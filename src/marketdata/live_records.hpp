#pragma once
// What one live session does with each DBN record: map a trade's instrument back to the page's symbols, fold it into
// the live bars, and hand it on as a trade print unless it is old replay or its symbol sent one less than 40 ms ago;
// then keep the instrument map current. Gateway errors are logged and remembered for the session's end. No socket,
// so tests and the benchmark drive it with bytes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "marketdata/dbn_instrument_map.hpp"
#include "marketdata/live_bars.hpp"
#include "records/market.hpp"

namespace dk {

class LiveRecords {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Emit = std::function<void(const TradePrint&)>;
  static constexpr std::chrono::milliseconds kThrottle{40};

  // `symbols`: the page's list. Trades earlier than `cutoff_ns` feed the bars only. A symbol folds only trades
  // later than the newest event its bars held when the session opened, so that the replay of a new session does
  // not count the same trades twice.
  LiveRecords(std::vector<std::string> symbols, std::int64_t cutoff_ns, LiveBars& bars, Clock clock, Emit emit);

  // One whole record (header included). Never fails: what cannot be used is skipped or logged.
  void on_record(std::string_view record);

  // The text of the last error record the gateway sent, if any.
  const std::optional<std::string>& gateway_error() const noexcept { return gateway_error_; }
  const DbnInstrumentMap& instruments() const noexcept { return map_; }

 private:
  struct Root {
    std::string root;
    std::size_t symbol = 0;  // index into symbols_
  };
  struct Targets {
    std::uint64_t generation = 0;
    std::vector<std::size_t> symbols;
  };

  void on_trade(std::string_view record);
  const std::vector<std::size_t>& targets_of(std::uint32_t instrument_id);

  std::vector<std::string> symbols_;  // distinct page symbols, in page order
  std::vector<Root> roots_;           // longest root first
  std::vector<std::optional<std::uint64_t>> folded_before_;
  std::vector<std::optional<std::chrono::steady_clock::time_point>> last_event_;
  std::int64_t cutoff_ns_;
  LiveBars& bars_;
  Clock clock_;
  Emit emit_;
  DbnInstrumentMap map_;
  std::unordered_map<std::uint32_t, Targets> targets_;
  std::optional<std::string> gateway_error_;
  TradePrint print_;
};

}  // namespace dk
