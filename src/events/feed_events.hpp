#pragma once
// Feed entries become headlines: the fields of a MarketEvent from one entry of one source, with an id that stays
// the same from one refresh to the next.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "events/feed_parser.hpp"
#include "events/feed_table.hpp"
#include "records/news.hpp"

namespace dk {

// "{name}-{hash}": SipHash-1-3 with zero keys over the title's bytes and one byte 0xFF, in lower-case hex without
// leading zeros.
std::string events_fallback_id(std::string_view feed_name, std::string_view title);

// Whether an address may be a headline's link: it begins with "http://" or "https://", in lower case.
bool events_is_web_address(std::string_view url);

// Parse and convert a whole body: one headline per entry with a non-empty title, in feed order; no partial list on
// failure.
Result<std::vector<MarketEvent>> events_from_feed(std::string_view body, const FeedSource& source,
                                                  std::string_view charset_hint = {});

}  // namespace dk
