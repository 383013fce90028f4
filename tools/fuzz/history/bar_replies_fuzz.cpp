// Arbitrary bytes as a Polygon aggregates reply and as an Alpaca bars reply, and as the symbol that goes into a
// vendor's path. No crash; a read reply never yields more candles than the body could hold; a segment keeps no
// byte that would end or leave the path segment.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "history/vendor_bars.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool segment_byte(char c) {
  const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  return alnum || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bars = dk::polygon_body_candles(text)) check(bars->size() <= size / 8 + 1);
  if (auto bars = dk::alpaca_body_candles(text)) check(bars->size() <= size / 8 + 1);
  for (std::string_view keep : {std::string_view{}, std::string_view{":"}}) {
    auto segment = dk::vendor_path_segment(text, keep);
    if (!segment) {
      check(text.empty() || text == "." || text == "..");
      continue;
    }
    check(segment->size() >= size);
    for (char c : *segment) check(segment_byte(c) && (c != ':' || keep == ":"));
  }
  return 0;
}
