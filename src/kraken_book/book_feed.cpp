/*
 * Turns the text of Kraken's futures and spot book feeds into book changes, and builds the
 * subscription texts. Futures messages are parsed into a tree and applied at once. Spot book
 * messages first go through a strict scanner for Kraken's compact layout; when the scan gives up,
 * a pull reader re-reads the text, and kraken_spot_apply_changes applies the resulting level
 * changes. Both spot apply paths clear the book on a snapshot and drop changes until one arrives,
 * using a have_snapshot flag the caller keeps. BookPacer only times frames and columns.
 */
#include "kraken_book/book_feed.hpp"

#include <charconv>

#include "kraken_book/trade_reader.hpp"
#include "records/json_writer.hpp"

namespace dk {

namespace {

// The symbol goes through the JSON string writer, so quotes or backslashes in it are escaped and
// cannot break the subscription text.
std::string symbol_array(std::string_view symbol) {
  std::string out = "[";
  json::write_string(out, symbol);
  out += "]";
  return out;
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->kind() == json::Kind::String ? &value->as_string() : nullptr;
}

// Entries that are not objects, or whose price is not above zero, are skipped; the qty, 0 when
// missing, goes to kraken_book_apply_level unchecked.
void apply_futures_entries(KrakenBook& book, const json::Value* entries, std::string_view side) {
  if (entries == nullptr || entries->kind() != json::Kind::Array) return;
  for (const json::Value& entry : entries->as_array()) {
    if (!entry.is_object()) continue;
    const double price = json_number_or_zero(entry.find("price"));
    if (!(price > 0)) continue;
    kraken_book_apply_level(book, side, price, json_number_or_zero(entry.find("qty")));
  }
}

}  // namespace

std::string kraken_futures_subscription(std::string_view product) {
  return R"({"event":"subscribe","feed":"book","product_ids":)" + symbol_array(product) + "}";
}

std::string kraken_spot_book_subscription(std::string_view pair) {
  return R"({"method":"subscribe","params":{"channel":"book","depth":1000,"symbol":)" + symbol_array(pair) + "}}";
}

std::string kraken_spot_trade_subscription(std::string_view pair) {
  return R"({"method":"subscribe","params":{"channel":"trade","symbol":)" + symbol_array(pair) + "}}";
}

std::optional<std::string> kraken_spot_pair_of(std::string_view product) {
  // E.g. "PF_XBTUSD" (9 bytes) gives base substr(3, 3) = "XBT", written as "BTC/USD"; "PF_ETHUSD"
  // gives "ETH/USD". The size test rejects "PF_USD", whose base would be empty.
  if (!product.starts_with("PF_") || !product.ends_with("USD") || product.size() <= 6) return std::nullopt;
  std::string_view base = product.substr(3, product.size() - 6);
  if (base == "XBT") base = "BTC";
  return std::string(base) + "/USD";
}

bool kraken_futures_apply(KrakenBook& book, std::string_view text) {
  Result<json::Value> parsed = json::Value::parse(text);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value& message = *parsed;
  const std::string* feed = text_member(message, "feed");
  if (feed == nullptr) return false;
  if (*feed == "book") {
    const std::string* side = text_member(message, "side");
    const double price = json_number_or_zero(message.find("price"));
    // A book change with another side, or with a price not above zero, changes nothing yet still
    // returns true below.
    if (side != nullptr && (*side == "buy" || *side == "sell") && price > 0) {
      kraken_book_apply_level(book, *side, price, json_number_or_zero(message.find("qty")));
    }
    return true;
  }
  if (*feed == "book_snapshot") {
    // The snapshot replaces the book whole: it is cleared first, then bids are applied as "buy"
    // and asks as "sell".
    book.clear();
    apply_futures_entries(book, message.find("bids"), "buy");
    apply_futures_entries(book, message.find("asks"), "sell");
    return true;
  }
  return false;
}

std::optional<SpotMessage> kraken_read_spot_message(std::string_view text) {
  Result<json::Value> parsed = json::Value::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  SpotMessage message;
  message.root = std::move(*parsed);
  if (const std::string* channel = text_member(message.root, "channel")) message.channel = *channel;
  if (const std::string* type = text_member(message.root, "type")) message.type = *type;
  const json::Value* data = message.root.find("data");
  // data points into message.root, so it is valid only while that root holds the same value.
  if (data != nullptr && data->kind() == json::Kind::Array) message.data = &data->as_array();
  return message;
}

bool kraken_spot_apply_book(KrakenBook& book, bool& have_snapshot, const SpotMessage& message) {
  if (message.channel != "book" || message.data == nullptr) return false;
  if (message.type == "snapshot") {
    book.clear();
    have_snapshot = true;
  }
  // Updates before the first snapshot are dropped so they never patch an empty book; the flag
  // belongs to the caller and lasts across messages.
  if (!have_snapshot) return false;
  for (const json::Value& element : *message.data) kraken_parse_book_levels(book, element);
  kraken_book_cut(book, kSpotBookDepth);
  return true;
}

namespace {

// A number member as a double; anything else is skipped and counts as 0.
bool read_number_or_zero(json::Reader& reader, double& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::Number) {
    out = 0;
    return reader.skip_value();
  }
  json::Number number;
  if (!reader.read_number(number)) return false;
  out = number.as_f64();
  return true;
}

// One side's entries {price, qty}; a member that is no array adds nothing.
bool read_levels(json::Reader& reader, bool bid, std::vector<SpotLevelChange>& out) {
  // out is cleared first, so when "bids" appears twice only the last list survives; a member that
  // is not an array is skipped and yields no levels.
  out.clear();
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::Array) return reader.skip_value();
  if (!reader.begin_array()) return false;
  for (bool more = true;;) {
    if (!reader.next_element(more)) return false;
    if (!more) return true;
    if (!reader.peek(kind)) return false;
    if (kind != json::Kind::Object) {
      if (!reader.skip_value()) return false;
      continue;
    }
    double price = 0, qty = 0;
    if (!reader.begin_object()) return false;
    for (bool members = true;;) {
      std::string_view key;
      if (!reader.next_key(key, members)) return false;
      if (!members) break;
      if (!reader.colon()) return false;
      if (key == "price") {
        if (!read_number_or_zero(reader, price)) return false;
      } else if (key == "qty") {
        if (!read_number_or_zero(reader, qty)) return false;
      } else if (!reader.skip_value()) {
        return false;
      }
    }
    // Levels priced at zero or below are dropped; a qty of 0 is kept, since
    // kraken_spot_apply_changes reads it as a removal.
    if (price > 0) out.push_back({bid, kraken_price_key(price), qty});
  }
}

