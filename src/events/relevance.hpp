#pragma once
// The relevance step of a refresh: a chat model judges a batch of up to 12 tagged headlines (which may move a
// market, and which tickers and themes), and keyword rules decide when the model is off or answers out of shape.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "net/http_client.hpp"
#include "records/news.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::size_t kRelevanceBatchSize = 12;
inline constexpr std::size_t kMaxVettedTags = 7;
inline constexpr double kRelevanceTemperature = 0.1;

// The themes a headline may carry, in the order the prompt lists them.
extern const std::array<std::string_view, 23> kThemeVocabulary;

bool events_is_theme(std::string_view lower_word);
// The system message with the theme list in its slot.
std::string relevance_system_prompt();
// "0. A\n1. B\n2. C"
std::string relevance_numbered_lines(const std::vector<MarketEvent>& batch);
std::optional<std::string_view> relevance_theme_for_word(std::string_view lower_word);
// (vetted tags, at most 7; rejected words)
std::pair<std::vector<std::string>, std::vector<std::string>> relevance_vet_tags(const Verdict& verdict);
void relevance_merge_tags(std::vector<std::string>& tags, const std::vector<std::string>& vetted);
// The first tag that is neither a theme nor holds ":", else the first tag; none for no tags.
std::optional<std::string> events_instrument_from_tags(const std::vector<std::string>& tags);
bool events_contains_term(std::string_view text, std::string_view term);
bool relevance_keyword_test(std::string_view title);
// Headlines with tags or a keyword hit stay, each with its instrument from its tags.
std::vector<MarketEvent> relevance_keyword_fallback(const std::vector<MarketEvent>& batch);

// Verdicts read out of a chat-completions reply body, or the reader's error text.
Result<std::vector<Verdict>> relevance_read_reply(const HttpResponse& reply);

// The kept headlines of one batch, in batch order; never fails (every failure ends in the keyword fallback).
Task<std::vector<MarketEvent>> relevance_judge_batch(Context& ctx, HttpClient client,
                                                     std::vector<MarketEvent> batch);

}  // namespace dk
