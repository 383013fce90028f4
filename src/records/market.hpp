#pragma once
// Market-data records shared by the vendors, the brokers and the page.
#include <cstdint>

#include "records/codec.hpp"

namespace dk {

// One price bar; time in Unix seconds.
struct Candle {
  std::int64_t time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};
constexpr auto describe_record(const Candle*) {
  return json::record<Candle>("Candle", json::field("time", &Candle::time), json::field("open", &Candle::open),
                              json::field("high", &Candle::high), json::field("low", &Candle::low),
                              json::field("close", &Candle::close), json::field("volume", &Candle::volume));
}

inline Result<std::vector<Candle>> json_read_candle_list(const json::Value& v) {
  return json::read_value<std::vector<Candle>>(v);
}

}  // namespace dk
