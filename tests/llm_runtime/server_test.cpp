/*
 * Exercises the bundled model server runtime through its command router and helpers. The
 * ModelServer fixture builds a temporary data, proc and sys tree and points the runtime's release
 * and hub downloads at two fake HTTP servers. It also reserves a loopback port that nothing
 * listens on. Tests then run "run_bundled_model" and judge the result by the returned answer, the
 * files the fake server binary leaves beside itself, the status and log commands, and whether the
 * port accepts connections. Free tests cover model id checks, log tailing and argument building,
 * and a last test checks that backend exit stops the server before later exit hooks run.
 */
#include "llm_runtime/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/backend.hpp"
#include "core/log.hpp"
#include "fakes/http_server.hpp"
#include "runtime/runtime.hpp"
#include "llm_runtime/archive_unpack.hpp"
#include "llm_runtime/commands.hpp"
#include "llm_runtime/model_fetch.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "records/json_value.hpp"
#include "settings/config_state.hpp"
#include "support/answer.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "archive_builder.hpp"

namespace dk {
namespace {

using test::Answer;

// Its tag segment matches both the b9487 directory in cpu_dir and the release download path the
// fake host serves.
const std::string kCpuAsset = "llama-b9487-bin-ubuntu-x64.tar.gz";

// Opens a fresh TCP socket and tries to connect to the loopback port: an accepted connection means
// some process listens there.
bool port_taken(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Any failed connect, such as a refusal, counts as a free port.
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return taken;
}

class ModelServer : public ::testing::Test {
 protected:
  // Every download base, data directory and system root points into the fakes or the temporary
  // tree, so no test touches the host's files or network. The short health interval and stop grace
  // keep start and stop waits brief.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "proc");
    // The runtime reads memory from the fake proc root, so it sees this fixed total instead of the
    // host's.
    test::write_file(dir.path() / "proc" / "meminfo", "MemTotal: 16000000 kB\n");
    // A port with no listener, so port_taken is false until a started server binds it.
    port = test::closed_port();
    LlmRuntimeOptions o;
    o.release_base = host.base_url();
    o.hub_base = hub.base_url();
    o.data_home = dir.path() / "data";
    o.proc_root = dir.path() / "proc";
    o.sys_root = dir.path() / "sys";
    o.tool_dirs = {};
    o.port = port;
    o.health_interval = std::chrono::milliseconds{100};
    o.stop_grace = std::chrono::milliseconds{300};
    // A copy kept so tests can alter fields and pass the result to set_llm_runtime_options again.
    options = o;
    set_llm_runtime_options(ctx, o);
    register_llm_runtime_commands(router, ctx);
  }
  // Stops any server a test left running, which frees the port for the next test.
  void TearDown() override { runtime_stop(ctx); }

  std::filesystem::path cpu_dir() const { return dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "cpu"; }
  std::filesystem::path build_dir() const { return cpu_dir() / "build"; }
  std::string fake_binary() const { return test::read_file(DK_FAKE_LLAMA_SERVER); }
  // Puts the fake binary and its mode text where the runtime expects an installed CPU build, so
  // starting makes no release request.
  void preinstall(const std::string& mode) {
    std::filesystem::create_directories(build_dir());
    std::filesystem::copy_file(DK_FAKE_LLAMA_SERVER, build_dir() / "llama-server");
    test::write_file(build_dir() / "mode", mode);
  }
  void listing(const std::string& json) { hub.on("GET", "/api/models/org/name/tree/main", fakes::Reply::json(200, json)); }
  // Sends the command as JSON and waits up to 60 s for the answer.
  Answer run(const std::string& model = "org/name", const std::string& quant = "Q4_K_M") {
    return test::call_and_wait(router, "run_bundled_model",
                               json::Value::object({{"model", model}, {"quant", quant}}).dump(), nullptr,
                               std::chrono::seconds(60));
  }
  std::string argv_text() const { return test::read_file(build_dir() / "argv.txt"); }
  // The JSON-quoted chat URL that a successful start answers with.
  std::string chat_address() const { return "\"http://localhost:" + std::to_string(port) + "/v1/chat/completions\""; }

