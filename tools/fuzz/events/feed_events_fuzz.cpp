// Arbitrary bytes into the feed parser, its conversion to headlines, the date readers and the tagger: no crash,
// every headline's texts are valid UTF-8, its link is a web address, and it reads back from the archive form as
// it was written.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_text.hpp"
#include "core/unicode_case.hpp"
#include "core/text.hpp"
#include "events/extract.hpp"
#include "events/feed_events.hpp"
#include "records/news.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A failed conversion must still carry an error text. Each event needs a title, an id and the
// "minute" quality, and all of its texts must be valid UTF-8. The list is then written as an
// archive, read back to the same count, and written again; that second write must match the first
// text exactly, so any field the writer emits but the reader drops shows up here.
void check_events(const dk::Result<std::vector<dk::MarketEvent>>& events) {
  if (!events) {
    check(!events.error().empty());
    return;
  }
  for (const dk::MarketEvent& e : *events) {
    check(!e.title.empty() && !e.id.empty() && e.quality == "minute");
    check(dk::is_valid_utf8(e.id) && dk::is_valid_utf8(e.title) && dk::is_valid_utf8(e.source) && dk::is_valid_utf8(e.category));
    if (e.url) check(dk::is_valid_utf8(*e.url) && dk::events_is_web_address(*e.url));
    if (e.summary) check(dk::is_valid_utf8(*e.summary));
  }
  const std::string written = dk::json_write_event_archive(*events);
  const auto back = dk::json_read_event_archive(written);
  check(back.has_value() && back->size() == events->size());
  check(dk::json_write_event_archive(*back) == written);
}

// This symbol list for the tagger includes symbols and company names in non-ASCII UTF-8, so
// matching is tested beyond ASCII. It is a function-local static, so it is built once and reused
// by every run.
const std::vector<dk::SymRef>& universe() {
  static const std::vector<dk::SymRef> kUniverse = {
      {"NVDA", "NVIDIA Corporation"}, {"GE", "General Electric Company"}, {"stra\xC3\x9F" "e", "Strasse AG"},
      {"CL", "Crude Oil Futures"},    {"\xC4\xB0SB", "\xC4\xB0\xC5\x9F Bankas\xC4\xB1"}};
  return kUniverse;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const dk::FeedSource source{"https://feed.example/rss", "Fuzz", "monetary"};

  check_events(dk::events_from_feed(text, source));
  // The same bytes are decoded again under an explicit windows-1252 charset, but only when the
  // input is under 4096 bytes.
  if (size < 4096) check_events(dk::events_from_feed(text, source, "windows-1252"));

  // The date readers, case mapping and tagger run only on inputs under 256 bytes. A parsed time
  // must fall strictly between the two bounds, roughly the span of years 1 to 9999 in Unix
  // seconds.
  if (size < 256) {
    if (const auto t = dk::rfc3339_unix_seconds(text)) check(*t > -62'200'000'000 && *t < 253'403'000'000);
    if (const auto t = dk::rfc2822_unix_seconds(text)) check(*t > -62'200'000'000 && *t < 253'403'000'000);
    check(dk::is_valid_utf8(dk::unicode_lower(text)) && dk::is_valid_utf8(dk::unicode_upper(text)));
    const std::vector<std::string> tags = dk::extract_headline_tags(text, "monetary", true, universe());
    check(tags.size() <= dk::kMaxHeadlineTags);
    // Converting the tags to a set must keep their count, so the tagger never returns the same tag
    // twice.
    check(std::set<std::string>(tags.begin(), tags.end()).size() == tags.size());
    for (const std::string& tag : tags) check(dk::is_valid_utf8(tag));
  }
  return 0;
}
