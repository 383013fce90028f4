/*
 * Loads the map's aircraft, with a stored snapshot as the first answer. A call returns the
 * snapshot while it is under 150 whole seconds old. Otherwise it waits for the poll lock, checks
 * again, and polls only if the last attempt began 150 seconds ago or more. A poll builds its own
 * HTTP client and gets the military hex set, or the cached one. It walks the query points on the
 * primary service, and on the second only when the first yields nothing, then caps and stores the
 * result. FlightsState carries the snapshot, the last attempt time and the military cache between
 * calls, each under its own mutex.
 */
#include "events/flights.hpp"

#include <utility>
#include <variant>

#include "core/log.hpp"
#include "events/flights_parse.hpp"
#include "net/http_client.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

constexpr std::string_view kTarget = "flights";
using Clock = std::chrono::steady_clock;
using HexSet = std::set<std::string, std::less<>>;

// Truncates toward zero, so an age of 149.9 seconds counts as 149.
std::int64_t whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// A copy of the stored aircraft when there are any and their age in whole seconds is at most
// limit; with limit 149, a snapshot 149.9 s old is returned and one 150 s old is not.
std::optional<std::vector<Aircraft>> snapshot_within(FlightsState& state, Clock::time_point now,
                                                     std::int64_t limit) {
  std::lock_guard lock(state.snapshot_mutex);
  if (!state.snapshot || state.snapshot->first.empty()) return std::nullopt;
  if (whole_seconds(now - state.snapshot->second) > limit) return std::nullopt;
  return state.snapshot->first;
}

// The ac list of one reply, or nothing on any failure.
Task<std::optional<std::vector<json::Value>>> ask(const HttpClient& client, std::string url,
                                                  std::chrono::milliseconds timeout) {
  HttpRequest request = HttpRequest::get(std::move(url));
  request.timeout = timeout;
  request.max_body_bytes = kAdsbMaxBodyBytes;
  Result<HttpResponse> reply = co_await client.send(std::move(request));
  // A failed send and a reply that error_for_status rejects both end as nothing, so callers only
  // count failures.
  if (!reply || !reply->error_for_status()) co_return std::nullopt;
  Result<json::Value::Array> ac = flights_reply_ac(reply->body);
  if (!ac) co_return std::nullopt;
  co_return std::move(*ac);
}

// Tries the primary then the second service's /mil list; the first non-empty hex set replaces the
// cache and is used. An empty list counts as a failure, so it never overwrites a good cache.
// Falling through both gives the cached set, or an empty set, which service_pass treats as
// filtering nothing.
Task<HexSet> exclusion_set(FlightsState& state, const HttpClient& client, const FlightsOptions& options) {
  for (const std::string* base : {&options.primary_base, &options.second_base}) {
    std::optional<std::vector<json::Value>> ac = co_await ask(client, *base + "/mil", options.mil_timeout);
    if (!ac) continue;
    HexSet hexes;
    flights_mil_hexes(*ac, hexes);
    if (hexes.empty()) continue;
    std::lock_guard lock(state.mil_mutex);
    state.mil_cache = hexes;
    co_return hexes;
  }
  // The cache is copied under the lock and logged after the lock is released.
  std::optional<HexSet> cached;
  {
    std::lock_guard lock(state.mil_mutex);
    if (state.mil_cache && !state.mil_cache->empty()) cached = state.mil_cache;
  }
  if (cached) {
    log::warn(kTarget, "mil list fetch failed \u2014 using the cached exclusion set ({} hexes)", cached->size());
    co_return std::move(*cached);
  }
  log::warn(kTarget, "mil list unavailable and no cache yet \u2014 this cycle has NO military filter");
  co_return HexSet{};
}

// One service: the points in order, paced while they succeed, given up after 3 failures in a row; merged.
Task<std::vector<Aircraft>> service_pass(const HttpClient& client, const FlightsOptions& options,
                                         const std::string& base, const HexSet& excluded) {
  // failures counts consecutive failed points and resets on any success; if points 1, 2 and 3
  // fail, the loop stops before point 4. The pause is skipped before the first point and after a
  // failure, so the next point is asked at once.
  AircraftCollection collection;
  std::size_t failures = 0;
  for (std::size_t k = 0; k < kFlightQueryPoints.size(); ++k) {
    if (failures >= kPointFailuresEndingAPass) break;
    if (k > 0 && failures == 0 && options.point_pause.count() > 0) co_await sleep_for(options.point_pause);
    std::optional<std::vector<json::Value>> ac =
        co_await ask(client, base + flights_point_path(kFlightQueryPoints[k]), options.point_timeout);
    if (!ac) {
      ++failures;
      continue;
    }
    failures = 0;
    for (Aircraft& aircraft : flights_parse_reply(*ac)) {
      if (!excluded.empty() && excluded.contains(aircraft.icao24)) continue;
      // Neighbouring query points can report the same aircraft; the collection keeps one record
      // per hex.
      flights_add_aircraft(collection, std::move(aircraft));
    }
  }
  co_return flights_collect(std::move(collection));
}

}  // namespace

