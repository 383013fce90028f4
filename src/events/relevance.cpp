/*
 * Judges a batch of headlines with a chat model and falls back to keyword rules when the model
 * cannot be used. relevance_judge_batch awaits ask_model, which posts the system prompt
 * (kPromptHead, the theme vocabulary, kPromptTail) with the numbered headlines and reads the
 * verdicts through relevance_read_reply. If the request fails, or the verdict indices do not map
 * one-to-one onto the batch, relevance_keyword_fallback decides the whole batch instead. Otherwise
 * each relevant headline's model words are vetted into themes and ticker-shaped tags, merged into
 * its tags, and its instrument is picked again. The relevance_llm_up flag in EventsState is shared
 * across batches so that the down and back-up messages are logged once per change.
 */
#include "events/relevance.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>

#include "ai/llm_client.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "events/events_state.hpp"
#include "events/world_replies.hpp"
#include "records/json_value.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

constexpr std::string_view kTarget = "app_lib::events";

// The head ends where relevance_system_prompt splices in the theme list, and kPromptTail follows
// it. The "i" field the schema asks for is matched against the numbers relevance_numbered_lines
// writes, counting from 0.
constexpr std::string_view kPromptHead =
    "You are a market analyst. For each numbered news headline, decide whether it could MOVE a tradeable market: a "
    "futures contract, a listed company's stock, or broad macro (the Fed, rates, the US dollar, risk-on/off). Be "
    "strict: sports, entertainment, local notices, opinion columns and human-interest stories are NOT relevant; "
    "only genuinely price-moving events count.\n"
    "\n"
    "For each relevant headline give:\n"
    "- \"tickers\": up to 3 UPPERCASE tickers or futures roots this moves. List EVERY market it moves, not only the "
    "one it is about: a TSMC story is [\"TSM\",\"NVDA\",\"AMD\"].\n"
    "- \"themes\": up to 3, chosen ONLY from this list: ";
constexpr std::string_view kPromptTail =
    "\n"
    "\n"
    "Themes carry the headlines that name no company at all. \"US widens China chip export ban\" is tickers "
    "[\"NVDA\",\"AMD\"], themes [\"export-controls\",\"semiconductors\",\"china\"]. \"Nvidia beats on datacenter "
    "revenue\" is tickers [\"NVDA\"], themes [\"earnings\",\"ai-datacenter\"]. \"OPEC weighs deeper output cuts\" "
    "is tickers [\"CL\"], themes [\"oil-supply\",\"geopolitics\"].\n"
    "\n"
    "Respond with ONLY a JSON array, one object per headline, no prose: [{\"i\": <int>, \"relevant\": <bool>, "
    "\"tickers\": [\"...\"], \"themes\": [\"...\"], \"reason\": \"<max 8 words>\"}].";

// A single hit from this list passes relevance_keyword_test. Terms must be lowercase because
// titles are lowercased before matching. A term with a space is matched as a plain substring, and
// a single word only with non-alphanumeric neighbours.
constexpr std::array<std::string_view, 34> kStrongTerms = {
    "oil", "crude", "opec", "wti", "brent crude", "petroleum", "gasoline", "refinery", "natural gas", "lng",
    "henry hub", "uranium", "fed", "federal reserve", "fomc", "rate cut", "rate hike", "interest rate", "inflation",
    "cpi", "gdp", "nonfarm", "payrolls", "treasury yield", "recession", "ecb", "nasdaq", "s&p 500", "dow jones",
    "dxy", "vix", "bitcoin", "ethereum", "stablecoin"};

// These count only when no strong term hit, and it takes two different terms to pass. For example,
// "gold prices rally" hits "gold" and "rally" and passes, while "silver" alone does not. Each term
// is counted at most once, however often it appears.
constexpr std::array<std::string_view, 72> kWeakTerms = {
    "oil", "crude", "opec", "wti", "brent crude", "petroleum", "natural gas", "lng", "gasoline", "barrel",
    "refinery", "pipeline", "energy", "uranium", "nuclear", "gold", "silver", "copper", "platinum", "palladium",
    "aluminum", "nickel", "zinc", "metals", "mining", "bullion", "lme", "fed", "federal reserve", "fomc", "powell",
    "rate cut", "rate hike", "inflation", "cpi", "gdp", "payrolls", "treasury", "yield", "bond", "dollar", "dxy",
    "forex", "ecb", "recession", "s&p", "nasdaq", "dow", "stocks", "futures", "vix", "volatility", "selloff",
    "rally", "earnings", "sanction", "embargo", "war", "conflict", "strike", "attack", "missile", "tanker",
    "hormuz", "strait", "blockade", "tariff", "export ban", "bitcoin", "ethereum", "crypto", "stablecoin"};

