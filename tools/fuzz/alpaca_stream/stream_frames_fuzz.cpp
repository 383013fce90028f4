// Arbitrary bytes as one text frame of the Alpaca market-data stream, and as the tail of an RFC 3339 time: no crash,
// every trade that comes out has a symbol and a positive price and writes JSON that reads again, and the error text
// names the frame's code.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "alpaca_stream/stream_frames.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "records/codec.hpp"
#include "records/json_value.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const dk::AlpacaFrame frame = dk::alpaca_read_frame(text);
  for (const dk::TradePrint& trade : frame.trades) {
    check(!trade.symbol.empty());
    check(trade.price > 0);
    check(dk::json::Value::parse(dk::json::to_json(trade)).has_value());
  }
  if (frame.error) {
    const std::string line = dk::alpaca_error_frame_text(*frame.error);
    check(line.starts_with("alpaca error frame code=" + std::to_string(frame.error->code) + " msg="));
  }
  // The same bytes as a trade's time, whole and after a valid date.
  (void)dk::rfc3339_unix_seconds(text);
  (void)dk::rfc3339_unix_seconds("2024-01-02T" + std::string(text));
  // Whatever text the page sends as a ticker (valid UTF-8) becomes one JSON object.
  if (dk::is_valid_utf8(data, size)) check(dk::json::Value::parse(dk::alpaca_subscribe_text(text)).has_value());
  return 0;
}