  fakes::HttpServer host;
  fakes::HttpServer hub;
  test::TempDir dir;
  Context ctx;
  CommandRouter router;
  std::uint16_t port = 0;
  LlmRuntimeOptions options;
};

// Each bad pair breaks one rule: an extra segment, an empty owner or name, a space, a hyphen in
// the quant, an empty quant, a newline, or a parent-directory segment.
TEST(ModelServerRules, ModelIds) {
  const std::pair<const char*, const char*> bad[] = {{"org/name/extra", "Q4_K_M"}, {"org/", "Q4_K_M"},
                                                     {"/name", "Q4_K_M"},         {"org name/x", "Q4_K_M"},
                                                     {"org/name", "Q4-K"},         {"org/name", ""},
                                                     {"org/na\nme", "Q4"},         {"../x", "Q4"}};
  for (auto [id, quant] : bad) EXPECT_FALSE(runtime_valid_model(id, quant)) << id << " " << quant;
  EXPECT_TRUE(runtime_valid_model("Org_1/Model-7B.v2", "Q4_K_M"));
}

// The twenty CRLF lines come back with LF endings, and only the last two remain. Empty text or a
// count of zero gives nullopt. Each of the two invalid bytes becomes one three-byte replacement
// sequence.
TEST(ModelServerRules, LogTail) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(log_tail_of(twenty, 2), "line 19\nline 20");
  EXPECT_EQ(log_tail_of("", 5), std::nullopt);
  EXPECT_EQ(log_tail_of("a\n", 0), std::nullopt);
  EXPECT_EQ(log_tail_of("ok\n\xff\xfe bad\n", 5), "ok\n\xEF\xBF\xBD\xEF\xBF\xBD bad");
}

// A local file path gives the "-m" form, with a loopback host, the port and the GPU layer count.
// Otherwise the id goes after "-hf".
TEST(ModelServerRules, ServerArgv) {
  EXPECT_EQ(runtime_server_args(true, "/m.gguf", 8767, 999),
            (std::vector<std::string>{"-m", "/m.gguf", "--host", "127.0.0.1", "--port", "8767", "--n-gpu-layers", "999"}));
  EXPECT_EQ(runtime_server_args(false, "org/name:Q4", 1, 0)[0], "-hf");
}

// Validation rejects the id before either fake server sees a request.
TEST_F(ModelServer, InvalidIdBeforeAnyRequest) {
  EXPECT_EQ(run("org/name/extra"), test::error("invalid model id"));
  EXPECT_EQ(host.request_count() + hub.request_count(), 0u);
}

