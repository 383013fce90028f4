#include "events/feed_events.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/siphash.hpp"
#include "core/text.hpp"

namespace dk {

std::string events_fallback_id(std::string_view feed_name, std::string_view title) {
  SipHasher13 hasher;
  hasher.write(title);
  hasher.write_byte(0xFF);
  return fmt::format("{}-{:x}", feed_name, hasher.finish());
}

bool events_is_web_address(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

std::vector<MarketEvent> events_from_entries(std::vector<FeedEntry> entries, const FeedSource& source) {
  std::vector<MarketEvent> events;
  events.reserve(entries.size());
  for (FeedEntry& entry : entries) {
    if (!entry.title || entry.title->empty()) continue;
    MarketEvent e;
    e.id = entry.id.empty() ? events_fallback_id(source.name, *entry.title) : std::move(entry.id);
    e.time = entry.published ? *entry.published : entry.updated ? *entry.updated : 0;
    e.quality = "minute";
    e.title = std::move(*entry.title);
    e.category = source.category;
    e.source = source.name;
    for (std::string& link : entry.links) {
      if (events_is_web_address(link)) {
        e.url = std::move(link);
        break;
      }
    }
    if (entry.summary && !trim_white_space(*entry.summary).empty()) e.summary = std::move(entry.summary);
    events.push_back(std::move(e));
  }
  return events;
}

Result<std::vector<MarketEvent>> events_from_feed(std::string_view body, const FeedSource& source,
                                                  std::string_view charset_hint) {
  Result<std::vector<FeedEntry>> entries = parse_feed(body, charset_hint);
  if (!entries) return fail(std::string(entries.error()));
  return events_from_entries(std::move(*entries), source);
}

}  // namespace dk
