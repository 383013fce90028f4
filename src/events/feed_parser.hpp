#pragma once
// Our news-feed parser: RSS 0.9x, 1.0 and 2.0 and Atom (pugixml) and JSON Feed (our JSON reader), recognised by
// content. It yields each entry's id, title, links, summary and times; every text is valid UTF-8. No DTD is read,
// no external entity is fetched and no entity declared by the document is expanded.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dk {

struct FeedEntry {
  std::string id;  // empty when the entry has none of its own
  std::optional<std::string> title;
  std::vector<std::string> links;  // in document order, as written
  std::optional<std::string> summary;
  std::optional<std::int64_t> published;  // Unix seconds
  std::optional<std::int64_t> updated;
};

// One entry as the parser sees it; the views are valid only during the call that receives it.
struct FeedEntryView {
  std::string_view id;
  std::optional<std::string_view> title;
  std::span<const std::string_view> links;
  std::optional<std::string_view> summary;
  std::optional<std::int64_t> published;
  std::optional<std::int64_t> updated;
};

// Parses the whole body first, then hands each entry to `sink` in feed order (nothing is handed on when the body
// does not parse). `expect`, when set, first learns how many entries will follow. Returns the number of entries.
Result<std::size_t> parse_feed_entries(std::string_view body, std::string_view charset_hint,
                                       const std::function<void(const FeedEntryView&)>& sink,
                                       const std::function<void(std::size_t)>& expect = {});

// charset_hint is the charset of the reply's Content-Type (may be empty); the XML declaration wins over it.
// Fails with "feed could not be read: {why}" for a body that is no feed.
Result<std::vector<FeedEntry>> parse_feed(std::string_view body, std::string_view charset_hint = {});

// A feed date: RFC 2822 (with obsolete zones) or RFC 3339, white space around it ignored.
std::optional<std::int64_t> feed_date_seconds(std::string_view text);

}  // namespace dk
