#pragma once
// Company news: one news search for a company's stock, shares or earnings of the last seven days, cleaned of
// repeats, labelled with the company's ticker, newest 40 first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/news.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::size_t kCompanyQueryMaxBytes = 64;
inline constexpr std::size_t kCompanyNewsMax = 40;

// The search text: the query without double quotes, quoted once, and the words it must come with.
std::string company_news_search_text(std::string_view trimmed_query);

Task<Result<std::vector<MarketEvent>>> company_news(Context& ctx, std::string query, std::optional<std::string> tag);

}  // namespace dk
