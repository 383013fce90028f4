// Any text frame through the book feeds' handling up to the frames: the first byte picks the futures (v1) or the
// spot (v2) handler, the rest is the message; the book then yields its frame with both heat forms and its column.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kraken_book/book_feed.hpp"
#include "kraken_book/book_file.hpp"
#include "kraken_book/book_model.hpp"
#include "records/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  dk::KrakenBook book;
  dk::KrakenBook spot;
  dk::kraken_book_apply_level(spot, "buy", 100, 1);
  dk::kraken_book_apply_level(spot, "sell", 101, 1);
  if ((data[0] & 1) == 0) {
    dk::kraken_futures_apply(book, text);
  } else {
    // The one-pass reader and the tree reader agree on every message.
    std::optional<dk::SpotMessage> message = dk::kraken_read_spot_message(text);
    dk::SpotBookChanges changes;
    const bool read = dk::kraken_read_spot_changes(text, changes);
    check(read == message.has_value());
    if (message) {
      bool have_snapshot = (data[0] & 2) != 0;
      bool have_snapshot_too = have_snapshot;
      dk::KrakenBook other;
      check(dk::kraken_spot_apply_book(book, have_snapshot, *message) ==
            dk::kraken_spot_apply_changes(other, have_snapshot_too, changes));
      check(book.bids == other.bids && book.asks == other.asks && have_snapshot == have_snapshot_too);
      check(book.bids.size() <= dk::kSpotBookDepth && book.asks.size() <= dk::kSpotBookDepth);
      (void)dk::kraken_spot_trades(*message, "P", [] { return std::int64_t{0}; });
    }
  }
  for (const auto& side : {book.bids, book.asks}) {
    for (const auto& [key, level_size] : side) check(level_size > 0);
  }
  std::optional<dk::BookFrame> frame = dk::kraken_book_top_levels(book, "P");
  if (!frame) return 0;
  check(frame->bids.size() <= dk::kFrameDepth && frame->asks.size() <= dk::kFrameDepth);
  dk::BookFrame merged = *frame;
  dk::kraken_merge_heat(merged, book, &spot);
  check(merged.heat_bids && merged.heat_bids->size() <= dk::kHeatDepth);
  dk::kraken_bucket_heat(*frame, book);
  check(frame->heat_asks && frame->heat_asks->size() <= dk::kHeatDepth);
  (void)dk::json::to_json(*frame);
  const std::string column = dk::kraken_encode_book_column(1, *frame);
  check(dk::kraken_decode_book_file(std::string(dk::kBookFileMagic) + column).size() == 1);
  return 0;
}
