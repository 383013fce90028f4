#pragma once
// The world map's aircraft: one poll of 24 query points on the primary ADS-B service (the second only when the
// first gave nothing), military aircraft left out, kept as a snapshot that calls reuse for 150 seconds. One poll
// at a time; callers wait for the running one and answer from what it stored.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/world.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kAdsbPrimaryBase = "https://api.adsb.lol/v2";
inline constexpr std::string_view kAdsbSecondBase = "https://api.airplanes.live/v2";
inline constexpr std::string_view kFlightsUserAgent = "dravenkol/0.1 (war-room)";
inline constexpr std::size_t kMaxAircraft = 8000;
inline constexpr std::size_t kPointFailuresEndingAPass = 3;
inline constexpr std::int64_t kSnapshotFreshSeconds = 149;
inline constexpr std::int64_t kSnapshotRecentSeconds = 599;
inline constexpr std::int64_t kPollThrottleSeconds = 150;
// One ADS-B reply: a few thousand aircraft at most.
inline constexpr std::size_t kAdsbMaxBodyBytes = std::size_t{32} << 20;

struct FlightsOptions {
  std::string primary_base{kAdsbPrimaryBase};
  std::string second_base{kAdsbSecondBase};
  std::chrono::milliseconds mil_timeout{10'000};
  std::chrono::milliseconds point_timeout{15'000};
  std::chrono::milliseconds point_pause{300};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::string extra_ca_file;
};

struct FlightsState {
  Guarded<FlightsOptions> options;
  AsyncMutex poll_lock;  // held for a whole poll, across its requests
  std::mutex attempt_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_attempt;
  std::mutex snapshot_mutex;
  std::optional<std::pair<std::vector<Aircraft>, std::chrono::steady_clock::time_point>> snapshot;
  std::mutex mil_mutex;
  std::optional<std::set<std::string, std::less<>>> mil_cache;
};

FlightsOptions flights_options(Context& ctx);
void set_flights_options(Context& ctx, FlightsOptions options);

Task<Result<std::vector<Aircraft>>> load_flights(Context& ctx);

}  // namespace dk
