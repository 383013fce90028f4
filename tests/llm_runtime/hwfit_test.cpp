/*
 * Tests the hardware-fit estimates: reading a model's size in billions from its name, sizing each
 * quantization against a memory budget, and ranking a model on a given Machine. It also covers GPU
 * bandwidth lookup by name and parsing of nvidia-smi, meminfo and sysfs output. The HwfitMachine
 * fixture fakes /proc, sysfs cards and an nvidia-smi script in a temporary folder through the
 * runtime options, so hwfit_detect reads only those. The expected numbers show a GPU budget of 0.9
 * of VRAM and a RAM budget of 0.7 of total.
 */
#include "llm_runtime/hwfit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "llm_runtime/runtime_options.hpp"
#include "support/temp_dir.hpp"

namespace dk {
namespace {


// Inverts the 0.7 budget: 64 becomes about 91.4e9 bytes, whose 0.7 share is 64 GB again. The extra
// byte keeps truncation from landing just under the budget. The machine has no GPU.
Machine cpu_machine(double ram_budget_gb) {
  // ram budget = 0.7 x total
  return Machine{std::nullopt, static_cast<std::uint64_t>(ram_budget_gb / 0.7 * 1e9) + 1};
}

// The size is the number before a B. From "8x7B" only 7 is taken, and from "235B-A22B" the first
// number. An M suffix, "7bit", "4k" and 0.05b give none.
TEST(HwfitParams, ReadsSizesFromNames) {
  struct Case {
    const char* name;
    std::optional<double> want;
  };
  const Case cases[] = {{"Qwen2.5-7B-Instruct", 7},         {"Mixtral-8x7B", 7},
                        {"gpt-oss-120b", 120},              {"DeepSeek-R1-Distill-Qwen-1.5B", 1.5},
                        {"SmolLM2-135M", std::nullopt},     {"model-7bit", std::nullopt},
                        {"model-0.05b", std::nullopt},      {"phi-3-mini-4k", std::nullopt},
                        {"Llama-3.1-8B-Instruct", 8},       {"x/model-235B-A22B", 235},
                        {"Model 13b", 13},                  {"m_70B_q", 70}};
  for (const auto& c : cases) EXPECT_EQ(hwfit_params_from_name(c.name), c.want) << c.name;
}

// Seven rows come back. For 8B, Q6_K at index 2 is estimated at 7.2 GB, fits in 16, and is the
// only recommendation.
TEST(HwfitQuantOptions, EightBOnSixteenGbRecommendsQ6) {
  const auto rows = hwfit_quant_options_for(16.0, 8);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[2].quant, "Q6_K");
  EXPECT_DOUBLE_EQ(rows[2].est_gb, 7.2);
  EXPECT_TRUE(rows[2].fits);
  EXPECT_TRUE(rows[2].recommended);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.recommended; }), 1);
}

// Even when no row fits in 3 GB, Q4_K_M at index 4 stays recommended.
TEST(HwfitQuantOptions, NothingFitsStillRecommendsQ4) {
  const auto rows = hwfit_quant_options_for(3.0, 7);
  for (const auto& r : rows) EXPECT_FALSE(r.fits) << r.quant;
  EXPECT_DOUBLE_EQ(rows[6].est_gb, 3.3);  // Q2_K needs 3.32
  EXPECT_TRUE(rows[4].recommended);
  EXPECT_EQ(rows[4].quant, "Q4_K_M");
}