// The archive holds the fake binary and a mode file. Its digest is pinned to its own hash, so
// verification passes.
TEST_F(ModelServer, EndToEndInstallFetchServeStop) {
  std::string archive = test::build_archive({{"build/bin/llama-server", fake_binary(), AE_IFREG, 0755},
                                             {"build/bin/mode", "ok 3", AE_IFREG, 0644}});
  host.on("GET", "/ggml-org/llama.cpp/releases/download/b9487/" + kCpuAsset, fakes::Reply{200, {}, archive});
  auto o = options;
  o.digests = std::vector<std::pair<std::string, std::string>>{{kCpuAsset, sha256_hex(archive)}};
  set_llm_runtime_options(ctx, o);
  const std::string weights(200'000, 'w');
  // Only the plain name-Q4_K_M.gguf entry is expected to be downloaded. The Q8_0 file, the
  // parent-directory path and the split shard are left alone.
  listing("[{\"type\":\"file\",\"path\":\"name-Q8_0.gguf\",\"size\":5},{\"path\":\"name-Q4_K_M.gguf\",\"size\":200000},"
          "{\"path\":\"../evil-Q4_K_M.gguf\",\"size\":1},{\"path\":\"x/y-Q4_K_M-00001-of-00002.gguf\",\"size\":7}]");
  // 200000 bytes in 20000-byte pieces 60 ms apart take about 600 ms. That gives the status poll
  // time to see a percentage below 100.
  fakes::Reply trickle{200, {}, weights};
  trickle.trickle_bytes = 20'000;
  trickle.trickle_interval = std::chrono::milliseconds{60};
  hub.on("GET", "/org/name/resolve/main/name-Q4_K_M.gguf", trickle);

  auto started = std::async(std::launch::async, [&] { return run(); });
  std::optional<double> mid;
  // Polls up to 400 times, 10 ms apart, and stops at the first percentage seen mid-download.
  for (int i = 0; i < 400 && !mid; ++i) {
    const Answer status = test::call(router, "runtime_status");
    auto v = json::Value::parse(status.text).value();
    if (const auto* pct = v.find("download_pct"); pct && !pct->is_null() && pct->as_number().as_f64() < 100)
      mid = pct->as_number().as_f64();
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  const Answer answer = started.get();
  ASSERT_EQ(answer, test::ok(chat_address()));
  ASSERT_TRUE(mid);
  EXPECT_GT(*mid, 0);

  const auto models = dir.path() / "data" / "dravenkol" / "models";
  // The saved model name joins owner, repo and file name with "--".
  EXPECT_EQ(test::read_file(models / "org--name--name-Q4_K_M.gguf"), weights);
  // The partial download file is gone once the weights are complete.
  EXPECT_FALSE(std::filesystem::exists(models / "org--name--name-Q4_K_M.part"));
  // The archive unpacks into cpu_dir/build and keeps its own build/bin prefix, so the binary lives
  // two build levels down.
  const auto bin = cpu_dir() / "build" / "build" / "bin";
  // A listed file is served by path with "-m". With no GPU under the fake sys root, the layer
  // count is 0.
  EXPECT_EQ(test::read_file(bin / "argv.txt"), "-m " + (models / "org--name--name-Q4_K_M.gguf").string() +
                                                   " --host 127.0.0.1 --port " + std::to_string(port) +
                                                   " --n-gpu-layers 0\n");
  EXPECT_EQ(config_llm_model(ctx), "org/name");
  EXPECT_EQ(test::call(router, "runtime_status"),
            test::ok("{\"installed\":true,\"running_model\":\"org/name:Q4_K_M\",\"download_pct\":null,"
                     "\"backend\":\"cpu\",\"gpu\":false}"));
  EXPECT_EQ(test::call(router, "runtime_log"), test::ok("\"line 1\\nline 2\\nline 3\""));
  // Every hub request, including the listing and the weights, carries the runtime's User-Agent.
  for (const auto& r : hub.requests()) EXPECT_EQ(r.header("User-Agent"), "dravenkol/0.1") << r.target;

  EXPECT_TRUE(port_taken(port));
  EXPECT_EQ(test::call(router, "stop_bundled_model"), test::ok("null"));
  EXPECT_FALSE(port_taken(port));
  EXPECT_EQ(test::call(router, "runtime_status"),
            test::ok("{\"installed\":true,\"running_model\":null,\"download_pct\":null,\"backend\":null,\"gpu\":false}"));
}

// Without a pinned digest nothing could be verified, so nothing is downloaded: on a GPU machine neither the
// Vulkan build nor the CPU build is asked for, and the start fails with the CPU asset's text.
TEST_F(ModelServer, NoPinnedDigestFailsBeforeAnyDownload) {
  // A card with a VRAM total under the fake sys root makes the machine look GPU-capable, so the
  // Vulkan build is considered first.
  const auto card = dir.path() / "sys" / "class" / "drm" / "card0" / "device";
  std::filesystem::create_directories(card);
  test::write_file(card / "mem_info_vram_total", "8589934592\n");
  const std::string archive = test::build_archive({{"build/bin/llama-server", fake_binary(), AE_IFREG, 0755}});
  // Both assets are served. The zero request count below therefore shows that the checksum check
  // comes before any download.
  for (const std::string& asset : {kCpuAsset, std::string("llama-b9487-bin-ubuntu-vulkan-x64.tar.gz")}) {
    host.on("GET", "/ggml-org/llama.cpp/releases/download/b9487/" + asset, fakes::Reply{200, {}, archive});
  }
  auto o = options;
  o.digests = std::vector<std::pair<std::string, std::string>>{};
  set_llm_runtime_options(ctx, o);
  log::Capture capture;
  EXPECT_EQ(run(), test::error("no pinned checksum for asset " + kCpuAsset));
  EXPECT_EQ(host.request_count() + hub.request_count(), 0u);
  EXPECT_NE(capture.text().find("Vulkan build unavailable (no pinned checksum for asset "
                                "llama-b9487-bin-ubuntu-vulkan-x64.tar.gz); falling back to CPU"),
            std::string::npos)
      << capture.text();
}

// No listing is registered on the hub, so the runtime cannot pick a file and passes repo:quant to
// the server with "-hf".
TEST_F(ModelServer, NoListingLetsTheServerFetch) {
  preinstall("ok");
  EXPECT_EQ(run(), test::ok(chat_address()));
  // The directory iterator of the recording itself is the one descriptor beyond the three.
  const std::string fds = test::read_file(build_dir() / "fds.txt");
  // After its first line, the recording must report stdin as /dev/null and the server in its own
  // process group.
  EXPECT_EQ(fds.substr(fds.find('\n')), "\nstdin /dev/null\ngroup own\n");
  EXPECT_LE(std::count(fds.begin(), fds.begin() + static_cast<long>(fds.find('\n')), ' '), 1) << fds;
  EXPECT_EQ(argv_text(), "-hf org/name:Q4_K_M --host 127.0.0.1 --port " + std::to_string(port) + " --n-gpu-layers 0\n");
  EXPECT_EQ(host.request_count(), 0u);  // installed build: no request
}

// The first server survives SIGTERM, so the second start succeeds only if the runtime still ends
// it after stop_grace.
TEST_F(ModelServer, SecondStartEndsTheFirstEvenIgnoringSigterm) {
  preinstall("ignore-term");
  ASSERT_EQ(run(), test::ok(chat_address()));
  // The new server binds the same port, so it can only become healthy once the first is gone.
  ASSERT_EQ(run(), test::ok(chat_address()));
  runtime_stop(ctx);
  EXPECT_FALSE(port_taken(port));
}

// Both callers get the chat address. A single stop then frees the port, so no second server was
// left behind.
TEST_F(ModelServer, ConcurrentStartsLeaveOneServer) {
  preinstall("ok");
  auto a = std::async(std::launch::async, [&] { return run(); });
  auto b = std::async(std::launch::async, [&] { return run(); });
  EXPECT_EQ(a.get(), test::ok(chat_address()));
  EXPECT_EQ(b.get(), test::ok(chat_address()));
  runtime_stop(ctx);
  EXPECT_FALSE(port_taken(port));
}

TEST_F(ModelServer, ExitAtOnceCarriesLastTwelveLines) {
  preinstall("exit 20");
  std::string want = "the model did not start.\n\n";
  for (int i = 9; i <= 20; ++i) want += "line " + std::to_string(i) + (i < 20 ? "\n" : "");
  EXPECT_EQ(run(), test::error(want));
  auto log = test::call(router, "runtime_log");
  EXPECT_EQ(json::Value::parse(log.text).value().as_string().substr(0, 14), "line 1\nline 2\n");
  // The record stays until the next stop.
  auto status = json::Value::parse(test::call(router, "runtime_status").text).value();
  EXPECT_EQ(status.find("running_model")->as_string(), "org/name:Q4_K_M");
}

// A server that exits without output gets a fixed sentence in place of a log tail.
TEST_F(ModelServer, QuietExitSaysTheEngineLoggedNothing) {
  preinstall("quiet-exit");
  EXPECT_EQ(run(), test::error("the model did not start.\n\nthe engine logged nothing"));
}

// The server never reports healthy, so the 600 ms deadline fails the start. The process is left
// running and still holds the port until TearDown stops it.
TEST_F(ModelServer, HealthDeadlineLeavesServerRunning) {
  preinstall("never-healthy");
  auto o = options;
  o.health_deadline = std::chrono::milliseconds{600};
  set_llm_runtime_options(ctx, o);
  EXPECT_EQ(run(), test::error("the model did not start.\n\nline 1\nline 2\nline 3"));
  EXPECT_TRUE(port_taken(port));
}

}  // namespace
}  // namespace dk

