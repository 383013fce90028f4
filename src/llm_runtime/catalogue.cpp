/*
 * Builds the recommended model list. The hub listing is fetched and filtered to candidates, then
 * kept in memory in a per-context CatalogueCache and on disk in recommended.json.
 * recommended_models tries the cache while it is fresh enough, then the hub, then the file, and
 * finally ranks each candidate for this machine with the hwfit helpers.
 */
#include "llm_runtime/catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "core/file_read.hpp"
#include "core/text.hpp"
#include "llm_runtime/hwfit.hpp"
#include "llm_runtime/runtime_http.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "records/orderings.hpp"
#include "runtime/blocking.hpp"

namespace dk {
namespace {

// The owner is the lowercased id up to its first '/' and must equal one of these names exactly.
constexpr std::array<std::string_view, 14> kOwners{
    "qwen",        "google",     "unsloth",        "ggml-org",     "microsoft",          "mistralai", "meta-llama",
    "deepseek-ai", "nousresearch", "hugging-quants", "lmstudio-community", "bartowski", "thebloke", "mradermacher"};
// Any of these substrings anywhere in the lowercased id rejects it.
constexpr std::array<std::string_view, 14> kDenied{"embed", "rerank",  "guard", "vision",      "-vl",
                                                   "audio", "whisper", "base",  "pretrain",    "coder",
                                                   "uncensored", "heretic", "abliterated", "obliter"};
// The order here is the order of each candidate's quant list.
constexpr std::array<std::string_view, 6> kQuantNames{"q8_0", "q6_k", "q5_k_m", "q4_k_m", "q3_k_m", "q2_k"};
constexpr std::size_t kMaxCandidates = 14;

// Lives in a Context slot shared by every call; the mutex guards both fields together.
struct CatalogueCache {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> fetched;
  std::vector<HfCandidate> list;
};

std::string remove_all(std::string text, std::string_view what) {
  // Every occurrence is removed: "a-gguf-gguf" becomes "a".
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

std::optional<std::filesystem::path> recommended_path(Context& ctx) {
  auto dir = runtime_app_dir(ctx);
  if (!dir) return std::nullopt;
  return *dir / "recommended.json";
}

Task<std::optional<std::vector<HfCandidate>>> fetch_catalogue(Context& ctx) {
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  HttpRequest request = HttpRequest::get(options.hub_base + std::string(kCatalogueTarget));
  request.user_agent = std::string(kRuntimeUserAgent);
  request.timeout = options.catalogue_timeout;
  auto reply = co_await runtime_send(ctx, std::move(request));
  // Transport failure, status 400 or above, an unreadable listing or an empty filtered list all
  // give nullopt, so an empty list never enters the cache.
  if (!reply || reply->status >= 400) co_return std::nullopt;
  auto listing = json_read_hf_raw_list(reply->body);
  if (!listing) co_return std::nullopt;
  auto list = models_filter_listing(*listing);
  if (list.empty()) co_return std::nullopt;
  co_return list;
}

}  // namespace

std::string models_display_label(std::string_view id) {
  const std::size_t slash = id.rfind('/');
  std::string name(slash == std::string_view::npos ? id : id.substr(slash + 1));
  // For example, "org/Qwen-7B-GGUF" gives "Qwen 7B".
  if (name.size() > 4 && (name.ends_with("-GGUF") || name.ends_with("-gguf"))) name.resize(name.size() - 5);
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

std::string models_format_downloads(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  // Rounds to whole thousands: 12345 gives "12K", but 999999 gives "1000K". From a million up it
  // is one decimal, so 2500000 gives "2.5M".
  if (n < 1'000'000) return fmt::format("{:.0f}K", static_cast<double>(n) / 1000.0);
  return fmt::format("{:.1f}M", static_cast<double>(n) / 1'000'000.0);
}

std::vector<std::string> models_quant_files(const std::vector<Sibling>& siblings) {
  std::vector<std::string> files;
  for (const auto& s : siblings) {
    std::string lower = ascii_lowercase(s.rfilename);
    if (lower.ends_with(".gguf")) files.push_back(std::move(lower));
  }
  std::vector<std::string> kept;
  // A quant is kept once when any .gguf file name contains it, so the result never holds
  // duplicates.
  for (auto q : kQuantNames)
    if (std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.find(q) != std::string::npos; }))
      kept.emplace_back(q);
  return kept;
}

std::vector<HfCandidate> models_filter_listing(const std::vector<HfRaw>& listing) {
  std::vector<HfCandidate> out;
  std::set<std::string> seen;
  for (const HfRaw& raw : listing) {
    // Stops after 14 kept; later listing entries are never examined.
    if (out.size() >= kMaxCandidates) break;
    if (std::find(raw.tags.begin(), raw.tags.end(), "gguf") == raw.tags.end()) continue;
    const std::string lid = ascii_lowercase(raw.id);
    const std::string owner = lid.substr(0, lid.find('/'));
    if (std::find(kOwners.begin(), kOwners.end(), owner) == kOwners.end()) continue;
    if (std::any_of(kDenied.begin(), kDenied.end(), [&](auto f) { return lid.find(f) != std::string::npos; })) continue;
    if (raw.downloads < 1000) continue;
    const auto p = hwfit_params_from_name(raw.id);
    // A model whose size cannot be read from its name, or whose size is over 120, is skipped.
    if (!p || *p > 120) continue;
    auto quants = models_quant_files(raw.siblings);
    if (quants.empty()) continue;
    const std::size_t slash = lid.rfind('/');
    // The dedup key is the lowercased repository name without "-gguf". "bartowski/Qwen-7B-GGUF"
    // and "qwen/qwen-7b-gguf" both give "qwen-7b", so only the first in reply order stays.
    std::string key = remove_all(slash == std::string::npos ? lid : lid.substr(slash + 1), "-gguf");
    if (!seen.insert(std::move(key)).second) continue;
    out.push_back({raw.id, models_display_label(raw.id), "\u2193" + models_format_downloads(raw.downloads), *p,
                   std::move(quants)});
  }
  return out;
}

std::optional<std::vector<HfCandidate>> models_load_recommended(Context& ctx) {
  auto path = recommended_path(ctx);
  if (!path) return std::nullopt;
  auto text = read_whole_file(*path);
  // A missing, unreadable or unparsable file gives nullopt.
  if (!text || !*text) return std::nullopt;
  auto list = json_read_model_catalog_cache(**text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

void models_save_recommended(Context& ctx, const std::vector<HfCandidate>& list) {
  auto path = recommended_path(ctx);
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  auto tmp = *path;
  // recommended.json becomes recommended.json.tmp beside it.
  tmp.replace_extension("json.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << json_write_model_catalog_cache(list);
    out.close();
    if (!out) return;
  }
  // Open, write and rename failures are all silent; the previous file, if any, stays.
  std::filesystem::rename(tmp, *path, ec);
}

Task<ModelRecommendations> recommended_models(Context& ctx) {
  Context* c = &ctx;
  ModelRecommendations answer;
  // Hardware detection runs on the blocking pool.
  answer.hw = co_await run_blocking([c] { return hwfit_detect(*c); });
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  const auto max_age = options.catalogue_max_age;

  std::optional<std::vector<HfCandidate>> list;
  auto& cache = ctx.slot<CatalogueCache>();
  {
    std::lock_guard lock(cache.mutex);
    // The cache counts as fresh while its age, truncated to whole seconds, is at most max_age.
    if (cache.fetched &&
        std::chrono::duration_cast<std::chrono::seconds>(options.now() - *cache.fetched) <= max_age)
      list = cache.list;
  }
  if (!list) {
    // The file fallback is not put into the memory cache, so the next call tries the hub again.
    if (auto fetched = co_await fetch_catalogue(ctx)) {
      {
        std::lock_guard lock(cache.mutex);
        cache.fetched = options.now();
        cache.list = *fetched;
      }
      // The lambda borrows fetched by reference, which holds because the call is awaited before
      // the move below.
      co_await run_blocking([c, &fetched] { models_save_recommended(*c, *fetched); });
      list = std::move(fetched);
    } else if (auto from_file = co_await run_blocking([c] { return models_load_recommended(*c); });
               from_file && !from_file->empty()) {
      list = std::move(from_file);
    }
  }
  // With no list at all, the answer carries only the hardware and no models.
  if (list) {
    const Machine machine = hwfit_machine(ctx);
    for (const auto& cand : *list)
      answer.models.push_back(hwfit_rank_model_on(machine, cand.id, cand.label, cand.tag, cand.params_b, cand.quants));
    sort_model_fit_rows(answer.models);
  }
  co_return answer;
}

}  // namespace dk
