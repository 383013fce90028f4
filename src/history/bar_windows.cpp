/*
 * Turns the page's optional day or year counts into each source's request window, clamped to that
 * source's range, and formats a UTC calendar date for the stock vendors.
 */
#include "history/bar_windows.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace dk {
namespace {

constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kDatabentoYearSeconds = 31'622'400;  // 366 days
constexpr std::int64_t kRithmicYearMinutes = 525'600;       // 365 days

}  // namespace

std::chrono::seconds minute_databento_span(std::optional<std::uint32_t> days) {
  // 2,419,200 s is 28 × 86,400, the 28-day default.
  if (!days) return std::chrono::seconds(2'419'200);
  // The cap is applied in 64-bit arithmetic before multiplying: days = 5000 gives 3650 × 86,400 =
  // 315,360,000 s.
  return std::chrono::seconds(std::min<std::int64_t>(*days, 3650) * kDaySeconds);
}

std::uint64_t minute_rithmic_minutes(std::optional<std::uint32_t> days) {
  // days = 3 gives 4320 minutes, and days = 0 gives 0.
  return days ? std::uint64_t{*days} * 1440 : 2880;
}

std::int64_t daily_rithmic_minutes(std::optional<std::uint32_t> years) {
  if (!years) return 2 * kRithmicYearMinutes;
  // years = 0 is raised to one year (525,600 minutes), and years = 30 is capped at 20 × 525,600 =
  // 10,512,000.
  return std::min<std::int64_t>(20, std::max<std::int64_t>(*years, 1)) * kRithmicYearMinutes;
}

std::chrono::seconds daily_databento_span(std::optional<std::uint32_t> years) {
  if (!years) return std::chrono::seconds(15 * kDatabentoYearSeconds);
  // A count of 0 is read as one year here, while in the minute span 0 gives an empty window.
  if (*years == 0) return std::chrono::seconds(kDatabentoYearSeconds);
  return std::chrono::seconds(std::min<std::int64_t>(*years, 20) * kDatabentoYearSeconds);
}

std::string utc_date_text(std::chrono::system_clock::time_point t) {
  // The time is floored to whole days before conversion, so times before the epoch fall on the
  // earlier calendar day.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace dk