namespace dk {
namespace {

// At exit the model server is the first thing stopped: a hook registered after set-up finds it gone.
TEST(ModelServerExit, BackendExitStopsTheServerFirst) {
  test::TempDir dir;
  Backend backend;
  Context& ctx = backend.context();
  std::filesystem::create_directories(dir.path() / "proc");
  test::write_file(dir.path() / "proc" / "meminfo", "MemTotal: 16000000 kB\n");
  fakes::HttpServer hub;
  LlmRuntimeOptions o;
  o.hub_base = hub.base_url();
  // The release base also points at the hub fake. The build is preinstalled below, so no release
  // request is expected.
  o.release_base = hub.base_url();
  o.data_home = dir.path() / "data";
  o.proc_root = dir.path() / "proc";
  o.sys_root = dir.path() / "sys";
  o.tool_dirs = {};
  o.port = test::closed_port();
  o.health_interval = std::chrono::milliseconds{100};
  o.stop_grace = std::chrono::milliseconds{300};
  set_llm_runtime_options(ctx, o);
  const auto build = dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "cpu" / "build";
  std::filesystem::create_directories(build);
  std::filesystem::copy_file(DK_FAKE_LLAMA_SERVER, build / "llama-server");
  test::write_file(build / "mode", "ignore-term");
  // Calls the runtime directly and blocks on the task, bypassing the router.
  ASSERT_TRUE(block_on(run_bundled_model(ctx, "org/name", "Q4_K_M")));
  ASSERT_TRUE(port_taken(o.port));
  std::optional<bool> running_at_next_hook;
  // A hook added after the start runs after the backend's own stop, so it records false if the
  // server is already gone.
  backend.add_exit_hook("later", [&] { running_at_next_hook = runtime_status(ctx).running_model.has_value(); });
  backend.exit();
  EXPECT_EQ(running_at_next_hook, false);
  EXPECT_FALSE(port_taken(o.port));
}

}  // namespace
}  // namespace dk
