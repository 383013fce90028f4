/*
 * Walks a cursor-paged list, GETting each page, handing it to the caller's callback and building
 * the next path from the original one.
 */
#include "coinbase/cb_pages.hpp"

#include <optional>
#include <set>
#include <utility>

#include "coinbase/cb_client.hpp"
#include "coinbase/cb_options.hpp"
#include "coinbase/cb_replies.hpp"
#include "core/text.hpp"

namespace dk {

Task<Result<void>> coinbase_pages(Context& ctx, std::string path, std::function<void(const json::Value&)> page) {
  const std::size_t max_pages = coinbase_options(ctx).max_pages;
  std::set<std::string> seen;
  std::string next = path;
  // With max_pages 0 nothing is fetched and the walk still succeeds; reaching the limit while
  // pages remain also ends in success.
  for (std::size_t read = 0; read < max_pages; ++read) {
    Result<json::Value> reply = co_await coinbase_get(ctx, next);
    if (!reply) co_return fail(std::move(reply).error());
    page(*reply);
    std::optional<std::string> cursor = coinbase_next_cursor(*reply);
    if (!cursor || !seen.insert(*cursor).second) break;
    // Built from the original `path` each time, so cursors never pile up; the `&` relies on that
    // path already having a query.
    next = path + "&cursor=" + percent_encode(*cursor);
  }
  co_return Result<void>{};
}

}  // namespace dk
