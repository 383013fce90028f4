/*
 * Parses RFC 3339 and RFC 2822 date-time texts into Unix seconds. Both parsers read the fields
 * into numbers and pass them, with the zone offset, to to_seconds. to_seconds checks the ranges
 * against the real calendar and converts through days_from_civil. Any failure yields no value. The
 * RFC 3339 reader works on fixed byte positions, while the RFC 2822 reader walks a Cursor that
 * skips white space and parenthesised comments between tokens. Month and zone names are matched
 * without regard to ASCII case.
 */
#include "core/time_text.hpp"

#include <array>
#include <cstddef>

namespace dk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; to_seconds checks this before calling.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Exactly n digits at `at`.
std::optional<unsigned> fixed_digits(std::string_view s, std::size_t at, std::size_t n) {
  // Running out of text or meeting a non-digit gives no value. The callers ask for at most four
  // digits, so v cannot overflow.
  if (at + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[at + i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[at + i] - '0');
  }
  return v;
}

std::optional<std::int64_t> to_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                       unsigned second, std::int64_t offset_seconds) {
  // Day 30 of February, or day 29 of a non-leap February, fails here.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  // Second 60 is accepted as a leap second and lands on the first second of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  // Subtracting the offset turns local time into UTC. With +05:30 the offset is 19800, so the
  // instant is 19800 seconds earlier than the same wall time in UTC.
  return days * 86'400 + hour * 3'600 + minute * 60 + second - offset_seconds;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A cursor over an RFC 2822 date: folding white space and comments are skipped between tokens.
struct Cursor {
  std::string_view s;
  std::size_t at = 0;

  // Nested comments are counted by depth; an unclosed comment consumes the rest of the text.
  void skip_space() {
    while (at < s.size()) {
      const char c = s[at];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at;
      } else if (c == '(') {
        int depth = 0;
        while (at < s.size()) {
          if (s[at] == '(') ++depth;
          if (s[at] == ')' && --depth == 0) {
            ++at;
            break;
          }
          ++at;
        }
      } else {
        return;
      }
    }
  }
  std::string_view word() {
    const std::size_t start = at;
    while (at < s.size() && is_alpha(s[at])) ++at;
    return s.substr(start, at - start);
  }
  std::string_view number() {
    const std::size_t start = at;
    while (at < s.size() && is_digit(s[at]) && at - start < 9) ++at;
    return s.substr(start, at - start);
  }
  bool take(char c) {
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool done() const { return at == s.size(); }
};

unsigned parse_unsigned(std::string_view digits) {
  unsigned v = 0;
  // The digits come only from number(), so every byte is 0 to 9.
  for (const char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

std::optional<unsigned> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kShort = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::array<std::string_view, 12> kLong = {"january", "february", "march",     "april",
                                                             "may",     "june",     "july",      "august",
                                                             "september", "october", "november", "december"};
  for (unsigned i = 0; i < 12; ++i) {
    if (same_ascii_nocase(name, kShort[i]) || same_ascii_nocase(name, kLong[i])) return i + 1;
  }
  // "sept" is accepted beside the three-letter and full names.
  if (same_ascii_nocase(name, "sept")) return 9;
  return std::nullopt;
}

// Offset east of UTC in seconds for an alphabetic zone.
std::optional<std::int64_t> named_zone(std::string_view name) {
  struct Zone {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Zone, 11> kZones = {{{"UT", 0},
                                                   {"UTC", 0},
                                                   {"GMT", 0},
                                                   {"EST", -5},
                                                   {"EDT", -4},
                                                   {"CST", -6},
                                                   {"CDT", -5},
                                                   {"MST", -7},
                                                   {"MDT", -6},
                                                   {"PST", -8},
                                                   {"PDT", -7}}};
  for (const Zone& z : kZones) {
    if (same_ascii_nocase(name, z.name)) return z.hours * 3'600;
  }
  // Military letters (J is not one): their sign was given backwards in RFC 822, so they carry no information.
  if (name.size() == 1 && is_alpha(name[0]) && lower(name[0]) != 'j') return 0;
  return std::nullopt;
}

}  // namespace

// Counts in 400-year eras of 146097 days, with March as the first month so that February's leap
// day falls at the end of the shifted year. 719468 is the offset that puts day zero at the Unix
// epoch. Worked for year 1970, month 1, day 1: y becomes 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 × 146097 + 135080 − 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  // Floor division for negative years keeps the era correct before year 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view s) {
  const auto year = fixed_digits(s, 0, 4);
  // Checking the length up front lets the fixed indexes up to 19 be read without further bounds
  // checks; 20 is the shortest form, which ends in Z.
  if (!year || s.size() < 20 || s[4] != '-') return std::nullopt;
  const auto month = fixed_digits(s, 5, 2);
  if (!month || s[7] != '-') return std::nullopt;
  const auto day = fixed_digits(s, 8, 2);
  if (!day || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
  const auto hour = fixed_digits(s, 11, 2);
  if (!hour || s[13] != ':') return std::nullopt;
  const auto minute = fixed_digits(s, 14, 2);
  if (!minute || s[16] != ':') return std::nullopt;
  const auto second = fixed_digits(s, 17, 2);
  if (!second) return std::nullopt;
  std::size_t at = 19;
  // The fraction needs at least one digit; its digits are skipped and left out of the result.
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && is_digit(s[at])) ++at;
    if (at == start) return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    if (at + 1 != s.size()) return std::nullopt;
  } else if (s[at] == '+' || s[at] == '-') {
    // A numeric offset must be exactly the last six characters, e.g. "-04:00" gives −14400.
    if (at + 6 != s.size() || s[at + 3] != ':') return std::nullopt;
    const auto oh = fixed_digits(s, at + 1, 2);
    const auto om = fixed_digits(s, at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (s[at] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3'600 + *om * 60);
  } else {
    return std::nullopt;
  }
  return to_seconds(*year, *month, *day, *hour, *minute, *second, offset);
}

std::optional<std::int64_t> rfc2822_unix_seconds(std::string_view text) {
  Cursor c{text};
  c.skip_space();
  // Optional day of the week (not checked against the date).
  if (c.at < text.size() && is_alpha(text[c.at])) {
    const std::string_view weekday = c.word();
    if (weekday.size() < 3) return std::nullopt;
    c.skip_space();
    if (!c.take(',')) return std::nullopt;
    c.skip_space();
  }
  const std::string_view day_digits = c.number();
  if (day_digits.empty() || day_digits.size() > 2) return std::nullopt;
  c.skip_space();
  const auto month = month_number(c.word());
  if (!month) return std::nullopt;
  c.skip_space();
  const std::string_view year_digits = c.number();
  if (year_digits.size() < 2 || year_digits.size() > 4) return std::nullopt;
  std::int64_t year = parse_unsigned(year_digits);
  // Two-digit years 00 to 49 become 2000 to 2049 and 50 to 99 become 1950 to 1999; a three-digit
  // year such as 126 becomes 2026.
  if (year_digits.size() == 2) year += year < 50 ? 2000 : 1900;
  if (year_digits.size() == 3) year += 1900;
  c.skip_space();
  const std::string_view hour_digits = c.number();
  if (hour_digits.empty() || hour_digits.size() > 2 || !c.take(':')) return std::nullopt;
  const std::string_view minute_digits = c.number();
  if (minute_digits.size() != 2) return std::nullopt;
  unsigned second = 0;
  if (c.take(':')) {
    const std::string_view second_digits = c.number();
    if (second_digits.size() != 2) return std::nullopt;
    second = parse_unsigned(second_digits);
  }
  c.skip_space();
  std::int64_t offset = 0;
  if (!c.done()) {
    // A numeric zone is a sign then exactly four digits, hhmm; "-0500" gives −18000.
    if (text[c.at] == '+' || text[c.at] == '-') {
      const bool negative = text[c.at] == '-';
      ++c.at;
      const std::string_view zone = c.number();
      if (zone.size() != 4) return std::nullopt;
      const unsigned hh = parse_unsigned(zone.substr(0, 2));
      const unsigned mm = parse_unsigned(zone.substr(2, 2));
      if (mm > 59) return std::nullopt;
      offset = (negative ? -1 : 1) * static_cast<std::int64_t>(hh * 3'600 + mm * 60);
    } else {
      // A non-letter here leaves word() empty, which matches no zone and fails.
      const auto named = named_zone(c.word());
      if (!named) return std::nullopt;
      offset = *named;
    }
    c.skip_space();
    // Only white space or comments may follow the zone.
    if (!c.done()) return std::nullopt;
  }
  return to_seconds(year, *month, parse_unsigned(day_digits), parse_unsigned(hour_digits),
                    parse_unsigned(minute_digits), second, offset);
}

}  // namespace dk
