/*
 * Checks the model catalogue in two layers. The pure helpers turn repository ids into labels,
 * download counts into short tags, and file lists into quantisations, and the listing filter
 * keeps, drops, deduplicates and caps entries. A fake hub then serves the listing to
 * recommended_models, whose options point at a scratch data home and fake proc and sys roots.
 * Those tests cover the request sent, the saved file, the time-bounded cache, the fallback to the
 * saved file when the hub fails, paths that are not regular files, and a listing with nothing
 * usable.
 */
#include "llm_runtime/catalogue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "fakes/http_server.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "records/json_value.hpp"
#include "runtime/runtime.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace dk {
namespace {

// The defaults pass every filter rule, as the first filter case shows, so each case changes only
// what it tests.
HfRaw raw(std::string id, std::uint64_t downloads = 5000, std::vector<std::string> files = {"m-Q4_K_M.gguf"},
          std::vector<std::string> tags = {"gguf"}) {
  HfRaw r;
  r.id = std::move(id);
  r.downloads = downloads;
  r.tags = std::move(tags);
  for (auto& f : files) r.siblings.push_back({f});
  return r;
}

TEST(CatalogueText, Labels) {
  // A trailing "-GGUF" is cut off and hyphens become spaces. The suffix check is case-sensitive:
  // "Gguf" stays, and a lone "GGUF" is kept whole.
  EXPECT_EQ(models_display_label("lmstudio-community/Qwen2.5-7B-Instruct-GGUF"), "Qwen2.5 7B Instruct");
  EXPECT_EQ(models_display_label("unsloth/gemma-3-12b-it-GGUF"), "gemma 3 12b it");
  EXPECT_EQ(models_display_label("ggml-org/gpt-oss-20b-GGUF"), "gpt oss 20b");
  EXPECT_EQ(models_display_label("x/model-7b-Gguf"), "model 7b Gguf");
  EXPECT_EQ(models_display_label("-GGUF"), "");
  EXPECT_EQ(models_display_label("GGUF"), "GGUF");
}

TEST(CatalogueText, DownloadTags) {
  // Thousands are truncated, not rounded: 1499 gives 1K and 999'999 gives 1000K. Millions take one
  // decimal: 12'345'678 gives 12.3M.
  const std::pair<std::uint64_t, const char*> cases[] = {{999, "999"},     {1000, "1K"},    {1499, "1K"},
                                                         {999'999, "1000K"}, {1'000'000, "1.0M"}, {12'345'678, "12.3M"}};
  for (auto [n, want] : cases) EXPECT_EQ(models_format_downloads(n), want) << n;
}

TEST(CatalogueText, QuantFiles) {
  // Only top-level names ending in .gguf, in any case, count. They come back lower-cased and not
  // in file order.
  EXPECT_EQ(models_quant_files({{"a-Q2_K.gguf"}, {"a-q8_0.GGUF"}, {"a-Q4_K_M.bin"}, {"sub/b-Q4_K_M.gguf"}}),
            (std::vector<std::string>{"q8_0", "q4_k_m", "q2_k"}));
  // Quantisations outside the accepted set give no entry.
  EXPECT_TRUE(models_quant_files({{"a-IQ4_XS.gguf"}, {"a-F16.gguf"}}).empty());
}

TEST(CatalogueFilter, EachRule) {
  struct Case {
    HfRaw entry;
    bool kept;
  };
  const Case cases[] = {
      {raw("qwen/Qwen3-8B-Instruct"), true},
      {raw("qwen/Qwen3-8B", 5000, {"m-Q4_K_M.gguf"}, {"text-generation"}), false},  // no "gguf" tag
      {raw("someone/qwen-model-7b"), false},                                         // owner not listed
      {raw("QWEN/Model-7B"), true},                                                  // owner case-insensitive
      {raw("qwen/database-7b"), false},                                              // "base" inside a word
      {raw("qwen/Qwen-VL-7b"), false},
      {raw("qwen/x-7b-coder"), false},
      {raw("qwen/dl-7b", 999), false},
      {raw("qwen/dk-7b", 1000), true},
      {raw("qwen/SmolLM2-135M"), false},
      {raw("qwen/model-235B-A22B"), false},
      {raw("qwen/m-7b", 5000, {"m-IQ4_XS.gguf", "m-F16.gguf"}), false},
  };
  // Each case is filtered alone, so a rule cannot hide behind deduplication.
  for (const auto& c : cases) EXPECT_EQ(models_filter_listing({c.entry}).size(), c.kept ? 1u : 0u) << c.entry.id;
}

TEST(CatalogueFilter, DedupeCapAndFields) {
  // Both repositories label as the same 8B model, so only the first is kept.
  std::vector<HfRaw> listing{raw("lmstudio-community/Qwen3-8B-GGUF", 12'345'678), raw("unsloth/Qwen3-8B-GGUF")};
  for (int i = 0; i < 20; ++i) listing.push_back(raw("unsloth/m" + std::to_string(i) + "-7b"));
  const auto list = models_filter_listing(listing);
  // The twenty more entries are capped: 1 + 13 = 14.
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(list[0].id, "lmstudio-community/Qwen3-8B-GGUF");
  EXPECT_EQ(list[0].label, "Qwen3 8B");
  // The tag is a fixed prefix followed by the short download form.
  EXPECT_EQ(list[0].tag, "\u219312.3M");
  // The size in billions is read from "8B" in the name.
  EXPECT_EQ(list[0].params_b, 8);
  EXPECT_EQ(list[1].id, "unsloth/m0-7b");
  EXPECT_EQ(list[13].id, "unsloth/m12-7b");
}

// Builds a JSON listing of count entries, each of which passes every filter rule.
std::string listing_json(int count) {
  json::Value::Array entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(json::Value::object({{"id", "qwen/m" + std::to_string(i) + "-7b-instruct"},
                                           {"downloads", 5000},
                                           {"tags", json::Value::Array{"gguf"}},
                                           {"siblings", json::Value::Array{json::Value::object(
                                                            {{"rfilename", "m-Q4_K_M.gguf"}})}}}));
  return json::Value(std::move(entries)).dump();
}

class CatalogueHub : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "proc");
    // The memory total comes from a file the test controls, under the scratch proc root.
    test::write_file(dir.path() / "proc" / "meminfo", "MemTotal: 64000000 kB\n");
    LlmRuntimeOptions o;
    o.hub_base = hub.base_url();
    o.data_home = dir.path() / "data";
    o.proc_root = dir.path() / "proc";
    o.sys_root = dir.path() / "sys";
    o.tool_dirs = {};
    set_llm_runtime_options(ctx, o);
  }
  fakes::HttpServer hub;
  test::TempDir dir;
  Context ctx;
};

