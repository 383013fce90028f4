// Arbitrary bytes as a compressed range reply: zstd frames into the DBN decoder into the bar view, in two chunks
// split where the input says. No crash; a failure is a text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "marketdata/dbn_decoder.hpp"
#include "marketdata/dbn_records.hpp"
#include "marketdata/zstd_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = body.empty() ? 0 : data[0] % (body.size() + 1);
  dk::DbnDecoder decoder([](std::string_view record) -> dk::Result<void> {
    auto bar = dk::dbn_read_ohlcv_candle(record);
    if (!bar) {
      if (bar.error().empty()) std::abort();
      return dk::fail(bar.error());
    }
    return {};
  });
  dk::ZstdStream zstd([&](std::string_view d) { return decoder.feed(d); });
  auto r = zstd.feed(body.substr(0, split));
  if (r) r = zstd.feed(body.substr(split));
  if (r) r = zstd.finish();
  if (r) r = decoder.finish();
  if (!r && r.error().empty()) std::abort();
  return 0;
}
