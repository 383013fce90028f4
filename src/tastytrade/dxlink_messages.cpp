/*
 * Builds the JSON text of each dxlink client message sent here: setup, auth, channel request, feed
 * setup, feed subscription and keepalive. It also builds the subscription entries. Each message is
 * an object dumped to a string. Setup, auth and keepalive go on channel 0, and the others go on
 * the channel passed in.
 */
#include "tastytrade/dxlink_messages.hpp"

namespace dk {

namespace {

std::string dump(json::Value::Object members) { return json::Value::object(std::move(members)).dump(); }

}  // namespace

std::string dxlink_setup_text() {
  // Candle history sends this first, right after connecting and before any auth.
  return dump({{"acceptKeepaliveTimeout", 60},
               {"channel", 0},
               {"keepaliveTimeout", 60},
               {"type", "SETUP"},
               {"version", "0.1-DXF-JS/0.3.0"}});
}

std::string dxlink_auth_text(const std::string& token) {
  return dump({{"channel", 0}, {"token", token}, {"type", "AUTH"}});
}

std::string dxlink_channel_request_text(int channel) {
  return dump({{"channel", channel},
               {"parameters", json::Value::object({{"contract", "AUTO"}})},
               {"service", "FEED"},
               {"type", "CHANNEL_REQUEST"}});
}

// Each (type, names) pair becomes one acceptEventFields member listing the names in the given
// order.
std::string dxlink_feed_setup_text(int channel, const json::Value& period, const std::vector<DxFieldList>& fields) {
  json::Value::Object by_type;
  for (const auto& [type, names] : fields) {
    json::Value::Array list;
    for (const std::string& name : names) list.emplace_back(name);
    by_type.emplace_back(type, json::Value(std::move(list)));
  }
  return dump({{"acceptAggregationPeriod", period},
               {"acceptDataFormat", "COMPACT"},
               {"acceptEventFields", json::Value::object(std::move(by_type))},
               {"channel", channel},
               {"type", "FEED_SETUP"}});
}

std::string dxlink_subscription_text(int channel, json::Value::Array add) {
  // reset is always sent as true. The entries in `add` are placed in the message as they are.
  return dump({{"add", json::Value(std::move(add))}, {"channel", channel}, {"reset", true}, {"type", "FEED_SUBSCRIPTION"}});
}

std::string dxlink_keepalive_text() { return dump({{"channel", 0}, {"type", "KEEPALIVE"}}); }

json::Value dxlink_entry(std::string symbol, std::string type) {
  return json::Value::object({{"symbol", std::move(symbol)}, {"type", std::move(type)}});
}

// Adds fromTime in milliseconds. Candle history fills it from tasty_history_from_time.
json::Value dxlink_entry(std::string symbol, std::string type, std::int64_t from_time_ms) {
  return json::Value::object(
      {{"fromTime", from_time_ms}, {"symbol", std::move(symbol)}, {"type", std::move(type)}});
}

}  // namespace dk