// The card's VRAM of 24 / 0.9 gives a 24 GB GPU budget, and RAM gives a 30 GB budget. Q4_K_M of
// 70B needs 43.4, beyond both, so speed and score are 0. The lower-case candidate comes back as
// Q4_K_M, and "chat" in the name sets the use case.
TEST(HwfitRank, SeventyBTooTightOnGpuAndRam) {
  Machine m{GpuProbe{"NVIDIA GeForce RTX 4090", "cuda", 24 / 0.9, false}, static_cast<std::uint64_t>(30 / 0.7 * 1e9)};
  const auto row = hwfit_rank_model_on(m, "x/Llama-70B-chat", "Llama 70B chat", "t", 70, {"q4_k_m"});
  EXPECT_FALSE(row.fits);
  EXPECT_EQ(row.fit_level, "too_tight");
  EXPECT_EQ(row.quant, "Q4_K_M");
  EXPECT_DOUBLE_EQ(row.est_gb, 43.4);
  EXPECT_EQ(row.context, 4096u);
  EXPECT_EQ(row.speed_tps, 0);
  EXPECT_EQ(row.score, 0);
  EXPECT_EQ(row.use_case, "chat");
}

// A RAM budget just over 45 lets the 43.4 GB model fit through system memory, rated marginal. The
// expected speed carries the test name's leading 0.5.
TEST(HwfitRank, SeventyBFitsThroughSystemMemoryAtHalfSpeed) {
  Machine m{GpuProbe{"NVIDIA GeForce RTX 4090", "cuda", 24 / 0.9, false}, static_cast<std::uint64_t>(45 / 0.7 * 1e9) + 10};
  const auto row = hwfit_rank_model_on(m, "x/Llama-70B-chat", "Llama 70B chat", "t", 70, {"q4_k_m"});
  EXPECT_TRUE(row.fits);
  EXPECT_EQ(row.fit_level, "marginal");
  EXPECT_EQ(row.context, 4096u);
  EXPECT_DOUBLE_EQ(row.est_gb, 43.4);
  EXPECT_DOUBLE_EQ(row.speed_tps, round1(0.5 * (1008 / (0.5 * 70)) * 0.55));
}

// Without a GPU a fitting row is still marginal. A 7B model takes Q6_K at 0.95 × 70 / 7 = 9.5.
TEST(HwfitRank, CpuRowsAreMarginalWithFallbackSpeed) {
  const auto row = hwfit_rank_model_on(cpu_machine(64), "qwen/Qwen2.5-7B-Instruct", "Qwen2.5 7B Instruct", "", 7, {});
  EXPECT_TRUE(row.fits);
  EXPECT_EQ(row.quant, "Q6_K");
  EXPECT_EQ(row.fit_level, "marginal");
  EXPECT_DOUBLE_EQ(row.speed_tps, round1(0.95 * 70 / 7));
}

// On a 1 GB budget nothing fits. A list of only q8_0 still yields Q4_K_M, an empty list yields
// Q6_K, and q5_k_m ahead of q4_k_m yields Q5_K_M. With 64 GB Q5_K_M fits, but a list of only
// q5_k_s does not.
TEST(HwfitRank, CandidateListRules) {
  const Machine m = cpu_machine(1);
  EXPECT_EQ(hwfit_rank_model_on(m, "a/b-7b", "", "", 7, {"q8_0"}).quant, "Q4_K_M");
  EXPECT_EQ(hwfit_rank_model_on(m, "a/b-7b", "", "", 7, {}).quant, "Q6_K");
  EXPECT_EQ(hwfit_rank_model_on(m, "a/b-7b", "", "", 7, {"q5_k_m", "q4_k_m"}).quant, "Q5_K_M");
  const auto fits = hwfit_rank_model_on(cpu_machine(64), "a/b-7b", "", "", 7, {"Q5_K_M"});
  EXPECT_EQ(fits.quant, "Q5_K_M");
  EXPECT_EQ(hwfit_rank_model_on(cpu_machine(64), "a/b-7b", "", "", 7, {"q5_k_s"}).fits, false);
}

// Words in the name pick the use case, and R1 raises the context from the usual 4096 to 8192.
TEST(HwfitRank, UseCasesAndContexts) {
  const Machine m = cpu_machine(64);
  EXPECT_EQ(hwfit_rank_model_on(m, "a/Qwen-coder-7b", "", "", 7, {}).use_case, "coding");
  EXPECT_EQ(hwfit_rank_model_on(m, "a/DeepSeek-R1-7b", "", "", 7, {}).context, 8192u);
  EXPECT_EQ(hwfit_rank_model_on(m, "a/gemma-7b-it", "", "", 7, {}).use_case, "chat");
  EXPECT_EQ(hwfit_rank_model_on(m, "a/plain-7b", "", "", 7, {}).use_case, "general");
}

