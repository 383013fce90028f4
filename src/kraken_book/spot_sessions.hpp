#pragma once
// The background spot sessions: one task per recorded spot pair (at most eight; the least recently used that is
// neither pinned nor charted makes room), each keeping the pair's full book, appending a column every 5 s and, for
// the charted pair, feeding the page with frames, trades and status. The set-up step starts the flagships and the
// pairs remembered in recorded-pairs.json.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::size_t kLiveSessions = 8;

void kraken_start_book_recorders(Context& ctx, AppHandle& app);
void kraken_ensure_spot_session(Context& ctx, AppHandle& app, const std::string& pair, bool pinned);
Task<void> kraken_spot_session(Context& ctx, AppHandle& app, std::string pair);

std::optional<std::filesystem::path> kraken_recorded_pairs_path(AppHandle& app);
// The pairs of the file that need a session: those with a '/' that are not flagships, in file order; empty when
// the text is no JSON array of strings.
std::vector<std::string> kraken_read_recorded_pairs(std::string_view text);

// The pairs with a live session, in registry order.
std::vector<std::string> kraken_live_spot_sessions(Context& ctx);

}  // namespace dk
