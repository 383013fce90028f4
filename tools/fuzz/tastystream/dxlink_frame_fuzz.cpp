// Any text frame through the dxlink frame handling of the streams: parsing, FEED_CONFIG layouts, FEED_DATA
// cutting, and every row reader (trades, quotes, candles, option frames, history bars).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/codec.hpp"
#include "records/json_value.hpp"
#include "tastytrade/dxlink_rows.hpp"
#include "tastytrade/option_rows.hpp"
#include "tastytrade/stream_rows.hpp"

namespace {

// The layouts live for the whole fuzzing process, so a FEED_CONFIG in one input changes how later
// inputs' FEED_DATA is cut; they start with five event types and their field orders.
dk::DxLayouts& layouts() {
  static dk::DxLayouts held{{"Candle", {"eventSymbol", "time", "open", "high", "low", "close", "volume"}},
                            {"Quote", {"eventSymbol", "bidPrice", "askPrice", "bidSize", "askSize"}},
                            {"Trade", {"eventSymbol", "time", "price", "size", "tickDirection"}},
                            {"Greeks", {"eventSymbol", "volatility", "delta", "gamma", "theta", "vega", "rho"}},
                            {"Summary", {"eventSymbol", "openInterest"}}};
  return held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<dk::DxIncoming> incoming = dk::dxlink_read_incoming(text);
  auto parsed = dk::json::Value::parse(text);
  // The one-pass reader and the tree agree on what is JSON.
  if (incoming.has_value() != parsed.has_value() && parsed && parsed->is_object()) __builtin_trap();
  if (!parsed || !incoming) return 0;
  // Both readers must report the same message type.
  if (incoming->type != dk::dxlink_type(*parsed)) __builtin_trap();
  const std::string_view type = incoming->type;
  if (type == "FEED_CONFIG") {
    dk::dxlink_update_layouts(layouts(), *parsed);
    // Past 64 entries the map is emptied, including the five starting layouts, so it cannot grow
    // without bound across inputs.
    if (layouts().size() > 64) layouts().clear();
    return 0;
  }
  const dk::DxSymbolMap symbols{{"AAPL", {"stock:AAPL", "AAPL"}}, {"ES", {"ES"}}};
  const dk::DxSymbolMap candles{{"ES{=m}", {"ES"}}};
  dk::OptionFrame frame;
  std::string sink;
  for (const dk::DxBatch& batch : dk::dxlink_batches(layouts(), incoming->feed)) {
    for (const auto& t : dk::tasty_trade_rows(batch, symbols, 1)) sink += dk::json::to_json(t);
    for (const auto& q : dk::tasty_quote_rows(batch, symbols)) sink += dk::json::to_json(q);
    for (const auto& c : dk::tasty_candle_rows(batch, candles)) sink += dk::json::to_json(c);
    // The candle field positions are found once per batch and reused for every row.
    const dk::DxCandleFields at(*batch.fields);
    // Each row's bar is read and thrown away; only a crash or trap counts here.
    for (std::size_t r = 0; r < batch.rows(); ++r) (void)dk::tasty_candle_bar(batch, at, r);
    dk::tasty_option_rows(batch, frame);
  }
  // One option frame collects every batch and is written once at the end.
  sink += dk::json::to_json(frame);
  // Masking with 0 always returns 0 while keeping the written text in use.
  return static_cast<int>(sink.size() & 0);
}
