// The six journal and series commands: each calls its store operation with the page's arguments.
#include "store/commands.hpp"
#include "store/store.hpp"

namespace dk {

void register_store_commands(CommandRouter& router) {
  router.add(command("journal_all", [] { return store_journal_all(); }));
  router.add(command(
      "journal_set",
      [](const std::string& trade_key, const std::string& note, const std::vector<std::string>& tags,
         std::int64_t edited) { return store_journal_set(trade_key, note, tags, edited); },
      arg<std::string>("tradeKey"), arg<std::string>("note"), arg<std::vector<std::string>>("tags"),
      arg<std::int64_t>("edited")));
  router.add(command(
      "journal_import", [](const std::vector<JournalRow>& rows) { return store_journal_import(rows); },
      arg<std::vector<JournalRow>>("rows")));
  router.add(command(
      "series_append",
      [](const std::string& series, const std::string& symbol, std::int64_t t_ms, const std::string& data) {
        return store_series_append(series, symbol, t_ms, data);
      },
      arg<std::string>("series"), arg<std::string>("symbol"), arg<std::int64_t>("tMs"), arg<std::string>("data")));
  router.add(command(
      "series_range",
      [](const std::string& series, const std::string& symbol, std::int64_t from, std::int64_t to,
         std::optional<std::int64_t> limit) { return store_series_range(series, symbol, from, to, limit); },
      arg<std::string>("series"), arg<std::string>("symbol"), arg<std::int64_t>("fromMs"), arg<std::int64_t>("toMs"),
      arg<std::optional<std::int64_t>>("limit")));
  router.add(command(
      "series_prune", [](const std::string& series, std::int64_t before) { return store_series_prune(series, before); },
      arg<std::string>("series"), arg<std::int64_t>("beforeMs")));
}

}  // namespace dk
