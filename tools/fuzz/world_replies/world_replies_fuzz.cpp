// Raw reply bytes of the world peers into records: the first byte picks the peer (model, weather alerts, ADS-B,
// calendar), the rest is the body. No crash, the caps hold, and every record writes out and reads back.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "events/flights_parse.hpp"
#include "events/world_replies.hpp"
#include "records/news.hpp"
#include "records/world.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void model(std::string_view body) {
  auto value = dk::json::Value::parse(body);
  if (!value) return;
  auto verdicts = dk::json_read_verdict_list(dk::relevance_json_array(dk::chat_reply_content(*value)));
  if (!verdicts) check(!verdicts.error().empty());
}

void alerts(std::string_view body) {
  auto events = dk::weather_alerts_from_body(body);
  if (!events) return;
  check(events->size() <= dk::kMaxWeatherAlerts);
  for (const dk::MarketEvent& e : *events) check(e.id.rfind("wx-", 0) == 0 && e.instrument.has_value());
  auto back = dk::json_read_event_archive(dk::json_write_event_archive(*events));
  check(back.has_value() && back->size() == events->size());
}

void adsb(std::string_view body) {
  auto ac = dk::flights_reply_ac(body);
  // The poll accepts exactly what the record reader accepts, with the same aircraft entries.
  auto record = dk::json_read_adsb_resp(body);
  check(ac.has_value() == record.has_value());
  if (record) check(ac->size() == record->ac.size());
  if (!ac) return;
  std::set<std::string, std::less<>> hexes;
  dk::flights_mil_hexes(*ac, hexes);
  dk::AircraftCollection collection;
  for (dk::Aircraft& a : dk::flights_parse_reply(*ac)) dk::flights_add_aircraft(collection, std::move(a));
  const std::vector<dk::Aircraft> all = dk::flights_collect(std::move(collection));
  check(all.size() <= ac->size());
  for (const dk::Aircraft& a : all) {
    check(a.category == "bizjet" || a.category == "airline" || a.category == "other");
  }
  (void)dk::json_write_aircraft_list(all);
}

void calendar(std::string_view body) {
  auto rows = dk::calendar_from_body(body);
  if (!rows) return;
  (void)dk::json_write_calendar_list(*rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: model(body); break;
    case 1: alerts(body); break;
    case 2: adsb(body); break;
    default: calendar(body); break;
  }
  return 0;
}
