#pragma once
// A list of the brokerage interface read page by page: each reply's cursor leads to the next page, for at most the
// options' page count and never around in a circle (a cursor seen before ends the walk).
#include <functional>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/json_value.hpp"
#include "runtime/task.hpp"

namespace dk {

// GETs `path` (which has a query), then `path&cursor=...` while pages follow, handing each reply to `page`.
Task<Result<void>> coinbase_pages(Context& ctx, std::string path, std::function<void(const json::Value&)> page);

}  // namespace dk
