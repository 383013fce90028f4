// Arbitrary bytes as a Kraken spot OHLC reply: no crash, and every bar that comes out is a completed day (before
// today's start) with a positive close and writes JSON that reads again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kraken/replies.hpp"
#include "records/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::int64_t kToday = 1'797'465'600;  // 2026-12-17 00:00 UTC

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto reply = dk::json::Value::parse(body);
  if (!reply) return 0;
  auto bars = dk::kraken_spot_daily_rows(*reply, kToday);
  if (!bars) {
    check(bars.error().starts_with("Kraken OHLC: "));
    return 0;
  }
  for (const dk::Candle& bar : *bars) {
    check(bar.time < kToday);
    check(bar.close > 0);
  }
  check(dk::json::Value::parse(dk::json::to_json(*bars)).has_value());
  return 0;
}
