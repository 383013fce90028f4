#pragma once
// What the news code takes from outside that tests must replace: the base address (scheme and host) of every feed
// host and of the news search, the fetch time-out and an extra CA. The program runs with the defaults; nothing in
// the environment changes them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace dk {

// The production news-search service.
inline constexpr std::string_view kNewsSearchBase = "https://news.google.com";
// The product's web address, named in the user agent of feed requests.
inline constexpr std::string_view kProductWebAddress = "https://dravenkol.app";
inline constexpr std::string_view kFeedUserAgent = "Mozilla/5.0 (compatible; dravenkol/0.2; +https://dravenkol.app)";
inline constexpr std::chrono::milliseconds kFeedTimeout{15'000};
// Feed bodies are capped after decoding: a feed is a few hundred kilobytes at most.
inline constexpr std::size_t kFeedMaxBodyBytes = std::size_t{8} << 20;
inline constexpr int kFeedMaxRedirects = 10;
// The national weather service's alert interface and the domain its alerts name as their source.
inline constexpr std::string_view kWeatherBase = "https://api.weather.gov";
inline constexpr std::string_view kWeatherDomain = "weather.gov";
inline constexpr std::chrono::milliseconds kWeatherTimeout{15'000};
inline constexpr std::chrono::milliseconds kRelevanceTimeout{120'000};
// The weekly economic-calendar service.
inline constexpr std::string_view kCalendarBase = "https://nfs.faireconomy.media";
inline constexpr std::chrono::milliseconds kCalendarTimeout{10'000};
inline constexpr std::size_t kCalendarMaxBodyBytes = std::size_t{4} << 20;
// Model and alert replies are small; anything past this is refused rather than read.
inline constexpr std::size_t kRelevanceMaxBodyBytes = std::size_t{4} << 20;
inline constexpr std::size_t kWeatherMaxBodyBytes = std::size_t{16} << 20;

// Whole Unix seconds of the system clock; 0 before 1970.
std::int64_t events_unix_now();

struct EventsOptions {
  // Host name of a direct feed (as in the feed table) -> the base address its feed is fetched from;
  // "https://{host}" for every host by default.
  std::map<std::string, std::string, std::less<>> feed_bases;
  // Scheme and host of the news search; the search addresses are this followed by "/rss/search?q=...".
  std::string news_search_base{kNewsSearchBase};
  // One feed request from the start of connecting until the whole body has been read.
  std::chrono::milliseconds feed_timeout = kFeedTimeout;
  // A PEM file of certificates trusted in addition to the system store (tests); empty for none.
  std::string extra_ca_file;
  // Scheme and host of the weather alert interface.
  std::string weather_base{kWeatherBase};
  std::chrono::milliseconds weather_timeout = kWeatherTimeout;
  std::chrono::milliseconds relevance_timeout = kRelevanceTimeout;
  // Scheme and host of the calendar service.
  std::string calendar_base{kCalendarBase};
  std::chrono::milliseconds calendar_timeout = kCalendarTimeout;
  // The refresh's clock.
  std::function<std::int64_t()> unix_now = &events_unix_now;

  EventsOptions();
  // The base address for a feed host; "https://{host}" for a host the map does not name.
  std::string feed_base(std::string_view host) const;
};

}  // namespace dk
