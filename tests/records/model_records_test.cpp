/*
 * Tests the model-catalog and hardware records. The writers cover catalog caches, hub lists,
 * hardware, fit and runtime status, and the readers cover hub and cache lists through the shared
 * outcome helper. Unlike the heat lists of book frames, optional fields here are written as null
 * rather than omitted. Non-finite doubles such as the size estimate and speed are also written as
 * null.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/models.hpp"
#include "record_outcome.hpp"

namespace dk {
namespace {

using testing::outcome;

// kInf as est_gb and kNaN as speed_tps in the row below both write as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ModelRecords, Writers) {
  // Fields left as nullopt are still written, as null, inside the hardware object.
  HardwareInfo no_gpu{31.2, 24.5, std::nullopt, std::nullopt, "cpu", false, std::nullopt};
  HardwareInfo gpu{64, 56, "NVIDIA GeForce RTX 4090", 24, "cuda", false, "nvidia-smi timed out"};
  ModelFitRow row{"org/m-GGUF", "M 7B", "1.2k", 7, "Q4_K_M", kInf, true, "good", kNaN, 8192, 87.5, "chat"};
  // Whole-number doubles such as params_b 7 gain .0, while downloads is an unsigned integer
  // written in full even at its maximum. download_pct is a float, so 0.1f writes as 0.1 from its
  // own shortest digits.
  testing::WriteCase cases[] = {
      {json_write_model_catalog_cache({{"org/m-GGUF", "M \"7B\"", "1.2k", 7, {"Q4_K_M", "Q8_0"}}}),
       R"([{"id":"org/m-GGUF","label":"M \"7B\"","tag":"1.2k","params_b":7.0,"quants":["Q4_K_M","Q8_0"]}])"},
      {json_write_hub_model_list({{"org/a", 18446744073709551615ull, 0, true}, {"org/b", 12, 3, false}}),
       R"([{"id":"org/a","downloads":18446744073709551615,"likes":0,"gguf":true},)"
       R"({"id":"org/b","downloads":12,"likes":3,"gguf":false}])"},
      {json::to_json(ModelRecommendations{no_gpu, {row}}),
       R"({"hw":{"ram_gb":31.2,"usable_gb":24.5,"gpu_name":null,"vram_gb":null,"backend":"cpu","unified_memory":false,)"
       R"("gpu_error":null},"models":[{"id":"org/m-GGUF","label":"M 7B","tag":"1.2k","params_b":7.0,"quant":"Q4_K_M",)"
       R"("est_gb":null,"fits":true,"fit_level":"good","speed_tps":null,"context":8192,"score":87.5,"use_case":"chat"}]})"},
      {json::to_json(gpu),
       R"({"ram_gb":64.0,"usable_gb":56.0,"gpu_name":"NVIDIA GeForce RTX 4090","vram_gb":24.0,"backend":"cuda",)"
       R"("unified_memory":false,"gpu_error":"nvidia-smi timed out"})"},
      {json::to_json(ModelFit{std::nullopt, 16, 12, std::nullopt, std::nullopt, "metal",
                              {{"Q4_K_M", "4-bit", 4.1, true, true}, {"F16", "16-bit", 14.5, false, false}}}),
       R"({"params_b":null,"ram_gb":16.0,"usable_gb":12.0,"gpu_name":null,"vram_gb":null,"backend":"metal",)"
       R"("quants":[{"quant":"Q4_K_M","label":"4-bit","est_gb":4.1,"fits":true,"recommended":true},)"
       R"({"quant":"F16","label":"16-bit","est_gb":14.5,"fits":false,"recommended":false}]})"},
      {json::to_json(RuntimeStatus{true, std::nullopt, std::nullopt, std::nullopt, false}),
       R"({"installed":true,"running_model":null,"download_pct":null,"backend":null,"gpu":false})"},
      {json::to_json(RuntimeStatus{true, "m.gguf", 0.1f, "cuda", true}),
       R"({"installed":true,"running_model":"m.gguf","download_pct":0.1,"backend":"cuda","gpu":true})"},
      {json::to_json(RuntimeStatus{false, std::nullopt, 12.5f, std::nullopt, false}),
       R"({"installed":false,"running_model":null,"download_pct":12.5,"backend":null,"gpu":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// A two-element sibling array is refused with trailing characters at column 29, the opening quote
// of "y", because a sibling holds only rfilename.
TEST(ModelRecords, Readers) {
  using Hub = std::vector<HfRaw>;
  using Cache = std::vector<HfCandidate>;
  // Hub rows ignore unknown fields even when nested, and they default downloads, likes, tags and
  // siblings. An empty sibling, object or array, gets rfilename "". downloads must be an unsigned
  // integer: null and 1200.0 are wrong types, and -5 is an invalid value. 2^64 is refused as the
  // floating point it was read as, shown in the writer's form 1.8446744073709552e+19.
  testing::ReadCase cases[] = {
      {outcome<Hub>, R"([{"id":"org/m","private":false,"cardData":{"x":[1,{}]}}])",
       R"([{"id":"org/m","downloads":0,"likes":0,"tags":[],"siblings":[]}])"},
      {outcome<Hub>, R"([["org/m"]])", R"([{"id":"org/m","downloads":0,"likes":0,"tags":[],"siblings":[]}])"},
      {outcome<Hub>, R"([[]])", "error: invalid length 0, expected struct HfRaw with 5 elements at line 1 column 3"},
      {outcome<Hub>, R"([{"id":"a","downloads":18446744073709551615,"tags":["gguf"],"siblings":[{},["b.gguf"],[]]}])",
       R"([{"id":"a","downloads":18446744073709551615,"likes":0,"tags":["gguf"],)"
       R"("siblings":[{"rfilename":""},{"rfilename":"b.gguf"},{"rfilename":""}]}])"},
      {outcome<Hub>, R"([{"id":"a","downloads":null}])", "error: invalid type: null, expected u64 at line 1 column 27"},
      {outcome<Hub>, R"([{"id":"a","downloads":-5}])", "error: invalid value: integer `-5`, expected u64 at line 1 column 25"},
      {outcome<Hub>, R"([{"id":"a","downloads":1200.0}])",
       "error: invalid type: floating point `1200.0`, expected u64 at line 1 column 29"},
      {outcome<Hub>, R"([{"id":"a","likes":18446744073709551616}])",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 39"},
      {outcome<Hub>, R"([{"id":"a","siblings":[["x","y"]]}])", "error: trailing characters at line 1 column 29"},
      {outcome<Hub>, R"([{"downloads":1}])", "error: missing field `id` at line 1 column 16"},
      {outcome<Cache>, R"([{"id":"a","label":"A","tag":"1k","params_b":7,"quants":[],"x":1}])",
       R"([{"id":"a","label":"A","tag":"1k","params_b":7.0,"quants":[]}])"},
      {outcome<Cache>, R"([["a","A","1k",0.5,["Q4_K_M"]]])",
       R"([{"id":"a","label":"A","tag":"1k","params_b":0.5,"quants":["Q4_K_M"]}])"},
      {outcome<Cache>, R"([["a","A","1k",0.5]])",
       "error: invalid length 4, expected struct HfCandidate with 5 elements at line 1 column 19"},
      {outcome<Cache>, R"([{"id":"a","label":"A","tag":"1k","params_b":7}])",
       "error: missing field `quants` at line 1 column 47"},
      {outcome<Cache>, R"([{"id":"a","label":"A","label":"B"}])", "error: duplicate field `label` at line 1 column 30"},
      {outcome<Cache>, R"([{"id":"a","label":"A","tag":"1k","params_b":"7","quants":[]}])",
       "error: invalid type: string \"7\", expected f64 at line 1 column 48"},
  };
  // Cache rows require quants even in object form and accept an integer params_b as a double. They
  // refuse a duplicate label and a params_b sent as text.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace dk
