#include "events/events_options.hpp"

#include "events/feed_table.hpp"

namespace dk {

EventsOptions::EventsOptions() {
  for (const std::string_view host : events_feed_hosts()) feed_bases.emplace(host, "https://" + std::string(host));
}

std::string EventsOptions::feed_base(std::string_view host) const {
  const auto it = feed_bases.find(host);
  return it != feed_bases.end() ? it->second : "https://" + std::string(host);
}

}  // namespace dk