// ASCII only, so each byte of a multibyte UTF-8 character counts as a word boundary in
// events_contains_term and disqualifies a ticker.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Accepts 1 to 6 ASCII letters, digits or dots with at least one letter. "BRK.B" passes, while
// "2330" (no letter) and "S&P" (the '&') fail.
bool looks_like_ticker(std::string_view t) {
  if (t.empty() || t.size() > 6) return false;
  bool letter = false;
  for (const char c : t) {
    if (!is_ascii_alnum(c) && c != '.') return false;
    letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return letter;
}

// A linear search keeps the first-seen order, which the tag cap and the instrument choice depend
// on.
void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// The model's answer: verdicts, or the failure text for the availability warning.
Task<Result<std::vector<Verdict>>> ask_model(Context& ctx, const HttpClient& client,
                                             const std::vector<MarketEvent>& batch, EventsOptions options) {
  // This text is what relevance_judge_batch logs when the model is first seen as unavailable.
  if (!config_ai_enabled(ctx)) co_return fail("local AI is off");
  // A non-streamed chat-completions body: the system prompt, then one user message holding the
  // numbered headlines, at the low kRelevanceTemperature.
  json::Value body = json::Value::object(
      {{"messages",
        json::Value(json::Value::Array{
            json::Value::object({{"content", relevance_system_prompt()}, {"role", "system"}}),
            json::Value::object({{"content", relevance_numbered_lines(batch)}, {"role", "user"}})})},
       {"model", config_llm_model(ctx)},
       {"stream", false},
       {"temperature", kRelevanceTemperature}});
  // The address probe may block; config_llm_url runs it on the blocking pool.
  const std::string url = co_await config_llm_url(ctx);
  HttpRequest request = HttpRequest::post(url, body.dump(), "application/json");
  request.timeout = options.relevance_timeout;
  // This caps how much of the reply is read, so an oversized answer ends as a failure and not as a
  // huge buffer.
  request.max_body_bytes = kRelevanceMaxBodyBytes;
  // The key goes only where the model services' rule allows it, and then with no redirect.
  request = co_await llm_authorize_request(ctx, std::move(request));
  // A transport error and a failing status each become failure text, which sends the batch to the
  // keyword fallback. A readable status still yields a failure if the reply cannot be parsed.
  Result<HttpResponse> reply = co_await client.send(std::move(request));
  if (!reply) co_return fail(std::string(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::string(status.error()));
  co_return relevance_read_reply(*reply);
}

}  // namespace

// The order here is the order the prompt lists the themes in. Entries are lowercase and
// events_is_theme compares them exactly.
const std::array<std::string_view, 23> kThemeVocabulary = {
    "macro",         "fed-policy",    "inflation", "geopolitics",     "tariffs",  "export-controls",
    "supply-chain",  "oil-supply",    "natgas",    "metals",          "agriculture", "crypto",
    "semiconductors", "ai-datacenter", "software", "banks",           "retail-consumer", "healthcare",
    "autos",         "aerospace-defense", "energy-majors", "china",   "earnings"};

// An exact, case-sensitive match, so callers lowercase first; "Macro" is not a theme until
// lowered.
bool events_is_theme(std::string_view lower_word) {
  return std::find(kThemeVocabulary.begin(), kThemeVocabulary.end(), lower_word) != kThemeVocabulary.end();
}

// The themes are joined with ", " and no trailing separator, between the head and the tail.
std::string relevance_system_prompt() {
  std::string out(kPromptHead);
  for (std::size_t k = 0; k < kThemeVocabulary.size(); ++k) {
    if (k > 0) out += ", ";
    out += kThemeVocabulary[k];
  }
  out += kPromptTail;
  return out;
}

// Headlines are numbered from 0, so ["A","B"] gives "0. A\n1. B"; those numbers are the verdict
// indices that relevance_judge_batch checks.
std::string relevance_numbered_lines(const std::vector<MarketEvent>& batch) {
  std::string out;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (k > 0) out += '\n';
    out += fmt::format("{}. {}", k, batch[k].title);
  }
  return out;
}

