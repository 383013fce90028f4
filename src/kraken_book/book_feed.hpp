#pragma once
// The two Kraken book feeds as text in and book changes out: the subscriptions sent, the futures (v1) book
// messages applied to a book, the spot (v2) messages read into their channel, type and data, and the pacing of
// frames and columns. Runtime-free, so that the handlers can be fuzzed alone.
//
// Kraken's book checksum (CRC32 of the top levels) and the futures feed's sequence numbers are not checked: a check
// needs each instrument's price and size precisions, and a false mismatch would loop reconnects. A bad book is
// bounded instead by the cut to the subscribed depth, the idle limit and the snapshot every reconnect brings.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kraken_book/book_model.hpp"
#include "records/json_reader.hpp"
#include "records/json_value.hpp"
#include "records/market.hpp"

namespace dk {

inline constexpr int kSpotBookDepth = 1000;

// {"event":"subscribe","feed":"book","product_ids":[product]}
std::string kraken_futures_subscription(std::string_view product);
// {"method":"subscribe","params":{"channel":"book","depth":1000,"symbol":[pair]}}
std::string kraken_spot_book_subscription(std::string_view pair);
// {"method":"subscribe","params":{"channel":"trade","symbol":[pair]}}
std::string kraken_spot_trade_subscription(std::string_view pair);

// The spot pair whose book feeds a futures product's heat: PF_{base}USD gives {base}/USD (XBT written BTC).
std::optional<std::string> kraken_spot_pair_of(std::string_view product);

// Applies one futures message: a "book_snapshot" replaces the book, a "book" change sets or removes one level.
// True when the message was one of those two (a frame check follows), false when it was ignored.
bool kraken_futures_apply(KrakenBook& book, std::string_view text);

// A spot (v2) message with the members the streams read.
struct SpotMessage {
  json::Value root;
  std::string channel;
  std::string type;
  const json::Value::Array* data = nullptr;  // inside root; null when "data" is no array
};
// None when the text is no JSON object.
std::optional<SpotMessage> kraken_read_spot_message(std::string_view text);

// One spot book message applied to a book that follows snapshots: a snapshot empties it first, anything before the
// first snapshot is dropped, and the book is cut to the subscribed depth after the message. True when applied.
bool kraken_spot_apply_book(KrakenBook& book, bool& have_snapshot, const SpotMessage& message);

// A spot message read in one pass without a tree (the book channel's hot path): its channel and type, and the level
// changes of its "data" elements in the order they apply (each element's bids, then its asks).
struct SpotLevelChange {
  bool bid = false;
  std::int64_t key = 0;
  double qty = 0;
};
struct SpotBookChanges {
  std::string channel;
  std::string type;
  bool data_is_array = false;
  std::vector<SpotLevelChange> changes;
};
// False when the text is no JSON object (nothing of it is then used).
bool kraken_read_spot_changes(std::string_view text, SpotBookChanges& out);
// The same rules as kraken_spot_apply_book, for changes read in one pass.
bool kraken_spot_apply_changes(KrakenBook& book, bool& have_snapshot, const SpotBookChanges& message);

// The trades of a trade update (elements that do not read are dropped); empty for anything else.
std::vector<KrakenTrade> kraken_spot_trades(const SpotMessage& message, std::string_view pair,
                                            const std::function<std::int64_t()>& now_ms);

// When a stream's next frame (for the page) and column (for the book file) are due: the first at once, then at
// least the interval apart, measured in whole milliseconds.
class BookPacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Due {
    bool frame = false;
    bool column = false;
    bool any() const { return frame || column; }
  };

  BookPacer(std::chrono::milliseconds frame_interval, std::chrono::milliseconds column_interval)
      : frame_interval_(frame_interval), column_interval_(column_interval) {}

  Due due(TimePoint now) const;
  void frame_sent(TimePoint now) { last_frame_ = now; }
  void column_written(TimePoint now) { last_column_ = now; }

 private:
  std::chrono::milliseconds frame_interval_;
  std::chrono::milliseconds column_interval_;
  std::optional<TimePoint> last_frame_;
  std::optional<TimePoint> last_column_;
};

}  // namespace dk
