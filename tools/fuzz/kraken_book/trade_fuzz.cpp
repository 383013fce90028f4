// Any text as a trade message element: the trade reader accepts only numbers above 0 and "buy" or "sell", and never
// fails on anything else (the element itself, or each element of an array).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kraken_book/trade_reader.hpp"
#include "records/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void read_one(const dk::json::Value& element) {
  std::optional<dk::KrakenTrade> trade = dk::kraken_parse_trade(element, "P", [] { return std::int64_t{7}; });
  if (!trade) return;
  check(trade->price > 0 && trade->qty > 0 && (trade->side == "buy" || trade->side == "sell"));
  (void)dk::json::to_json(*trade);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)dk::rfc3339_unix_ms(text);
  dk::Result<dk::json::Value> value = dk::json::Value::parse(text);
  if (!value) return 0;
  read_one(*value);
  if (value->kind() == dk::json::Kind::Array) {
    for (const dk::json::Value& element : value->as_array()) read_one(element);
  }
  return 0;
}
