/*
 * Registers four asynchronous commands on the router, each a thin wrapper that forwards its
 * arguments to the news, company-news, flights or calendar loader with the shared context.
 */
#include "events/commands.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "events/calendar.hpp"
#include "events/company_news.hpp"
#include "events/flights.hpp"
#include "events/pipeline.hpp"

namespace dk {

void register_events_commands(CommandRouter& router, Context& ctx) {
  // The lambdas keep a raw pointer, so the context must outlive the router's commands.
  Context* c = &ctx;
  router.add(async_command(
      "load_events",
      [c](AppHandle& app, std::optional<std::vector<SymRef>> universe) {
        // An absent universe argument is treated as an empty list.
        return load_events(*c, app, std::move(universe).value_or(std::vector<SymRef>{}));
      },
      app_handle(), arg<std::optional<std::vector<SymRef>>>("universe")));
  router.add(async_command(
      "company_news",
      [c](std::string query, std::optional<std::string> tag) {
        return company_news(*c, std::move(query), std::move(tag));
      },
      arg<std::string>("query"), arg<std::optional<std::string>>("tag")));
  router.add(async_command("load_flights", [c] { return load_flights(*c); }));
  router.add(async_command("load_calendar", [c] { return load_calendar(*c); }));
}

}  // namespace dk
