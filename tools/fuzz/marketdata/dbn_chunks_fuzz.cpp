// Arbitrary bytes as a decompressed DBN reply, fed in chunks whose sizes the input's first bytes choose: no crash,
// and the records, the bars, the gateway's messages, the instrument map and the outcome are the same as when the
// whole reply comes in one piece.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/dbn_decoder.hpp"
#include "marketdata/dbn_gateway_records.hpp"
#include "marketdata/dbn_instrument_map.hpp"
#include "marketdata/dbn_records.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Holds what one decoding run produced. `messages` adds 1 plus the text length for each error or
// system message, so both the number of messages and their lengths must agree between the two
// runs.
struct Outcome {
  std::vector<std::string> records;
  std::size_t bars = 0;
  std::size_t trades = 0;
  std::size_t messages = 0;
  std::size_t instruments = 0;
  bool ok = false;
};

// The callback checks that each record is at least 16 bytes long and a multiple of 4. It then
// keeps the record, counts bars and trades, and updates the instrument map. `ok` is true only if
// every `feed` and the final `finish` succeed.
Outcome decode(std::string_view data, const std::vector<std::size_t>& sizes) {
  Outcome out;
  dk::DbnInstrumentMap map;
  dk::DbnDecoder decoder([&](std::string_view record) -> dk::Result<void> {
    check(record.size() >= 16 && record.size() % 4 == 0);
    out.records.emplace_back(record);
    if (auto bar = dk::dbn_read_ohlcv_candle(record); bar && *bar) ++out.bars;
    if (auto trade = dk::dbn_read_trade(record); trade && *trade) ++out.trades;
    if (auto m = dk::dbn_read_symbol_mapping(record); m && *m) {
      check((*m)->input_symbol.size() < record.size() && (*m)->output_symbol.size() < record.size());
    }
    if (auto e = dk::dbn_read_error_message(record); e && *e) out.messages += 1 + (*e)->text.size();
    if (auto s = dk::dbn_read_system_message(record); s && *s) out.messages += 1 + (*s)->text.size();
    (void)map.update(record);
    return {};
  });
  std::size_t at = 0;
  bool ok = true;
  // An empty `sizes` feeds all the data at once. Otherwise the sizes repeat in turn and the last
  // piece is cut to what remains; for example, 20 bytes with sizes {8, 3} are fed as 8, 3, 8, 1.
  // Feeding stops at the first failure.
  for (std::size_t i = 0; ok && at < data.size(); ++i) {
    const std::size_t n = sizes.empty() ? data.size() : std::min(data.size() - at, sizes[i % sizes.size()]);
    ok = static_cast<bool>(decoder.feed(data.substr(at, n)));
    at += n;
  }
  out.ok = ok && static_cast<bool>(decoder.finish());
  out.instruments = map.size();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets how many chunk sizes follow, from 0 to 7 and capped by the remaining
  // bytes. Each of those bytes mod 64 plus 1 gives a size from 1 to 64, and the decoded body
  // starts after them.
  const std::size_t plan = std::min<std::size_t>(data[0] % 8, size - 1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 1; i <= plan; ++i) sizes.push_back(data[i] % 64 + 1);
  const std::string_view body(reinterpret_cast<const char*>(data) + 1 + plan, size - 1 - plan);
  const Outcome whole = decode(body, {});
  const Outcome pieces = decode(body, sizes);
  check(whole.ok == pieces.ok);
  // Contents are compared only when the whole-piece run succeeded; a failure only has to match on
  // both sides.
  if (whole.ok) {
    check(whole.records == pieces.records);
    check(whole.bars == pieces.bars && whole.trades == pieces.trades);
    check(whole.messages == pieces.messages && whole.instruments == pieces.instruments);
  }
  return 0;
}
