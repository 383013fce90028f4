// Sequences of received frames through the ticker's dispatch (trades, quotes, the order-by-order book) and the
// history replay's bar collection. Input: records of [target byte][length, 2 bytes little-endian][frame bytes];
// an even target byte feeds the ticker, an odd one the replay. After every frame the book must hold only levels
// above 1e-9, and its payload at most 200 levels per side, bids strictly descending and asks strictly ascending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "rithmic_link/dispatch.hpp"

namespace {

void check_book(const dk::MarketByOrderBook& book) {
  for (const auto& [key, size] : book.bids) {
    if (!(size > dk::kBookLevelFloor)) std::abort();
  }
  for (const auto& [key, size] : book.asks) {
    if (!(size > dk::kBookLevelFloor)) std::abort();
  }
  const auto levels = dk::rithmic_book_levels(book, dk::kRithmicBookDepth);
  if (!levels) {
    if (!book.bids.empty() && !book.asks.empty()) std::abort();
    return;
  }
  if (levels->bids.size() > 200 || levels->asks.size() > 200) std::abort();
  for (std::size_t i = 1; i < levels->bids.size(); ++i) {
    if (!(levels->bids[i].price < levels->bids[i - 1].price)) std::abort();
  }
  for (std::size_t i = 1; i < levels->asks.size(); ++i) {
    if (!(levels->asks[i].price > levels->asks[i - 1].price)) std::abort();
  }
  for (const auto& level : levels->bids) {
    if (!(level.size > dk::kBookLevelFloor)) std::abort();
  }
  for (const auto& level : levels->asks) {
    if (!(level.size > dk::kBookLevelFloor)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dk::TickerDispatch ticker;
  ticker.symbol = "ES.c";
  ticker.book_throttle = std::chrono::milliseconds(0);
  std::map<std::int64_t, dk::Candle> bars;
  std::size_t emitted = 0;
  const dk::RithmicEmit emit = [&](std::string_view, std::string payload) { emitted += payload.size(); };
  const auto start = std::chrono::steady_clock::time_point{};
  std::size_t at = 0;
  int frame_no = 0;
  while (at + 3 <= size) {
    const std::uint8_t target = data[at];
    const std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    const std::size_t take = length < size - at ? length : size - at;
    const std::string_view frame(reinterpret_cast<const char*>(data + at), take);
    at += take;
    ++frame_no;
    if (target % 2 == 0) {
      const auto failed = dk::rithmic_ticker_dispatch(ticker, frame, 1'800'000'000,
                                                      start + std::chrono::milliseconds(frame_no * 50), emit);
      if (failed && failed->empty()) std::abort();  // a failure always says what failed
      check_book(ticker.book);
    } else {
      const auto failed = dk::rithmic_history_take(bars, frame, "ESZ6", dk::rithmic::BarType::minute);
      if (failed && failed->empty()) std::abort();
    }
  }
  return 0;
}
