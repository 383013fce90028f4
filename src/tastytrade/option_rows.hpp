#pragma once
// Options-stream rows to one frame per FEED_DATA message: option quotes, Greeks, trades and open interest, each
// row keyed by the symbol the server sent.
#include <vector>

#include "records/tastytrade.hpp"
#include "tastytrade/dxlink_rows.hpp"

namespace dk {

// Adds the batch's usable rows to the frame (Quote, Greeks, Trade, Summary; other types add nothing).
void tasty_option_rows(const DxBatch& batch, OptionFrame& frame);

inline bool option_frame_empty(const OptionFrame& f) {
  return f.quotes.empty() && f.greeks.empty() && f.trades.empty() && f.summaries.empty();
}

}  // namespace dk