// The longest key found in the name decides the bandwidth; an unknown name has none.
TEST(HwfitBandwidth, LongestKeyWins) {
  EXPECT_EQ(gpu_bandwidth_of("NVIDIA GeForce RTX 4070 Ti SUPER"), 672);
  EXPECT_EQ(gpu_bandwidth_of("AMD Radeon RX 6600 XT"), 256);
  EXPECT_EQ(gpu_bandwidth_of("NVIDIA H100 SXM"), 3350);
  EXPECT_EQ(gpu_bandwidth_of("Apple M1 Ultra"), 800);
  EXPECT_EQ(gpu_bandwidth_of("Matrox"), std::nullopt);
}

// Each line is "MiB, name", so 8192 + 12288 = 20480 MiB is 20 GB. The first non-empty name is
// kept. No readable line, or a total of 0, gives no probe.
TEST(HwfitReaders, NvidiaSmiSumsAdaptersAndKeepsFirstName) {
  auto probe = parse_nvidia_smi("8192, NVIDIA A\n12288, NVIDIA B\n");
  ASSERT_TRUE(probe);
  EXPECT_DOUBLE_EQ(probe->vram_gb, 20);
  EXPECT_EQ(probe->name, "NVIDIA A");
  EXPECT_EQ(probe->backend, "cuda");
  EXPECT_FALSE(parse_nvidia_smi("garbage\nx, y\n"));
  EXPECT_FALSE(parse_nvidia_smi("0, NVIDIA\n"));
  EXPECT_EQ(parse_nvidia_smi("4096, \n4096, Late Name")->name, "Late Name");
}

// MemTotal is in kB and is multiplied by 1024 to get bytes. Sysfs holds bytes, so 8589934592 /
// 2^30 = 8 GB. Zero or negative gives none.
TEST(HwfitReaders, MeminfoAndSysfs) {
  EXPECT_EQ(parse_meminfo("MemFree: 1 kB\nMemTotal:       16384 kB\n"), 16384u * 1024);
  EXPECT_FALSE(parse_meminfo("MemTotal: lots\n"));
  EXPECT_FALSE(parse_meminfo(""));
  EXPECT_DOUBLE_EQ(*parse_sysfs_vram("8589934592\n"), 8.0);
  EXPECT_FALSE(parse_sysfs_vram("0"));
  EXPECT_FALSE(parse_sysfs_vram("-5"));
}

// The first line is lower-cased and cut at its line break. An empty first line with NVML later
// gives the generic text. Long text is cut to 140 characters.
TEST(HwfitReaders, DriverFaultText) {
  EXPECT_EQ(nvidia_fault_text("NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\r\nmore"),
            "nvidia-smi has failed because it couldn't communicate with the nvidia driver.");
  EXPECT_EQ(nvidia_fault_text("all fine"), std::nullopt);
  EXPECT_EQ(nvidia_fault_text("\nNVML: failed"), "NVIDIA driver error");
  EXPECT_EQ(nvidia_fault_text(std::string(300, 'a') + " nvml")->size(), 140u);
}

// 0.25 goes up to 0.3, not to the even 0.2.
TEST(HwfitRound, HalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(round1(7.162), 7.2);
  EXPECT_DOUBLE_EQ(round1(0.25), 0.3);
}