FlightsOptions flights_options(Context& ctx) { return ctx.slot<FlightsState>().options.get(); }

void set_flights_options(Context& ctx, FlightsOptions options) {
  ctx.slot<FlightsState>().options.set(std::move(options));
}

Task<Result<std::vector<Aircraft>>> load_flights(Context& ctx) {
  FlightsState& state = ctx.slot<FlightsState>();
  // Read once, so the whole poll uses one set of options even if they are replaced meanwhile.
  const FlightsOptions options = flights_options(ctx);
  // This first check takes no poll lock, so a call served by a fresh snapshot never waits for a
  // running poll.
  if (auto fresh = snapshot_within(state, options.now(), kSnapshotFreshSeconds)) co_return std::move(*fresh);
  // The guard lives until the coroutine returns, so polls and the snapshot store below run one at
  // a time.
  auto poll = co_await state.poll_lock.lock();
  // A poll that ran while this call waited may have just stored a snapshot.
  if (auto fresh = snapshot_within(state, options.now(), kSnapshotFreshSeconds)) co_return std::move(*fresh);
  const Clock::time_point started = options.now();
  bool throttled = false;
  {
    std::lock_guard lock(state.attempt_mutex);
    // Throttled when the last attempt began under 150 whole seconds ago: after an attempt at t=0,
    // a call at t=120 can only answer from a snapshot up to 599 seconds old.
    throttled = state.last_attempt && whole_seconds(started - *state.last_attempt) < kPollThrottleSeconds;
    // Set before any request, so a poll that fails still throttles the next 150 seconds.
    if (!throttled) state.last_attempt = started;
  }
  if (throttled) {
    if (auto recent = snapshot_within(state, started, kSnapshotRecentSeconds)) co_return std::move(*recent);
    co_return fail("ADS-B feeds throttled/unreachable");
  }
  HttpClientOptions client_options;
  client_options.user_agent = std::string(kFlightsUserAgent);
  // Each request sets its own timeout in ask: by default 10 s for the military list and 15 s per
  // point.
  client_options.timeout = std::chrono::milliseconds(0);
  client_options.max_body_bytes = kAdsbMaxBodyBytes;
  client_options.extra_ca_file = options.extra_ca_file;
  Result<HttpClient> client = HttpClient::build(std::move(client_options));
  if (!client) co_return fail(std::string(client.error()));
  // Fetched before the points, so every point's reply is filtered by the same set.
  const HexSet excluded = co_await exclusion_set(state, *client, options);
  std::vector<Aircraft> merged;
  for (const std::string* base : {&options.primary_base, &options.second_base}) {
    merged = co_await service_pass(*client, options, *base, excluded);
    // The second service runs only when the primary pass yielded no aircraft; its result replaces
    // the empty one.
    if (!merged.empty()) break;
  }
  const Clock::time_point now = options.now();
  if (merged.empty()) {
    // An empty poll still answers from a snapshot up to 599 seconds old before failing.
    if (auto recent = snapshot_within(state, now, kSnapshotRecentSeconds)) co_return std::move(*recent);
    co_return fail("no aircraft from community ADS-B feeds");
  }
  // The collection puts aircraft with a hex first, so the cut drops hexless ones before any with a
  // hex.
  if (merged.size() > kMaxAircraft) merged.resize(kMaxAircraft);
  std::lock_guard lock(state.snapshot_mutex);
  // A poll with under 80% of the aircraft in a snapshot at most 599 s old does not replace it: the
  // old list is answered and kept, its time unchanged. With 5000 stored, 3999 new aircraft (19995
  // < 20000) keep the old list, while 4000 replace it.
  if (state.snapshot && whole_seconds(now - state.snapshot->second) <= kSnapshotRecentSeconds &&
      merged.size() * 5 < state.snapshot->first.size() * 4) {
    co_return state.snapshot->first;
  }
  state.snapshot = std::make_pair(merged, now);
  co_return merged;
}

}  // namespace dk