// One element of "data": its bids, then its asks, whatever their order in the text (the last of a repeated key).
bool read_element(json::Reader& reader, std::vector<SpotLevelChange>& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::Object) return reader.skip_value();
  // The thread_local buffers are reused across calls, and filling each side separately puts bids
  // ahead of asks even when "asks" comes first in the text.
  thread_local std::vector<SpotLevelChange> bids, asks;
  bids.clear();
  asks.clear();
  if (!reader.begin_object()) return false;
  for (bool more = true;;) {
    std::string_view key;
    if (!reader.next_key(key, more)) return false;
    if (!more) break;
    if (!reader.colon()) return false;
    if (key == "bids") {
      if (!read_levels(reader, true, bids)) return false;
    } else if (key == "asks") {
      if (!read_levels(reader, false, asks)) return false;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  out.insert(out.end(), bids.begin(), bids.end());
  out.insert(out.end(), asks.begin(), asks.end());
  return true;
}

bool read_text_member(json::Reader& reader, std::string& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::String) {
    out.clear();
    return reader.skip_value();
  }
  return reader.read_string(out);
}


// Kraken's own compact form of a spot message, read by a scanner that gives up (and leaves the message to the pull
// reader) at the first byte it does not expect: {"channel":"...","type":"...","data":[{...},...]}, plain ASCII
// strings without escapes, elements whose members are "bids"/"asks" level lists (each at most once) or other
// strings and numbers, levels {"price":n,"qty":n}.
class KrakenScanner {
 public:
  explicit KrakenScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Keys must come in exactly this order with no whitespace anywhere, and "channel" and "type" are
  // both required; any other layout returns false, and the caller re-reads the text.
  bool read(SpotBookChanges& out) {
    if (!literal(R"({"channel":")") || !string_body(out.channel) || !literal(R"(,"type":")") ||
        !string_body(out.type) || !literal(R"(,"data":[)")) {
      return false;
    }
    out.data_is_array = true;
    if (peek(']')) {
      ++at_;
    } else {
      for (;;) {
        if (!element(out.changes)) return false;
        if (peek(',')) {
          ++at_;
          continue;
        }
        if (!literal("]")) return false;
        break;
      }
    }
    // Trailing bytes, even a newline, fail the scan.
    return literal("}") && at_ == end_;
  }