// A machine of fakes: /proc/meminfo, sysfs cards and an nvidia-smi script in a tool folder.
class HwfitMachine : public ::testing::Test {
 protected:
  // 16000000 kB is 16.384e9 bytes, which the tests see as 16.4 GB of RAM.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "proc");
    std::filesystem::create_directories(dir.path() / "bin");
    test::write_file(dir.path() / "proc" / "meminfo", "MemTotal: 16000000 kB\n");
    LlmRuntimeOptions o;
    o.data_home = dir.path() / "data";
    o.proc_root = dir.path() / "proc";
    o.sys_root = dir.path() / "sys";
    o.tool_dirs = {dir.path() / "bin"};
    set_llm_runtime_options(ctx, o);
  }
  // Each run of the script appends an x to calls, so a test can count how often the tool ran.
  void tool(const std::string& script) {
    const auto path = dir.path() / "bin" / "nvidia-smi";
    test::write_file(path, "#!/bin/sh\necho x >> " + (dir.path() / "calls").string() + "\n" + script);
    ::chmod(path.c_str(), 0755);
  }
  // A drm card with a VRAM byte count and an optional product name.
  void card(const std::string& name, const std::string& vram, const std::string& product) {
    const auto dev = dir.path() / "sys" / "class" / "drm" / name / "device";
    std::filesystem::create_directories(dev);
    test::write_file(dev / "mem_info_vram_total", vram);
    if (!product.empty()) test::write_file(dev / "product_name", product);
  }
  test::TempDir dir;
  Context ctx;
};

// Two adapters sum to 20 GB, of which 0.9 (18 GB) is usable. The later hwfit_detect and model_fit
// calls reuse the first probe, so calls holds a single x.
TEST_F(HwfitMachine, NvidiaToolProbedOncePerContext) {
  tool("echo '8192, NVIDIA GeForce RTX 4070'\necho '12288, NVIDIA B'\n");
  const auto hw = hwfit_detect(ctx);
  EXPECT_EQ(hw.backend, "cuda");
  EXPECT_EQ(hw.vram_gb, 20.0);
  EXPECT_DOUBLE_EQ(hw.usable_gb, 18.0);
  EXPECT_EQ(hw.gpu_name, "NVIDIA GeForce RTX 4070");
  EXPECT_DOUBLE_EQ(hw.ram_gb, 16.4);
  hwfit_detect(ctx);
  model_fit(ctx, "x-7b");
  EXPECT_EQ(test::read_file(dir.path() / "calls"), "x\n");
}

// card1's 8 GB beats card0's 2 GB and gives 7.2 usable. card1-DP-1 is not counted, despite its
// larger number.
TEST_F(HwfitMachine, SysfsCardWithLargestVram) {
  card("card0", "2147483648\n", "Small");
  card("card1", "8589934592\n", "AMD Radeon RX 6600 XT");
  card("card1-DP-1", "99999999999\n", "connector");
  const auto hw = hwfit_detect(ctx);
  EXPECT_EQ(hw.backend, "vulkan");
  EXPECT_EQ(hw.vram_gb, 8.0);
  EXPECT_DOUBLE_EQ(hw.usable_gb, 7.2);
  EXPECT_EQ(hw.gpu_name, "AMD Radeon RX 6600 XT");
}

// A failing tool leaves the CPU with 0.7 × 16.384 GB usable, and its stderr line, lower-cased,
// becomes the GPU error. A name with no size gives no params and no quants.
TEST_F(HwfitMachine, NoGpuReportsDriverFault) {
  tool("echo 'Failed to initialize NVML: Driver/library version mismatch' >&2\nexit 9\n");
  const auto hw = hwfit_detect(ctx);
  EXPECT_EQ(hw.backend, "cpu");
  EXPECT_EQ(hw.vram_gb, std::nullopt);
  EXPECT_DOUBLE_EQ(hw.usable_gb, round1(0.7 * 16.384));
  EXPECT_EQ(hw.gpu_error, "failed to initialize nvml: driver/library version mismatch");
  const auto fit = model_fit(ctx, "SmolLM2-135M");
  EXPECT_EQ(fit.params_b, std::nullopt);
  EXPECT_TRUE(fit.quants.empty());
}

}  // namespace
}  // namespace dk
