/*
 * Tests how a model file is found and downloaded from a hub. The steps covered are parsing a
 * repo's file listing, choosing a quantization and its byte size, naming the local copy, and
 * downloading with a stall limit. The Fetch fixture points the runtime options at a fake HTTP hub
 * and a temporary data folder. Each fetch first asks for the repo tree, so request counts include
 * that listing. Progress read from a watched folder and the hub cache folder taken from the
 * environment are tested as well.
 */
#include "llm_runtime/model_fetch.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "fakes/http_server.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

namespace dk {
namespace {

// Builds a listing from path and size pairs so each case below stays on one line.
std::vector<RepoFile> files(std::initializer_list<std::pair<const char*, std::uint64_t>> list) {
  std::vector<RepoFile> out;
  for (auto [p, s] : list) out.push_back({p, s});
  return out;
}

// Only a.gguf, sub/g.gguf and h.gguf survive the nine entries. Parent climbs, absolute paths,
// backslashes, control characters, a missing path and a non-string path are dropped. A negative or
// fractional size is kept as 0.
TEST(RepoListing, SkipsUnsafePathsAndReadsSizes) {
  const auto listing = parse_repo_listing(
      R"([{"path":"a.gguf","size":5},{"path":"../b.gguf","size":1},{"path":"/c.gguf"},{"path":"d\\e.gguf"},)"
      R"({"path":"f\u0001.gguf"},{"path":"sub/g.gguf","size":-3},{"size":4},{"path":7},{"path":"h.gguf","size":1.5}])");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].size, 5u);
  EXPECT_EQ((*listing)[1].path, "sub/g.gguf");
  EXPECT_EQ((*listing)[1].size, 0u);
  EXPECT_EQ((*listing)[2].size, 0u);
  // A top level that is not an array, or text that is not JSON, gives no listing at all.
  EXPECT_FALSE(parse_repo_listing("{}"));
  EXPECT_FALSE(parse_repo_listing("not json"));
}

// Traces: an unlisted Q6_K falls to Q5_K_M (size 7), and two Q4_K_M shards sum to 3 + 4 = 7. A
// zero-size Q4_K_M loses to Q2_K, and a root file of 5 wins over a sharded copy of 100.
// Unrecognised quants give an empty quant, with size 8 for the lone file and 0 for two. A listing
// without weights keeps the request and has no size.
TEST(RepoListing, QuantChoice) {
  struct Case {
    std::vector<RepoFile> listing;
    std::string requested;
    std::string quant;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {files({{"m-Q4_K_M.gguf", 10}}), "q4_k_m", "q4_k_m", 10},
      {files({{"m-Q5_K_M.gguf", 7}, {"m-Q4_K_M.gguf", 5}}), "Q6_K", "Q5_K_M", 7},
      {files({{"m-Q4_K_M-00001-of-00002.gguf", 3}, {"m-Q4_K_M-00002-of-00002.gguf", 4}, {"m-Q8_0.gguf", 9}}), "Q4_K_M",
       "Q4_K_M", 7},
      {files({{"m-Q4_K_M.gguf", 0}, {"m-Q2_K.gguf", 2}}), "Q4_K_M", "Q2_K", 2},
      {files({{"m-Q4_K_M.gguf", 5}, {"big/m-Q4_K_M-00001-of-00002.gguf", 100}}), "Q4_K_M", "Q4_K_M", 5},
      {files({{"m-IQ4_XS.gguf", 8}}), "Q4_K_M", "", 8},
      {files({{"a-IQ4_XS.gguf", 8}, {"b-F16.gguf", 2}}), "Q4_K_M", "", 0},
      {files({{"README.md", 8}}), "Q4_K_M", "Q4_K_M", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto choice = choose_quant_from(c.listing, c.requested);
    EXPECT_EQ(choice.quant, c.quant) << c.listing[0].path;
    EXPECT_EQ(choice.size, c.size) << c.listing[0].path;
  }
  EXPECT_EQ(choose_quant_from(std::nullopt, "Q4").quant, "Q4");
}

// Shard files are never picked as a single file. The local name joins repo and path with "--", and
// encoding escapes each segment but keeps the slashes.
TEST(RepoListing, SingleFilePickAndLocalName) {
  const auto shards_first = files({{"m-Q4_K_M-00001-of-00002.gguf", 3}, {"m-Q8_0.gguf", 9}});
  EXPECT_EQ(pick_single_file(shards_first, "Q4_K_M")->path, "m-Q8_0.gguf");
  EXPECT_FALSE(pick_single_file(files({{"m-00001-of-00002.gguf", 3}}), "Q4_K_M"));
  EXPECT_EQ(local_model_name("org/name", "sub/m-Q4.gguf"), "org--name--sub--m-Q4.gguf");
  EXPECT_EQ(encode_path_segments("org/a b#?.gguf"), "org/a%20b%23%3F.gguf");
}

// Each test gets a hub whose org/name tree lists one 6-byte Q4_K_M file, and a 300 ms stall limit.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    LlmRuntimeOptions o;
    o.hub_base = hub.base_url();
    o.data_home = dir.path() / "data";
    o.download_stall = std::chrono::milliseconds{300};
    set_llm_runtime_options(ctx, o);
    hub.on("GET", "/api/models/org/name/tree/main",
           fakes::Reply::json(200, R"([{"path":"name-Q4_K_M.gguf","size":6}])"));
  }
  std::filesystem::path local() const { return dir.path() / "data" / "dravenkol" / "models" / "org--name--name-Q4_K_M.gguf"; }
  test::TempDir dir;
  test::TestEnv env;
  fakes::HttpServer hub;
  Context ctx{env.lookup()};
};

