#pragma once
// The dxlink messages this program sends, built as sorted-key compact JSON: set-up, authorisation, the feed
// channel request, the feed set-up with the fields each user asks for, subscriptions and the keep-alive.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/json_value.hpp"

namespace dk {

// An event type with the field names asked for, in order.
using DxFieldList = std::pair<std::string, std::vector<std::string>>;

std::string dxlink_setup_text();
std::string dxlink_auth_text(const std::string& token);
std::string dxlink_channel_request_text(int channel);
// `period` is written as given: json integer 60 or float 0.1 / 0.5.
std::string dxlink_feed_setup_text(int channel, const json::Value& period, const std::vector<DxFieldList>& fields);
std::string dxlink_subscription_text(int channel, json::Value::Array add);
std::string dxlink_keepalive_text();

// One subscription entry {"symbol","type"} or, with a start, {"fromTime","symbol","type"}.
json::Value dxlink_entry(std::string symbol, std::string type);
json::Value dxlink_entry(std::string symbol, std::string type, std::int64_t from_time_ms);

}  // namespace dk
