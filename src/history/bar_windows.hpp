#pragma once
// The time windows each history source is asked for, from the page's `days` or `years`, and the calendar date text
// the stock vendors take. Pure.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace dk {

// Databento one-minute bars: min(days, 3650) days; 28 days when absent; 0 days is an empty window.
std::chrono::seconds minute_databento_span(std::optional<std::uint32_t> days);
// Rithmic one-minute bars: days x 1440 minutes, 2880 when absent (the session caps it).
std::uint64_t minute_rithmic_minutes(std::optional<std::uint32_t> days);
// Rithmic daily bars: min(20, max(years, 1)) x 525600 minutes; 1051200 when absent.
std::int64_t daily_rithmic_minutes(std::optional<std::uint32_t> years);
// Databento daily bars: 15 x 366 days when absent, 366 days for 0, else min(years, 20) x 366 days.
std::chrono::seconds daily_databento_span(std::optional<std::uint32_t> years);
// "YYYY-MM-DD" of the UTC calendar day holding t.
std::string utc_date_text(std::chrono::system_clock::time_point t);
// The stock vendors' week: from the UTC date of now minus 604800 s.
inline constexpr std::chrono::seconds kStockWeek{604'800};

}  // namespace dk