// Maps a few macro words the model may give as tags onto vocabulary themes. The word must already
// be lowercase.
std::optional<std::string_view> relevance_theme_for_word(std::string_view w) {
  if (w == "fed" || w == "fomc" || w == "the fed" || w == "federal reserve") return "fed-policy";
  if (w == "cpi" || w == "ppi") return "inflation";
  if (w == "gdp" || w == "nfp" || w == "payrolls") return "macro";
  return std::nullopt;
}

// Tickers, themes, tags and then the instrument are pooled in that order, so the cap keeps the
// earliest. Each word is trimmed and skipped if empty or "none" in any case. A lowercased theme is
// kept; a mapped word becomes its theme; a ticker shape is uppercased; anything else is rejected
// in its trimmed form. For example, ["nvda", " Fed ", "S&P 500"] gives vetted ["NVDA",
// "fed-policy"] and rejected ["S&P 500"].
std::pair<std::vector<std::string>, std::vector<std::string>> relevance_vet_tags(const Verdict& verdict) {
  std::vector<std::string> words;
  for (const auto* list : {&verdict.tickers, &verdict.themes, &verdict.tags}) {
    words.insert(words.end(), list->begin(), list->end());
  }
  if (verdict.instrument) words.push_back(*verdict.instrument);
  std::vector<std::string> vetted;
  std::vector<std::string> rejected;
  for (const std::string& word : words) {
    const std::string t(trim_white_space(word));
    if (t.empty() || ascii_lowercase(t) == "none") continue;
    const std::string l = unicode_lower(t);
    if (events_is_theme(l)) {
      push_unique(vetted, l);
    } else if (auto theme = relevance_theme_for_word(l)) {
      push_unique(vetted, std::string(*theme));
    } else if (looks_like_ticker(t)) {
      std::string upper = t;
      // Uppercasing ASCII letters is enough here, because looks_like_ticker admitted only ASCII.
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      push_unique(vetted, std::move(upper));
    } else {
      push_unique(rejected, t);
    }
  }
  // The cap applies after de-duplication and only to vetted words; the rejected list is returned
  // whole for logging.
  if (vetted.size() > kMaxVettedTags) vetted.resize(kMaxVettedTags);
  return {std::move(vetted), std::move(rejected)};
}

// Existing tags stay first, and only new vetted ones are appended, so the extractor's tags keep
// precedence in events_instrument_from_tags.
void relevance_merge_tags(std::vector<std::string>& tags, const std::vector<std::string>& vetted) {
  for (const std::string& tag : vetted) push_unique(tags, tag);
}

// The first pass skips themes (compared in lowercase) and anything holding ':'. ["fed-policy",
// "NVDA"] gives "NVDA", while ["fed-policy", "x:y"] has no candidate and falls back to
// "fed-policy".
std::optional<std::string> events_instrument_from_tags(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) {
    if (tag.find(':') == std::string::npos && !events_is_theme(unicode_lower(tag))) return tag;
  }
  if (tags.empty()) return std::nullopt;
  return tags.front();
}

// An empty term matches anything. For a single word, each occurrence is tried until one has
// non-alphanumeric neighbours on both sides: "fed" in "fedex fed" fails at 0 (an 'e' follows) and
// matches at 6, and "oil" inside "turmoil" never matches.
bool events_contains_term(std::string_view text, std::string_view term) {
  if (term.empty()) return true;
  if (term.find(' ') != std::string_view::npos) return text.find(term) != std::string_view::npos;
  for (std::size_t at = text.find(term); at != std::string_view::npos; at = text.find(term, at + 1)) {
    const bool left_ok = at == 0 || !is_ascii_alnum(text[at - 1]);
    const std::size_t end = at + term.size();
    const bool right_ok = end == text.size() || !is_ascii_alnum(text[end]);
    if (left_ok && right_ok) return true;
  }
  return false;
}

bool relevance_keyword_test(std::string_view title) {
  // The title is lowercased here because every term in both lists is lowercase.
  const std::string lower = unicode_lower(title);
  for (const std::string_view term : kStrongTerms) {
    if (events_contains_term(lower, term)) return true;
  }
  std::size_t weak = 0;
  for (const std::string_view term : kWeakTerms) {
    // The `&&` short-circuit means weak grows only on a real hit, and the test returns as soon as
    // the second hit lands.
    if (events_contains_term(lower, term) && ++weak >= 2) return true;
  }
  return false;
}

// A headline that already has tags is kept without the keyword test. A headline kept on a keyword
// hit has no tags, so its instrument comes out empty. The reason field is left as the headline had
// it.
std::vector<MarketEvent> relevance_keyword_fallback(const std::vector<MarketEvent>& batch) {
  std::vector<MarketEvent> kept;
  for (const MarketEvent& event : batch) {
    if (event.tags.empty() && !relevance_keyword_test(event.title)) continue;
    MarketEvent copy = event;
    copy.instrument = events_instrument_from_tags(copy.tags);
    kept.push_back(std::move(copy));
  }
  return kept;
}

