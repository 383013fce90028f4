#pragma once
// The two live book streams behind a futures chart: the futures book (frames for the page, a column every 5 s) and
// the matching spot book that gives those frames their heat. Each reconnects with the streams' back-off until its
// task is aborted; an aborted task logs and emits nothing more.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>

#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "runtime/task.hpp"

namespace dk {

// `generation` is the spot heat book's generation this stream belongs to.
Task<void> kraken_futures_book_stream(Context& ctx, AppHandle& app, std::string product, std::uint64_t generation);
Task<void> kraken_spot_book_stream(Context& ctx, std::string pair, std::uint64_t generation);

// The book-history file of a market in the application's data folder; none when the folder cannot be had.
std::optional<std::filesystem::path> kraken_book_path(AppHandle& app, std::string_view market);

}  // namespace dk
