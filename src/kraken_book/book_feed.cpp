#include "kraken_book/book_feed.hpp"

#include "kraken_book/trade_reader.hpp"
#include "records/json_writer.hpp"

namespace dk {

namespace {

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
    if (side != nullptr && (*side == "buy" || *side == "sell") && price > 0) {
      kraken_book_apply_level(book, *side, price, json_number_or_zero(message.find("qty")));
    }
    return true;
  }
  if (*feed == "book_snapshot") {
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
  if (data != nullptr && data->kind() == json::Kind::Array) message.data = &data->as_array();
  return message;
}

bool kraken_spot_apply_book(KrakenBook& book, bool& have_snapshot, const SpotMessage& message) {
  if (message.channel != "book" || message.data == nullptr) return false;
  if (message.type == "snapshot") {
    book.clear();
    have_snapshot = true;
  }
  if (!have_snapshot) return false;
  for (const json::Value& element : *message.data) kraken_parse_book_levels(book, element);
  kraken_book_cut(book, kSpotBookDepth);
  return true;
}

std::vector<KrakenTrade> kraken_spot_trades(const SpotMessage& message, std::string_view pair,
                                            const std::function<std::int64_t()>& now_ms) {
  std::vector<KrakenTrade> out;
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
  due.frame = !last_frame_ || duration_cast<milliseconds>(now - *last_frame_) >= frame_interval_;
  due.column = !last_column_ || duration_cast<milliseconds>(now - *last_column_) >= column_interval_;
  return due;
}

}  // namespace dk