TEST_F(CatalogueHub, FetchesOnceSavesFileAndGrades) {
  hub.on("GET", "/api/models", fakes::Reply::json(200, listing_json(3)));
  const auto first = block_on(recommended_models(ctx));
  // With no sys tree, the hardware probe reports the cpu backend.
  EXPECT_EQ(first.hw.backend, "cpu");
  ASSERT_EQ(first.models.size(), 3u);
  EXPECT_TRUE(first.models[0].fits);
  const auto req = hub.requests().at(0);
  EXPECT_EQ(req.target, std::string(kCatalogueTarget));
  EXPECT_EQ(req.header("User-Agent"), "dravenkol/0.1");
  const auto file = test::read_file(dir.path() / "data" / "dravenkol" / "recommended.json");
  EXPECT_EQ(file.substr(0, 9), "[{\"id\":\"q");
  // No temporary file is left next to the saved list.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "dravenkol" / "recommended.json.tmp"));
  block_on(recommended_models(ctx));
  EXPECT_EQ(hub.request_count(), 1u);  // cached
}

TEST_F(CatalogueHub, CacheServesUpTo10799Seconds) {
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{});
  auto o = llm_runtime_options(ctx);
  o.now = [clock] { return *clock; };
  set_llm_runtime_options(ctx, o);
  hub.on("GET", "/api/models", fakes::Reply::json(200, listing_json(2)));
  block_on(recommended_models(ctx));
  *clock += std::chrono::seconds{10'799};
  block_on(recommended_models(ctx));
  EXPECT_EQ(hub.request_count(), 1u);
  *clock += std::chrono::seconds{1};
  block_on(recommended_models(ctx));
  EXPECT_EQ(hub.request_count(), 2u);
}

TEST_F(CatalogueHub, HubDownFallsBackToFileThenEmpty) {
  hub.on("GET", "/api/models", fakes::Reply::text(503, "down"));
  // With the hub failing and no saved file, the answer is empty.
  EXPECT_TRUE(block_on(recommended_models(ctx)).models.empty());
  std::vector<HfCandidate> five;
  for (int i = 0; i < 5; ++i) five.push_back({"qwen/m" + std::to_string(i) + "-7b", "m", "\u21931K", 7, {"q4_k_m"}});
  models_save_recommended(ctx, five);
  const auto before = test::read_file(dir.path() / "data" / "dravenkol" / "recommended.json");
  EXPECT_EQ(block_on(recommended_models(ctx)).models.size(), 5u);
  // Serving from the saved file leaves it unchanged.
  EXPECT_EQ(test::read_file(dir.path() / "data" / "dravenkol" / "recommended.json"), before);
  test::write_file(dir.path() / "data" / "dravenkol" / "recommended.json", "{not json");
  // A saved file that does not parse counts as absent.
  EXPECT_TRUE(block_on(recommended_models(ctx)).models.empty());
}

TEST_F(CatalogueHub, AFileThatIsNotAFileCountsAsAbsentAndTheFetchedListStillAnswers) {
  const auto path = dir.path() / "data" / "dravenkol" / "recommended.json";
  hub.on("GET", "/api/models", fakes::Reply::text(503, "down"));
  for (const test::NotAFile& c : test::kNotAFile) {
    c.make(path);
    // The watch tells whether the load opened a FIFO and waited on it.
    test::FifoWatch watch(path);
    EXPECT_TRUE(block_on(recommended_models(ctx)).models.empty()) << c.what;
    EXPECT_FALSE(watch.reader_waited()) << c.what << ": the load waited on the FIFO";
  }
  // The first case leaves a folder at the file's path, holding someone's file.
  test::kNotAFile[0].make(path);  // the folder
  hub.on("GET", "/api/models", fakes::Reply::json(200, listing_json(2)));
  EXPECT_EQ(block_on(recommended_models(ctx)).models.size(), 2u) << "the save fails, the answer stands";
  // The failed save leaves the folder's contents as they were.
  EXPECT_EQ(test::read_file(path / "keep.txt"), "someone's file");
}

TEST_F(CatalogueHub, NothingUsableCountsAsFailure) {
  // The only entry fails the filter, so the fetch counts as failed and nothing is saved.
  hub.on("GET", "/api/models", fakes::Reply::json(200, "[{\"id\":\"nobody/x-7b\",\"tags\":[\"gguf\"]}]"));
  EXPECT_TRUE(block_on(recommended_models(ctx)).models.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "dravenkol" / "recommended.json"));
}

}  // namespace
}  // namespace dk
