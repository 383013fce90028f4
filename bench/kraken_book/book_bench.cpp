// The Kraken book's hot paths, each beside a baseline in the same run: level updates on a depth-1000 book (mostly
// near the top) against a plain std::map taking the same updates; parsing and applying a v2 book message against
// simdjson parsing the same bytes; and the history command for a 36-hour pair (two files, 800 levels every 5 s, in
// the page cache; about 3,500 columns answered) through the router as the page calls it, against one plain read()
// of both files and against a plain std::to_chars loop over the answer's numbers into one buffer, in two books
// (below). The records way (decoded columns, then their JSON) is timed beside them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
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
#include "kraken_book/book_options.hpp"
#include "kraken_book/commands.hpp"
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

// Two 36-hour files of 800-level columns every 5 s: the pair's and its perpetual's, in one of two books.
// - steady: the same 400 + 400 levels in every column (49,999 down and 50,001 up by 1, sizes 1.5 and 2.5): about
//   40 MB of answer, the case the goal was set on;
// - fresh: a spot session's heat around a mid that walks (buckets 0.25 apart) with every size a fresh random
//   number, the worst case for the writer's repeats (only the prices come back): about 57 MB.
enum class Book { steady, fresh };

struct HistoryFiles {
  std::filesystem::path folder;
  std::int64_t now = 1'700'000'000'000;
  explicit HistoryFiles(Book book) {
    folder = std::filesystem::temp_directory_path() /
             ("kraken-book-bench-" + std::to_string(::getpid()) + (book == Book::steady ? "-steady" : "-fresh"));
    std::filesystem::create_directories(folder);
    std::mt19937 rng(3);
    // Sizes of about seven significant digits below 40.
    const auto size = [&rng] { return static_cast<double>(rng() >> 8) * (40.0 / 16'777'216.0); };
    for (const char* market : {"BTC/USD", "PF_XBTUSD"}) {
      dk::BookFrame frame{"X", 50'000, {}, {}, std::vector<dk::BookLevel>(400), std::vector<dk::BookLevel>(400)};
      double mid = 50'000;
      std::string bytes(dk::kBookFileMagic);
      for (std::int64_t t = now - dk::kBookRetentionMs + 5'000; t <= now; t += 5'000) {
        if (book == Book::fresh) mid += 0.25 * static_cast<double>(static_cast<int>(rng() % 5) - 2);
        frame.last = mid + 0.125;
        for (std::size_t i = 0; i < 400; ++i) {
          const auto step = static_cast<double>(i);
          if (book == Book::steady) {
            (*frame.heat_bids)[i] = {49'999.0 - step, 1.5};
            (*frame.heat_asks)[i] = {50'001.0 + step, 2.5};
          } else {
            (*frame.heat_bids)[i] = {mid - 0.25 * step, size()};
            (*frame.heat_asks)[i] = {mid + 0.25 * (step + 1), size()};
          }
        }
        bytes += dk::kraken_encode_book_column(t, frame);
      }
      std::ofstream(folder / dk::kraken_book_file_name(market), std::ios::binary) << bytes;
    }
  }
  ~HistoryFiles() { std::filesystem::remove_all(folder); }
};

HistoryFiles& history_files(Book book) {
  static HistoryFiles steady(Book::steady);
  static HistoryFiles fresh(Book::fresh);
  return book == Book::steady ? steady : fresh;
}

class DataApp : public dk::AppHandle {
 public:
  explicit DataApp(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void emit(std::string_view, std::string) override {}
  dk::Result<std::filesystem::path> folder(dk::Folder) override { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The command as the page calls it: through the router, the answer's text handed to the responder.
void BM_History_Command(benchmark::State& state, Book book) {
  HistoryFiles& files = history_files(book);
  dk::Context ctx;
  dk::KrakenBookOptions options;
  options.wall_ms = [now = files.now] { return now; };
  dk::set_kraken_book_options(ctx, options);
  dk::CommandRouter router;
  dk::register_kraken_book_commands(router, ctx);
  DataApp app(files.folder);
  std::size_t bytes = 0;
  for (auto _ : state) {
    dk::Call call;
    call.name = "kraken_book_history";
    call.payload = dk::json::Value::parse(R"({"product":"BTC/USD"})").value();
    call.app = &app;
    std::string answer;
    call.responder = dk::Responder([&answer](bool, std::string text) { answer = std::move(text); });
    dk::invoke(router, std::move(call));
    bytes = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_History_Read(benchmark::State& state, Book book) {
  HistoryFiles& files = history_files(book);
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

// The answer's numbers (t, mid, w and every level's price and size), gathered before the loop; the loop writes
// each with std::to_chars (shortest form) into one buffer allocated and touched before it.
void BM_History_ToChars(benchmark::State& state, Book book) {
  HistoryFiles& files = history_files(book);
  std::vector<std::int64_t> integers;
  std::vector<double> mids;
  std::vector<float> levels;
  for (const dk::BookColumn& column : dk::kraken_load_book_history(files.folder, "BTC/USD", files.now)) {
    integers.push_back(column.t);
    integers.push_back(column.w);
    mids.push_back(column.mid);
    for (const auto& [price, size] : column.levels) {
      levels.push_back(price);
      levels.push_back(size);
    }
  }
  std::string buffer((integers.size() + mids.size() + levels.size()) * 32, '\0');
  std::size_t bytes = 0;
  for (auto _ : state) {
    char* at = buffer.data();
    char* const end = buffer.data() + buffer.size();
    for (const std::int64_t v : integers) at = std::to_chars(at, end, v).ptr;
    for (const double v : mids) at = std::to_chars(at, end, v).ptr;
    for (const float v : levels) at = std::to_chars(at, end, v).ptr;
    bytes = static_cast<std::size_t>(at - buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["numbers"] = static_cast<double>(integers.size() + mids.size() + levels.size());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

// The way the answer was written before: every column decoded into a record, then the records' JSON.
void BM_History_Records(benchmark::State& state, Book book) {
  HistoryFiles& files = history_files(book);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = dk::json::to_json(dk::kraken_load_book_history(files.folder, "BTC/USD", files.now));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(BM_History_Command, steady, Book::steady)
    ->Name("history_36h_pair/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_History_Read, steady, Book::steady)
    ->Name("history_36h_pair/read")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_History_ToChars, steady, Book::steady)
    ->Name("history_36h_pair/to_chars")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_History_Records, steady, Book::steady)
    ->Name("history_36h_pair/records")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_History_Command, fresh, Book::fresh)
    ->Name("history_36h_pair_fresh_sizes/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_History_Read, fresh, Book::fresh)
    ->Name("history_36h_pair_fresh_sizes/read")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_History_ToChars, fresh, Book::fresh)
    ->Name("history_36h_pair_fresh_sizes/to_chars")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_History_Records, fresh, Book::fresh)
    ->Name("history_36h_pair_fresh_sizes/records")
    ->Unit(benchmark::kMillisecond);

}  // namespace

DK_BENCH_MAIN()
