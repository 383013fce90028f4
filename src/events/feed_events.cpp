/*
 * Turns each parsed feed entry into a MarketEvent and builds the fallback id for entries that have
 * none. events_from_feed runs parse_feed_entries with add_event as the sink and reserves space for
 * events when the entry count is announced.
 */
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

namespace {

// The headline of one entry, or none for an entry without a title.
void add_event(std::vector<MarketEvent>& events, const FeedEntryView& entry, const FeedSource& source) {
  if (!entry.title || entry.title->empty()) return;
  MarketEvent& e = events.emplace_back();
  // The fallback depends on the feed's name and the title only, so a republished headline under
  // the same title gets the same id.
  e.id = entry.id.empty() ? events_fallback_id(source.name, *entry.title) : std::string(entry.id);
  // Published time first, then updated, and 0 when the entry has neither.
  e.time = entry.published ? *entry.published : entry.updated ? *entry.updated : 0;
  e.quality = "minute";
  e.title = *entry.title;
  e.category = source.category;
  e.source = source.name;
  for (const std::string_view link : entry.links) {
    if (events_is_web_address(link)) {
      e.url = std::string(link);
      break;
    }
  }
  // A summary of only white space is dropped, but a summary that is kept is stored untrimmed.
  if (entry.summary && !trim_white_space(*entry.summary).empty()) e.summary = std::string(*entry.summary);
}

}  // namespace

Result<std::vector<MarketEvent>> events_from_feed(std::string_view body, const FeedSource& source,
                                                  std::string_view charset_hint) {
  std::vector<MarketEvent> events;
  const Result<std::size_t> parsed = parse_feed_entries(
      body, charset_hint, [&](const FeedEntryView& entry) { add_event(events, entry, source); },
      [&](std::size_t n) { events.reserve(n); });
  // Events added before the failure are discarded; only the error text goes back.
  if (!parsed) return fail(std::string(parsed.error()));
  return events;
}

}  // namespace dk
