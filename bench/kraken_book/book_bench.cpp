// The Kraken book's hot paths, each beside a baseline in the same run: level updates on a depth-1000 book (mostly
// near the top) against a plain std::map taking the same updates; parsing and applying a v2 book message against
// simdjson parsing the same bytes; and the book history of a 36-hour pair (two files, 800 levels every 5 s, in the
// page cache) against one plain read() of both files, with the whole answer's JSON timed as well.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kraken_book/book_feed.hpp"
#include "kraken_book/book_file.hpp"
#include "kraken_book/book_history.hpp"
#include "kraken_book/book_model.hpp"
#include "ratio_main.hpp"
#include "records/codec.hpp"

namespace {

struct Update {
  bool bid;
  double price;
  double size;
};

// 1000 levels a side around 50,000 with a 0.1 tick, then updates that land mostly within 20 ticks of the top
// (a third of them removals that the next update refills).
std::vector<Update> updates(std::size_t count) {
  std::mt19937_64 rng(7);
  std::geometric_distribution<int> depth(0.08);
  std::uniform_real_distribution<double> size(0.01, 5);
  std::vector<Update> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const bool bid = (rng() & 1) != 0;
    const int ticks = std::min(depth(rng), 999);
    const double price = bid ? 49'999.9 - ticks * 0.1 : 50'000.0 + ticks * 0.1;
    out.push_back({bid, price, rng() % 3 == 0 ? 0.0 : size(rng)});
  }
  return out;
}

dk::KrakenBook full_book() {
  dk::KrakenBook book;
  for (int i = 0; i < 1000; ++i) {
    dk::kraken_book_apply_level(book, "buy", 49'999.9 - i * 0.1, 1);
    dk::kraken_book_apply_level(book, "sell", 50'000.0 + i * 0.1, 1);
  }
  return book;
}

void BM_Updates_Ours(benchmark::State& state) {
  const std::vector<Update> list = updates(1 << 16);
  dk::KrakenBook book = full_book();
  std::size_t i = 0;
  for (auto _ : state) {
    const Update& u = list[i++ & (list.size() - 1)];
    dk::kraken_book_apply_level(book, u.bid ? "buy" : "sell", u.price, u.size);
  }
  benchmark::DoNotOptimize(book.bids.size());
}
BENCHMARK(BM_Updates_Ours)->Name("depth1000_updates/ours");

void BM_Updates_Map(benchmark::State& state) {
  const std::vector<Update> list = updates(1 << 16);
  std::map<std::int64_t, double> bids, asks;
  for (int i = 0; i < 1000; ++i) {
    bids[static_cast<std::int64_t>(std::llround((49'999.9 - i * 0.1) * 1e5))] = 1;
    asks[static_cast<std::int64_t>(std::llround((50'000.0 + i * 0.1) * 1e5))] = 1;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Update& u = list[i++ & (list.size() - 1)];
    auto& side = u.bid ? bids : asks;
    const auto key = static_cast<std::int64_t>(std::llround(u.price * 1e5));
    if (u.size > 0) {
      side[key] = u.size;
    } else {
      side.erase(key);
    }
  }
  benchmark::DoNotOptimize(bids.size());
}
BENCHMARK(BM_Updates_Map)->Name("depth1000_updates/std_map");

// A v2 book update as Kraken sends it: two bid and one ask change, checksum and timestamp.
const std::string& v2_message() {
  static const std::string text =
      R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":49999.9,"qty":0.51823},)"
      R"({"price":49998.7,"qty":0.0}],"asks":[{"price":50000.1,"qty":1.20034}],"checksum":3310070434,)"
      R"("timestamp":"2024-05-01T12:00:00.123456Z"}]})";
  return text;
}

void BM_V2Message_Ours(benchmark::State& state) {
  dk::KrakenBook book = full_book();
  bool have_snapshot = true;
  const std::string& text = v2_message();
  dk::SpotBookChanges changes;
  for (auto _ : state) {
    dk::kraken_read_spot_changes(text, changes);
    dk::kraken_spot_apply_changes(book, have_snapshot, changes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_V2Message_Ours)->Name("v2_book_message/ours");

void BM_V2Message_Simdjson(benchmark::State& state) {
  const std::string& text = v2_message();
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    double sum = 0;
    simdjson::ondemand::document doc = parser.iterate(padded);
    std::string_view channel = doc["channel"].get_string();
    std::string_view type = doc["type"].get_string();
    for (auto element : doc["data"].get_array()) {
      for (auto level : element["bids"].get_array()) sum += double(level["price"]) + double(level["qty"]);
      for (auto level : element["asks"].get_array()) sum += double(level["price"]) + double(level["qty"]);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(channel.size() + type.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_V2Message_Simdjson)->Name("v2_book_message/simdjson");

// Two 36-hour files of 800-level columns every 5 s: the pair's and its perpetual's.
struct HistoryFiles {
  std::filesystem::path folder;
  std::int64_t now = 1'700'000'000'000;
  HistoryFiles() {
    folder = std::filesystem::temp_directory_path() / ("kraken-book-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    dk::BookFrame frame{"X", 50'000, {}, {}, std::vector<dk::BookLevel>(400), std::vector<dk::BookLevel>(400)};
    for (std::size_t i = 0; i < 400; ++i) {
      (*frame.heat_bids)[i] = {49'999.0 - static_cast<double>(i), 1.5};
      (*frame.heat_asks)[i] = {50'001.0 + static_cast<double>(i), 2.5};
    }
    for (const char* market : {"BTC/USD", "PF_XBTUSD"}) {
      std::string bytes(dk::kBookFileMagic);
      for (std::int64_t t = now - dk::kBookRetentionMs + 5'000; t <= now; t += 5'000) {
        bytes += dk::kraken_encode_book_column(t, frame);
      }
      std::ofstream(folder / dk::kraken_book_file_name(market), std::ios::binary) << bytes;
    }
  }
  ~HistoryFiles() { std::filesystem::remove_all(folder); }
};

HistoryFiles& history_files() {
  static HistoryFiles files;
  return files;
}

void BM_History_Ours(benchmark::State& state) {
  HistoryFiles& files = history_files();
  std::size_t columns = 0;
  for (auto _ : state) {
    std::vector<dk::BookColumn> answer = dk::kraken_load_book_history(files.folder, "BTC/USD", files.now);
    columns = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(BM_History_Ours)->Name("history_36h_pair/ours")->Unit(benchmark::kMillisecond);

void BM_History_Read(benchmark::State& state) {
  HistoryFiles& files = history_files();
  // The buffer is allocated and touched before the loop: the baseline is the read() alone.
  std::string buffer(std::filesystem::file_size(files.folder / dk::kraken_book_file_name("BTC/USD")), '\0');
  for (auto _ : state) {
    for (const char* market : {"BTC/USD", "PF_XBTUSD"}) {
      const std::filesystem::path path = files.folder / dk::kraken_book_file_name(market);
      const int fd = ::open(path.c_str(), O_RDONLY);
      std::size_t got = 0;
      while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(BM_History_Read)->Name("history_36h_pair/read")->Unit(benchmark::kMillisecond);

// The whole answer as the command gives it to the page: the columns and their JSON.
void BM_HistoryAnswer(benchmark::State& state) {
  HistoryFiles& files = history_files();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = dk::json::to_json(dk::kraken_load_book_history(files.folder, "BTC/USD", files.now));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryAnswer)->Name("history_36h_pair_with_json")->Unit(benchmark::kMillisecond);

}  // namespace

DK_BENCH_MAIN()
