// Receiving from a loopback TLS peer: 100-byte text and 16 KiB binary messages, our client beside a bare synchronous
// Beast client reading the same stream; and the resident memory of 100 idle connections of each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_ca.hpp"
#include "fakes/ws_server.hpp"
#include "net/ws_client.hpp"
#include "ratio_main.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// One unmasked server frame.
std::string frame(std::uint8_t opcode, const std::string& payload) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else {
    out.push_back(126);
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  return out + payload;
}

// CPU time of the whole process (every thread, the peer's included), in microseconds.
double process_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The wall time per message is what the ratio compares; on a loaded machine the process's CPU time per message
// (client and peer together) is the steadier figure, so it is reported beside it.
void report(benchmark::State& state, std::size_t bytes, std::size_t per_batch, double cpu_before) {
  const double messages = double(state.iterations()) * double(per_batch);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(messages));
  state.counters["process_cpu_us_per_msg"] = (process_cpu_us() - cpu_before) / messages;
}

// The peer's script: `batches` blocks of `per_batch` messages, sent as fast as the client takes them, then silence.
dk::fakes::WsScript stream_script(bool text, std::size_t size, std::size_t per_batch, std::size_t batches) {
  const std::string one = frame(text ? 0x1 : 0x2, std::string(size, text ? 't' : '\x5a'));
  std::string block;
  block.reserve(one.size() * per_batch);
  for (std::size_t i = 0; i < per_batch; ++i) block += one;
  dk::fakes::WsScript script;
  for (std::size_t b = 0; b < batches; ++b) script.steps.push_back(dk::fakes::WsStep::raw(block));
  script.steps.push_back(dk::fakes::WsStep::hang());
  return script;
}

dk::fakes::WsServer& server() {
  static dk::fakes::WsServer peer({.tls = true});
  return peer;
}

dk::WsOptions trusting() {
  dk::WsOptions options;
  options.extra_ca_file = dk::fakes::TestCa::instance().ca_file();
  options.max_message_bytes = 1 << 20;
  return options;
}

dk::Task<std::size_t> receive_batch(dk::WsClient& client, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    dk::Result<std::optional<dk::WsMessage>> message = co_await client.receive();
    if (!message) throw std::runtime_error(std::string(message.error()));
    if (!*message) throw std::runtime_error("the stream ended");
    bytes += (*message)->payload.size();
  }
  co_return bytes;
}

void receive_ours(benchmark::State& state, bool text, std::size_t size, std::size_t per_batch) {
  server().push(stream_script(text, size, per_batch, static_cast<std::size_t>(state.max_iterations)));
  dk::Result<dk::WsClient> client = dk::block_on(dk::WsClient::connect(server().url("/stream"), trusting()));
  if (!client) {
    state.SkipWithError(std::string(client.error()).c_str());
    return;
  }
  std::size_t bytes = 0;
  const double cpu_before = process_cpu_us();
  for (auto _ : state) bytes += dk::block_on(receive_batch(*client, per_batch));
  report(state, bytes, per_batch, cpu_before);
}

// A bare synchronous Beast client over the same TLS, trusting the same CA.
struct BeastClient {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  beast::websocket::stream<asio::ssl::stream<tcp::socket>> ws{io, tls};

  void open(std::uint16_t port, const std::string& target) {
    tls.load_verify_file(dk::fakes::TestCa::instance().ca_file());
    tls.set_verify_mode(asio::ssl::verify_peer);
    tcp::resolver resolver(io);
    asio::connect(beast::get_lowest_layer(ws), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.read_message_max(1 << 20);
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
  }
};

void receive_beast(benchmark::State& state, bool text, std::size_t size, std::size_t per_batch) {
  server().push(stream_script(text, size, per_batch, static_cast<std::size_t>(state.max_iterations)));
  BeastClient client;
  client.open(server().port(), "/stream");
  beast::flat_buffer buffer;
  std::size_t bytes = 0;
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    for (std::size_t i = 0; i < per_batch; ++i) {
      client.ws.read(buffer);
      // Hand the message over as a string, as our client does.
      std::string payload(static_cast<const char*>(buffer.data().data()), buffer.size());
      bytes += payload.size();
      benchmark::DoNotOptimize(payload);
      buffer.consume(buffer.size());
    }
  }
  report(state, bytes, per_batch, cpu_before);
}

constexpr std::size_t kTextBatch = 1000;
constexpr std::size_t kBinaryBatch = 100;

void BM_text_ours(benchmark::State& state) { receive_ours(state, true, 100, kTextBatch); }
void BM_text_beast(benchmark::State& state) { receive_beast(state, true, 100, kTextBatch); }
void BM_binary_ours(benchmark::State& state) { receive_ours(state, false, 16 * 1024, kBinaryBatch); }
void BM_binary_beast(benchmark::State& state) { receive_beast(state, false, 16 * 1024, kBinaryBatch); }

BENCHMARK(BM_text_ours)->Name("receive_text_100B/ours")->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_beast)->Name("receive_text_100B/beast_sync")->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_ours)->Name("receive_binary_16KiB/ours")->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_beast)->Name("receive_binary_16KiB/beast_sync")->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// 100 idle TLS connections of each client, held at the same time (Beast first, then ours, so that neither reuses
// memory the other freed); each of ours has a receive waiting, as a stream's reader would. The peer's side of every
// connection lives in this process too, the same for both.
void BM_idle_connections(benchmark::State& state) {
  constexpr int kConnections = 100;
  for (auto _ : state) {
    dk::fakes::WsServer peer({.tls = true});
    peer.set_default({.steps = {dk::fakes::WsStep::hang()}});
    const long before = resident_kib();
    std::vector<std::unique_ptr<BeastClient>> beasts;
    for (int i = 0; i < kConnections; ++i) {
      beasts.push_back(std::make_unique<BeastClient>());
      beasts.back()->open(peer.port(), "/idle");
    }
    const long after_beast = resident_kib();
    std::vector<dk::WsClient> ours;
    ours.reserve(kConnections);  // the readers hold references into it
    std::vector<dk::TaskHandle> readers;
    for (int i = 0; i < kConnections; ++i) {
      ours.push_back(dk::block_on(dk::WsClient::connect(peer.url("/idle"), trusting())).value());
      readers.push_back(dk::spawn([](dk::WsClient& c) -> dk::Task<void> { (void)co_await c.receive(); }(ours.back())));
    }
    peer.wait_for_connections(2 * kConnections);
    const long after_ours = resident_kib();
    state.counters["beast_kib_per_conn"] = double(after_beast - before) / kConnections;
    state.counters["ours_kib_per_conn"] = double(after_ours - after_beast) / kConnections;
    std::printf("100 idle TLS connections: bare Beast %ld KiB, ours %ld KiB (peer side included in both)\n",
                after_beast - before, after_ours - after_beast);
    for (auto& client : ours) client.close();
    for (auto& reader : readers) reader.wait();
    peer.stop();
  }
}
BENCHMARK(BM_idle_connections)->Name("idle_connections_100")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

DK_BENCH_MAIN()