// Two layers are read: the outer reply body must be JSON, and then the message text of its first
// choice is searched for the verdict array. A reply with no such text passes an empty view on to
// the array reader.
Result<std::vector<Verdict>> relevance_read_reply(const HttpResponse& reply) {
  Result<json::Value> value = json::Value::parse(reply.body);
  if (!value) return fail(reply.decode_error(value.error()));
  const std::string_view content = chat_reply_content(*value);
  return json_read_verdict_list(relevance_json_array(content));
}

Task<std::vector<MarketEvent>> relevance_judge_batch(Context& ctx, HttpClient client,
                                                     std::vector<MarketEvent> batch) {
  EventsState& state = events_state(ctx);
  Result<std::vector<Verdict>> verdicts = co_await ask_model(ctx, client, batch, events_options(ctx));
  if (!verdicts) {
    // exchange returns the previous value, so the warning is written only on the change from up to
    // down and a run of failing batches logs it once.
    if (state.relevance_llm_up.exchange(false)) {
      log::warn(kTarget, "relevance: LLM unavailable ({}); keyword fallback until AI is back on", verdicts.error());
    }
    co_return relevance_keyword_fallback(batch);
  }
  // The recovery message likewise appears only when the flag was down before this batch.
  if (!state.relevance_llm_up.exchange(true)) {
    log::info(kTarget, "relevance: local AI back on; scoring with the model again");
  }
  const std::size_t n = batch.size();
  // The verdicts must be exactly n, each index below n and none repeated, which makes them a
  // permutation of 0..n-1. As a result every slot of by_index is filled before it is dereferenced
  // below. For n = 3, indices 0, 2, 2 fail on the repeat, and two verdicts fail on the count.
  std::vector<const Verdict*> by_index(n, nullptr);
  bool aligned = verdicts->size() == n;
  for (const Verdict& verdict : *verdicts) {
    if (!aligned) break;
    if (verdict.i >= n || by_index[verdict.i] != nullptr) {
      aligned = false;
      break;
    }
    by_index[verdict.i] = &verdict;
  }
  if (!aligned) {
    log::warn(kTarget,
              "relevance: {} verdicts for {} headlines with misaligned indices; keeping the extractor's tags for "
              "this batch. Try a smaller chunk or a bigger model.",
              verdicts->size(), n);
    // One misaligned answer sends the whole batch to the keyword rules, because no verdict can be
    // tied to its headline with confidence.
    co_return relevance_keyword_fallback(batch);
  }
  std::vector<MarketEvent> kept;
  std::vector<std::string> rejected_all;
  std::size_t relevant = 0;
  bool any_vetted = false;
  // Walking by headline index keeps the output in batch order, whatever order the model answered
  // in.
  for (std::size_t k = 0; k < n; ++k) {
    const Verdict& verdict = *by_index[k];
    // Unlike the fallback, a headline the model judges irrelevant is dropped even when the
    // extractor tagged it.
    if (!verdict.relevant) continue;
    ++relevant;
    MarketEvent copy = batch[k];
    auto [vetted, rejected] = relevance_vet_tags(verdict);
    any_vetted = any_vetted || !vetted.empty();
    relevance_merge_tags(copy.tags, vetted);
    // The instrument is chosen again after the merge, so a vetted ticker can supply one when the
    // earlier tags held only themes.
    copy.instrument = events_instrument_from_tags(copy.tags);
    copy.reason = verdict.reason;
    kept.push_back(std::move(copy));
    // Rejected words are pooled across the batch so that one warning lists them all.
    for (std::string& word : rejected) push_unique(rejected_all, std::move(word));
  }
  if (!rejected_all.empty()) {
    log::warn(kTarget, "relevance: rejected {} tag(s) outside the vocabulary: {}", rejected_all.size(),
              fmt::join(rejected_all, ", "));
  }
  // This warns only when some headlines were relevant and not one of them yielded a vetted tag.
  if (relevant > 0 && !any_vetted) {
    log::warn(kTarget,
              "relevance: {} headlines judged relevant but NONE carried tags \u2014 the model is ignoring the "
              "tickers/themes schema; chart pins will fall back to categories. Try a larger model.",
              relevant);
  }
  co_return kept;
}

}  // namespace dk
