/*
 * Supplies the default clock and the default base address of each feed host for the options
 * record.
 */
#include "events/events_options.hpp"

#include "events/feed_table.hpp"

#include <chrono>

namespace dk {

std::int64_t events_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 rather than a negative count.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

EventsOptions::EventsOptions() {
  // Each host in the feed table starts mapped to https plus its name.
  for (const std::string_view host : events_feed_hosts()) feed_bases.emplace(host, "https://" + std::string(host));
}

std::string EventsOptions::feed_base(std::string_view host) const {
  const auto it = feed_bases.find(host);
  // Hosts outside the map get the same default rather than an error.
  return it != feed_bases.end() ? it->second : "https://" + std::string(host);
}

}  // namespace dk
