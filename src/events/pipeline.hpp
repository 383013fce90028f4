#pragma once
// The world-events refresh behind load_events: fetch every feed (12 at a time), keep the headlines new since the
// archive, tag them, let the relevance step keep the market-moving ones, add weather alerts, merge into the
// 24-hour archive, save it and answer with its newest 500. One refresh runs at a time; a call that arrives
// meanwhile answers with the running refresh's list.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/news.hpp"
#include "records/universe.hpp"
#include "runtime/task.hpp"

namespace dk {

class AppHandle;

inline constexpr std::size_t kFeedsInFlight = 12;
inline constexpr std::size_t kMaxNewHeadlines = 300;
inline constexpr std::size_t kMaxAnsweredEvents = 500;

// Removes every event whose Unicode lower-cased title is in the set, adding the titles of those kept.
void dedup_events_by_title(std::vector<MarketEvent>& events, std::set<std::string, std::less<>>& seen);

// Drops events whose id is archived; an undated one (time 0 or less) takes now.
std::vector<MarketEvent> events_drop_archived(std::vector<MarketEvent> events,
                                              const std::set<std::string, std::less<>>& archived_ids,
                                              std::int64_t now);

// The headlines worth judging, in order: titles first seen, newest first with undated ones at now, the newest 300,
// none whose id or lower-cased title is archived.
std::vector<MarketEvent> events_select_new(std::vector<MarketEvent> fetched, const std::vector<MarketEvent>& archive,
                                           std::int64_t now);

// One refresh against the archive at that path; fails only when the HTTP client cannot be built.
Task<Result<std::vector<MarketEvent>>> events_refresh(Context& ctx, std::filesystem::path archive_path,
                                                      std::vector<SymRef> universe);

// The command: events.json in the application data folder.
Task<Result<std::vector<MarketEvent>>> load_events(Context& ctx, AppHandle& app, std::vector<SymRef> universe);

}  // namespace dk
