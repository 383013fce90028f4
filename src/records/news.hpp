#pragma once
// The news monitor's records: the market event (command results and the events archive) and the language
// model's relevance verdicts, read from the array cut out of its answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace dk {

// One headline, company-news item or weather alert. time is Unix seconds; quality "minute" or "hour".
struct MarketEvent {
  std::string id;
  std::int64_t time = 0;
  std::string quality;
  std::string title;
  std::string category;
  std::string source;
  std::vector<std::string> tags;
  std::optional<std::string> instrument;
  std::optional<std::string> reason;
  std::optional<std::string> url;
  std::optional<std::string> summary;
};
// tags may be missing from an archive entry; in the array form the four optional texts must be given (as null).
constexpr auto describe_record(const MarketEvent*) {
  using E = MarketEvent;
  return json::record<E>("MarketEvent", json::field("id", &E::id), json::field("time", &E::time),
                         json::field("quality", &E::quality), json::field("title", &E::title),
                         json::field("category", &E::category), json::field("source", &E::source),
                         json::field("tags", &E::tags, json::kDefault), json::field("instrument", &E::instrument),
                         json::field("reason", &E::reason), json::field("url", &E::url),
                         json::field("summary", &E::summary));
}

inline void json_write_market_event(std::string& out, const MarketEvent& event) { json::write_json(out, event); }
inline std::string json_write_market_event_list(const std::vector<MarketEvent>& events) {
  return json::to_json(events);
}
// The whole text of the archive file: the same compact array.
inline std::string json_write_event_archive(const std::vector<MarketEvent>& events) { return json::to_json(events); }
// One damaged entry makes the whole archive unreadable.
inline Result<std::vector<MarketEvent>> json_read_event_archive(std::string_view text) {
  return json::read_json<std::vector<MarketEvent>>(text);
}

// The model's judgement of headline i of its batch; no leniency for loose output (no "true" in quotes, no 3.0).
struct Verdict {
  std::uint64_t i = 0;
  bool relevant = false;
  std::vector<std::string> tickers;
  std::vector<std::string> themes;
  std::vector<std::string> tags;
  std::optional<std::string> instrument;
  std::optional<std::string> reason;
};
constexpr auto describe_record(const Verdict*) {
  using V = Verdict;
  return json::record<V>("Verdict", json::field("i", &V::i), json::field("relevant", &V::relevant),
                         json::field("tickers", &V::tickers, json::kDefault),
                         json::field("themes", &V::themes, json::kDefault),
                         json::field("tags", &V::tags, json::kDefault),
                         json::field("instrument", &V::instrument, json::kDefault),
                         json::field("reason", &V::reason, json::kDefault));
}

// The part of a model's answer from its first "[" through its last "]"; the whole text when there is no such
// pair. Prose around the array goes; two separate arrays stay together (and then fail to read).
std::string_view relevance_json_array(std::string_view content);

// A whole text as a list of verdicts; one bad verdict fails the batch.
inline Result<std::vector<Verdict>> json_read_verdict_list(std::string_view text) {
  return json::read_json<std::vector<Verdict>>(text);
}

}  // namespace dk
