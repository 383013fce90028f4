#pragma once
// Alpaca's replies turned into what the page receives: amounts read from Alpaca's number texts, the quote's last
// price and day change from the snapshot's parts.
#include <string>

#include "records/broker.hpp"
#include "records/broker_replies.hpp"

namespace dk {

// "USD" when Alpaca gives no currency; `paper` says which account was read.
AlpacaAccount alpaca_account_from(const AlpacaRawAccount& raw, bool paper);
AlpacaPosition alpaca_position_from(const AlpacaRawPosition& raw);
// `live` says which account the order belongs to.
AlpacaOrder alpaca_order_from(const AlpacaRawOrder& raw, bool live);

// last: the trade price when above 0, else the day bar's close. The change is measured against the previous close
// (none without one) from the day bar's close, or, when Alpaca sends no day bar, from the trade price (none
// without either): a missing day bar never reads as a fall to 0.
AlpacaQuote alpaca_quote_from(const RawSnapshot& snapshot, std::string symbol);

}  // namespace dk
