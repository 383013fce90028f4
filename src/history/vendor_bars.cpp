/*
 * Converts decoded vendor bar records into Candles and checks a symbol before it becomes a URL
 * path segment. The body readers decode first and fail only with the JSON reader's error.
 */
#include "history/vendor_bars.hpp"

#include "core/text.hpp"
#include "core/time_text.hpp"

namespace dk {

std::vector<Candle> bars_ms_to_secs(const std::vector<PolygonBar>& bars) {
  std::vector<Candle> out;
  out.reserve(bars.size());
  // Integer division truncates: a t of 1700000000999 ms gives 1700000000 s.
  for (const PolygonBar& b : bars) out.push_back(Candle{b.t / 1000, b.o, b.h, b.l, b.c, b.v});
  return out;
}

std::vector<Candle> alpaca_bars_to_candles(const std::vector<HistBar>& bars) {
  std::vector<Candle> out;
  out.reserve(bars.size());
  for (const HistBar& b : bars) {
    const auto time = rfc3339_unix_seconds(b.t);
    if (!time) continue;
    out.push_back(Candle{*time, b.o, b.h, b.l, b.c, b.v});
  }
  return out;
}

Result<std::vector<Candle>> polygon_body_candles(std::string_view body) {
  auto reply = json_read_agg_resp(body);
  if (!reply) return fail(reply.error());
  // An absent results field means no bars in the window, so it gives an empty list rather than an
  // error.
  if (!reply->results) return std::vector<Candle>{};
  return bars_ms_to_secs(*reply->results);
}

Result<std::vector<Candle>> alpaca_body_candles(std::string_view body) {
  auto reply = json_read_hist_bars(body);
  if (!reply) return fail(reply.error());
  return alpaca_bars_to_candles(reply->bars);
}

Result<std::string> vendor_path_segment(std::string_view text, std::string_view also_keep) {
  // These forms are refused before encoding because percent-encoding leaves '.' unchanged, so they
  // would reach the path as they are.
  if (text.empty() || text == "." || text == "..") return fail("not a usable symbol (empty, \".\" or \"..\")");
  return percent_encode(text, also_keep);
}

}  // namespace dk