// The cached length is checked against the listed size 6, so "abcdef" is kept without a download
// and "short" is refetched. That makes three requests: one listing, then a listing plus a
// download.
TEST_F(Fetch, CachedFileOfRightLengthIsKeptWrongLengthRefetched) {
  hub.on("GET", "/org/name/resolve/main/name-Q4_K_M.gguf", fakes::Reply::text(200, "WEIGHT"));
  std::filesystem::create_directories(local().parent_path());
  test::write_file(local(), "abcdef");
  auto kept = block_on(runtime_fetch_model_file(ctx, "org/name", "Q4_K_M"));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(test::read_file(local()), "abcdef");
  test::write_file(local(), "short");
  log::Capture logged;
  auto again = block_on(runtime_fetch_model_file(ctx, "org/name", "Q4_K_M"));
  EXPECT_NE(logged.text().find("[app_lib::runtime][WARN] runtime: cached org--name--name-Q4_K_M.gguf is 5 bytes, "
                               "expected 6; refetching"),
            std::string::npos)
      << logged.text();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(test::read_file(local()), "WEIGHT");
  EXPECT_EQ(hub.request_count(), 3u);
  EXPECT_EQ(runtime_download_progress(ctx), std::nullopt);
}

// Three bytes every 2000 ms exceed the 300 ms limit. The message shows the limit in whole seconds,
// so it reads 0 s.
TEST_F(Fetch, StalledDownloadFailsAndLeavesThePartFile) {
  fakes::Reply slow = fakes::Reply::text(200, "WEIGHT");
  slow.trickle_bytes = 3;
  slow.trickle_interval = std::chrono::milliseconds{2000};
  hub.on("GET", "/org/name/resolve/main/name-Q4_K_M.gguf", slow);
  auto r = block_on(runtime_fetch_model_file(ctx, "org/name", "Q4_K_M"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "model download stalled: no data for 0 s");
  EXPECT_FALSE(std::filesystem::exists(local()));
  EXPECT_TRUE(std::filesystem::exists(local().parent_path() / "org--name--name-Q4_K_M.part"));
}

TEST_F(Fetch, ErrorStatusIsTheClientsText) {
  hub.on("GET", "/org/name/resolve/main/name-Q4_K_M.gguf", fakes::Reply::text(403, "no"));
  auto r = block_on(runtime_fetch_model_file(ctx, "org/name", "Q4_K_M"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("403"), std::string::npos) << r.error();
}

TEST_F(Fetch, ConnectionResetIsTheClientsText) {
  fakes::Reply reset;
  reset.close_without_reply = true;
  hub.on("GET", "/org/name/resolve/main/name-Q4_K_M.gguf", reset);
  auto r = block_on(runtime_fetch_model_file(ctx, "org/name", "Q4_K_M"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(std::filesystem::exists(local()));
}

// The outer result succeeds with a false value: nothing is fetched locally when the listing holds
// only shards.
TEST_F(Fetch, OnlyShardsLetTheServerFetch) {
  hub.on("GET", "/api/models/org/name/tree/main",
         fakes::Reply::json(200, R"([{"path":"m-00001-of-00002.gguf","size":6}])"));
  auto r = block_on(runtime_fetch_model_file(ctx, "org/name", "Q4_K_M"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

// Progress counts the .incomplete and .downloadInProgress files but not the .part file. So 1000 of
// 4000 gives 25, and 1000 + 9000 is capped at 100. A total of 0 gives no progress.
TEST_F(Fetch, WatchFolderProgressAndCap) {
  const auto watch = dir.path() / "watch";
  std::filesystem::create_directories(watch);
  test::write_file(watch / "x.incomplete", std::string(1000, 'x'));
  test::write_file(watch / "y.part", std::string(5000, 'x'));
  runtime_set_download_watch_dir(ctx, watch);
  EXPECT_EQ(runtime_download_progress(ctx), std::nullopt);
  runtime_set_download_total(ctx, 4000);
  EXPECT_EQ(runtime_download_progress(ctx), 25.0f);
  test::write_file(watch / "z.downloadInProgress", std::string(9000, 'x'));
  EXPECT_EQ(runtime_download_progress(ctx), 100.0f);
  runtime_set_download_total(ctx, 0);
  EXPECT_EQ(runtime_download_progress(ctx), std::nullopt);
}

// An empty HF_HOME falls back to HOME's .cache folder, and a set HF_HOME wins. With neither
// variable set there is no folder.
TEST_F(Fetch, HubCacheFolder) {
  env.set("HOME", "/home/u");
  env.set("HF_HOME", "");
  EXPECT_EQ(runtime_hf_cache_lookup(ctx, "org/name"), "/home/u/.cache/huggingface/hub/models--org--name/blobs");
  env.set("HF_HOME", "/hf");
  EXPECT_EQ(runtime_hf_cache_lookup(ctx, "org/name"), "/hf/hub/models--org--name/blobs");
  env.unset("HF_HOME");
  env.unset("HOME");
  EXPECT_EQ(runtime_hf_cache_lookup(ctx, "org/name"), std::nullopt);
}

}  // namespace
}  // namespace dk