 private:
  bool peek(char c) const { return at_ < end_ && *at_ == c; }

  bool literal(std::string_view text) {
    if (static_cast<std::size_t>(end_ - at_) < text.size() || std::string_view(at_, text.size()) != text) return false;
    at_ += text.size();
    return true;
  }

  // The rest of a string after its opening quote, through the closing one.
  bool string_view_body(std::string_view& out) {
    const char* from = at_;
    while (at_ < end_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        out = std::string_view(from, static_cast<std::size_t>(at_ - from));
        ++at_;
        return true;
      }
      // Escapes, control bytes and non-ASCII bytes end the fast path rather than being decoded.
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++at_;
    }
    return false;
  }
  bool string_body(std::string& out) {
    std::string_view view;
    if (!string_view_body(view)) return false;
    out.assign(view);
    return true;
  }

  // A JSON number by its grammar, as a double; integers of more than 18 digits are left to the pull reader.
  bool number(double& out) {
    const char* from = at_;
    if (peek('-')) ++at_;
    const char* digits = at_;
    // A leading 0 takes no more digits, so in "012" only "0" is read and the next literal check
    // fails on "1".
    if (peek('0')) {
      ++at_;
    } else if (at_ < end_ && *at_ >= '1' && *at_ <= '9') {
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    } else {
      return false;
    }
    bool integer = true;
    if (peek('.')) {
      integer = false;
      ++at_;
      const char* fraction = at_;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      if (at_ == fraction) return false;
    }
    if (peek('e') || peek('E')) {
      integer = false;
      ++at_;
      if (peek('+') || peek('-')) ++at_;
      const char* exponent = at_;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      if (at_ == exponent) return false;
    }
    // digits starts after any minus sign, so "-123456789012345678" (18 digits) still scans;
    // numbers with a fraction or exponent skip this limit.
    if (integer && at_ - digits > 18) return false;
    const auto [end, error] = std::from_chars(from, at_, out);
    return error == std::errc() && end == at_;
  }

  bool levels(bool bid, std::vector<SpotLevelChange>& out) {
    out.clear();
    if (!literal("[")) return false;
    if (peek(']')) {
      ++at_;
      return true;
    }
    for (;;) {
      double price = 0, qty = 0;
      // Each level must be exactly {"price":n,"qty":n} in that order; an extra member or a space
      // fails the scan.
      if (!literal(R"({"price":)") || !number(price) || !literal(R"(,"qty":)") || !number(qty) || !literal("}")) {
        return false;
      }
      if (price > 0) out.push_back({bid, kraken_price_key(price), qty});
      if (peek(',')) {
        ++at_;
        continue;
      }
      return literal("]");
    }
  }

  bool element(std::vector<SpotLevelChange>& out) {
    thread_local std::vector<SpotLevelChange> bids, asks;
    bids.clear();
    asks.clear();
    bool seen_bids = false, seen_asks = false;
    if (!literal("{")) return false;
    if (!peek('}')) {
      for (;;) {
        std::string_view key;
        if (!literal("\"") || !string_view_body(key) || !literal(":")) return false;
        if (key == "bids") {
          // A second "bids" or "asks" fails the scan, which leaves the pull reader to apply its
          // last-one-wins rule.
          if (seen_bids || !levels(true, bids)) return false;
          seen_bids = true;
        } else if (key == "asks") {
          if (seen_asks || !levels(false, asks)) return false;
          seen_asks = true;
        } else if (peek('"')) {
          ++at_;
          std::string_view ignored;
          if (!string_view_body(ignored)) return false;
        } else {
          double ignored = 0;
          if (!number(ignored)) return false;
        }
        if (peek(',')) {
          ++at_;
          continue;
        }
        break;
      }
    }
    if (!literal("}")) return false;
    out.insert(out.end(), bids.begin(), bids.end());
    out.insert(out.end(), asks.begin(), asks.end());
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool kraken_read_spot_changes(std::string_view text, SpotBookChanges& out) {
  out.channel.clear();
  out.type.clear();
  out.data_is_array = false;
  out.changes.clear();
  // The scanner is tried first; when it fails, out is reset again because the failed scan may have
  // filled part of it.
  if (KrakenScanner(text).read(out)) return true;
  out.channel.clear();
  out.type.clear();
  out.data_is_array = false;
  out.changes.clear();
  json::Reader reader(text);
  json::Kind kind;
  if (!reader.peek(kind) || kind != json::Kind::Object || !reader.begin_object()) return false;
  for (bool more = true;;) {
    std::string_view key;
    if (!reader.next_key(key, more)) return false;
    if (!more) break;
    if (!reader.colon()) return false;
    // The pull reader takes keys in any order; a non-string channel or type reads as empty, and a
    // repeated "data" keeps only its last list because changes is cleared each time.
    if (key == "channel") {
      if (!read_text_member(reader, out.channel)) return false;
    } else if (key == "type") {
      if (!read_text_member(reader, out.type)) return false;
    } else if (key == "data") {
      out.changes.clear();
      if (!reader.peek(kind)) return false;
      out.data_is_array = kind == json::Kind::Array;
      // A "data" that is not an array marks the message, so kraken_spot_apply_changes ignores it.
      if (!out.data_is_array) {
        if (!reader.skip_value()) return false;
        continue;
      }
      if (!reader.begin_array()) return false;
      for (bool elements = true;;) {
        if (!reader.next_element(elements)) return false;
        if (!elements) break;
        if (!read_element(reader, out.changes)) return false;
      }
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  return reader.finish();
}

bool kraken_spot_apply_changes(KrakenBook& book, bool& have_snapshot, const SpotBookChanges& message) {
  if (message.channel != "book" || !message.data_is_array) return false;
  if (message.type == "snapshot") {
    book.clear();
    have_snapshot = true;
  }
  if (!have_snapshot) return false;
  for (const SpotLevelChange& change : message.changes) {
    BookSide& side = change.bid ? book.bids : book.asks;
    // A positive qty sets that price's level, and 0 or below erases it: a bid change with qty 0
    // removes that key from book.bids.
    if (change.qty > 0) {
      side.insert_or_assign(change.key, change.qty);
    } else {
      side.erase(change.key);
    }
  }
  // The cut to kSpotBookDepth runs once after the whole message, so the book may hold more levels
  // while the message is being applied.
  kraken_book_cut(book, kSpotBookDepth);
  return true;
}

std::vector<KrakenTrade> kraken_spot_trades(const SpotMessage& message, std::string_view pair,
                                            const std::function<std::int64_t()>& now_ms) {
  std::vector<KrakenTrade> out;
  // Only "update" messages give trades, so a "snapshot" on the trade channel yields none.
  if (message.channel != "trade" || message.type != "update" || message.data == nullptr) return out;
  for (const json::Value& element : *message.data) {
    if (std::optional<KrakenTrade> trade = kraken_parse_trade(element, pair, now_ms)) out.push_back(std::move(*trade));
  }
  return out;
}

BookPacer::Due BookPacer::due(TimePoint now) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  Due due;
  // With no earlier send, each is due at once. Elapsed time is truncated to whole milliseconds:
  // with a 100 ms interval, 99.6 ms elapsed counts as 99 and is not yet due.
  due.frame = !last_frame_ || duration_cast<milliseconds>(now - *last_frame_) >= frame_interval_;
  due.column = !last_column_ || duration_cast<milliseconds>(now - *last_column_) >= column_interval_;
  return due;
}

}  // namespace dk
