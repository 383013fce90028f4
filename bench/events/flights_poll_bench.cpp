// One ADS-B poll's worth of replies (24 point replies, 8,000 aircraft in all) from bytes to the map's aircraft,
// against the bare JSON parse of the same bytes. Goal: at most 1.5 times the parse.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "events/flights_parse.hpp"
#include "ratio_main.hpp"
#include "records/json_value.hpp"
#include "records/world.hpp"

namespace {

// Aircraft k goes into reply k % 24, so 8,000 split as 8 replies of 334 and 16 of 333.
constexpr int kReplies = 24;
constexpr int kAircraft = 8000;

// Replies shaped like the services' own: every aircraft with the usual score of keys, most of them unread.
const std::vector<std::string>& replies() {
  // The bodies are built once, on the first call, so no iteration pays for the formatting.
  static const std::vector<std::string> bodies = [] {
    std::vector<std::string> out(kReplies);
    for (int k = 0; k < kAircraft; ++k) {
      std::string& body = out[static_cast<std::size_t>(k % kReplies)];
      // The first aircraft placed in a reply opens it with the header fields and the "ac" array;
      // each later one is preceded by a comma.
      body += body.empty() ? "{\"now\":1737374400.1,\"total\":334,\"ctime\":1737374400,\"ptime\":12,\"ac\":[" : ",";
      // Fields vary with k: hex is "a" plus k in five hex digits, so each aircraft's hex differs;
      // every 50th aircraft reports its barometric altitude as the string "ground" instead of a
      // number, and every 7th is typed GLF5.
      body += fmt::format(
          "{{\"hex\":\"a{:05x}\",\"type\":\"adsb_icao\",\"flight\":\"{}{:04d}  \",\"r\":\"N{}AB\",\"t\":\"{}\","
          "\"alt_baro\":{},\"alt_geom\":{},\"gs\":{:.1f},\"track\":{:.2f},\"baro_rate\":-64,\"squawk\":\"{:04d}\","
          "\"emergency\":\"none\",\"category\":\"{}\",\"nav_qnh\":1013.6,\"lat\":{:.6f},\"lon\":{:.6f},\"nic\":8,"
          "\"rc\":186,\"seen_pos\":0.4,\"version\":2,\"mlat\":[],\"tisb\":[],\"messages\":{},\"seen\":0.1,"
          "\"rssi\":-21.4}}",
          k, k % 3 == 0 ? "DAL" : "N", k % 10000, k, k % 7 == 0 ? "GLF5" : "B738",
          k % 50 == 0 ? std::string("\"ground\"") : std::to_string(1000 + k * 3), 1100 + k * 3, 100 + (k % 400) * 1.1,
          (k * 7) % 360 + 0.25, k % 7777, k % 5 == 0 ? "A1" : "A3", 20 + (k % 4000) * 0.01, -100 + (k % 3000) * 0.02,
          100000 + k);
    }
    // Closes each reply's array and object once every aircraft is in.
    for (std::string& body : out) body += "]}";
    return out;
  }();
  return bodies;
}

// Summed again at each call; it scales bytes processed so both benchmarks report the same input.
std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const std::string& body : replies()) n += static_cast<std::int64_t>(body.size());
  return n;
}

void BM_Poll_Ours(benchmark::State& state) {
  for (auto _ : state) {
    // A new collection each iteration, so aircraft from earlier iterations never carry over.
    dk::AircraftCollection collection;
    for (const std::string& body : replies()) {
      auto ac = dk::flights_reply_ac(body);
      if (!ac) state.SkipWithError("unreadable reply");
      // Each reply's "ac" array is taken from the body, parsed into aircraft, and each aircraft is
      // moved into the one collection; flights_collect then hands them all back.
      for (dk::Aircraft& a : dk::flights_parse_reply(*ac)) dk::flights_add_aircraft(collection, std::move(a));
    }
    std::vector<dk::Aircraft> all = dk::flights_collect(std::move(collection));
    // Every one of the 8,000 generated aircraft is expected back out of the collection.
    if (all.size() != static_cast<std::size_t>(kAircraft)) state.SkipWithError("aircraft lost");
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_Poll_Parse(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& body : replies()) {
      // The baseline only builds the JSON value tree of each reply, reading no aircraft out of it.
      auto value = dk::json::Value::parse(body);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

BENCHMARK(BM_Poll_Ours)->Name("adsb_poll_24_replies_8000_aircraft/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Poll_Parse)->Name("adsb_poll_24_replies_8000_aircraft/json_value_parse")->Unit(benchmark::kMillisecond);

}  // namespace

DK_BENCH_MAIN()
