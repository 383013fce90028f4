/*
 * Measures the machine and grades how language models fit on it. The GPU is probed once per
 * context and cached in a context slot: nvidia-smi output is tried first, then the DRM sysfs tree.
 * RAM is re-read from meminfo on every hwfit_machine call. The resulting Machine feeds three
 * users: hardware_info_of for the summary, hwfit_quant_options_for for a size table per
 * quantisation, and hwfit_rank_model_on, which walks quantisations and context sizes until a
 * placement fits and then scores it. Every size estimate comes from need_gb applied to one row of
 * the quantisation table.
 */
#include "llm_runtime/hwfit.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/text.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "llm_runtime/tool_run.hpp"

namespace dk {
namespace {

// One quantisation row. gb_per_b is the estimated size per billion parameters, and
// bytes_per_weight feeds the bandwidth speed estimate. speed_factor scales the fallback speed
// estimate, and quality_adjust is added to the quality score.
struct QuantProfile {
  std::string_view name;
  std::string_view label;
  double gb_per_b;
  double bytes_per_weight;
  double speed_factor;
  double quality_adjust;
};

// Rows run from largest to smallest. Index 4 (Q4_K_M) is the default that profile returns, and
// hwfit_quant_options_for lists rows in this order.
constexpr std::array<QuantProfile, 7> kQuantProfiles{{
    {"F16", "full precision", 2.0, 2.0, 0.6, 0},
    {"Q8_0", "near-lossless", 1.05, 1.0, 0.8, 0},
    {"Q6_K", "very high", 0.8, 0.75, 0.95, -1},
    {"Q5_K_M", "high", 0.68, 0.625, 1.0, -2},
    {"Q4_K_M", "balanced", 0.58, 0.5, 1.15, -5},
    {"Q3_K_M", "small (degraded)", 0.48, 0.375, 1.25, -8},
    {"Q2_K", "tiny (heavy loss)", 0.37, 0.25, 1.35, -12},
}};

// Maps a lower-case substring of an adapter name to the gbps figure that gpu_bandwidth_of returns.
struct Bandwidth {
  std::string_view key;
  double gbps;
};

// Keys overlap ("4070" lies inside "4070 ti super"), so the lookup takes the longest matching key
// rather than the first one. Row order only matters between keys of equal length.
constexpr std::array<Bandwidth, 85> kBandwidths{{
    {"5090", 1792},     {"5080", 960},       {"5070 ti", 896},   {"5070", 672},       {"5060 ti", 448},
    {"5060", 256},      {"4090", 1008},      {"4080 super", 736}, {"4080", 717},      {"4070 ti super", 672},
    {"4070 ti", 504},   {"4070 super", 504}, {"4070", 504},      {"4060 ti", 288},    {"4060", 272},
    {"3090 ti", 1008},  {"3090", 936},       {"3080 ti", 912},   {"3080", 760},       {"3070 ti", 608},
    {"3070", 448},      {"3060 ti", 448},    {"3060", 360},      {"2080 ti", 616},    {"2080 super", 496},
    {"2080", 448},      {"2070 super", 448}, {"2070", 448},      {"2060 super", 448}, {"2060", 336},
    {"1080 ti", 484},   {"1080", 320},       {"1070 ti", 256},   {"1070", 256},       {"1060", 192},
    {"1660 ti", 288},   {"1660 super", 336}, {"1660", 192},      {"1650 super", 192}, {"1650", 128},
    {"h200", 4800},     {"h100 sxm", 3350},  {"h100", 2039},     {"a100 sxm", 2039},  {"a100", 1555},
    {"l40s", 864},      {"l40", 864},        {"l4", 300},        {"a10g", 600},       {"a10", 600},
    {"t4", 320},        {"v100 sxm", 900},   {"v100", 900},      {"a6000", 768},      {"a5000", 768},
    {"a4000", 448},     {"7900 xtx", 960},   {"7900 xt", 800},   {"7800 xt", 624},    {"7700 xt", 432},
    {"7600", 288},      {"6950 xt", 576},    {"6900 xt", 512},   {"6800 xt", 512},    {"6800", 512},
    {"6700 xt", 384},   {"6600 xt", 256},    {"6600", 224},      {"9070 xt", 624},    {"9070", 640},
    {"m1 ultra", 800},  {"m1 max", 400},     {"m1 pro", 200},    {"m1", 68},          {"m2 ultra", 800},
    {"m2 max", 400},    {"m2 pro", 200},     {"m2", 100},        {"m3 ultra", 819},   {"m3 max", 400},
    {"m3 pro", 150},    {"m3", 100},         {"m4 max", 546},    {"m4 pro", 273},     {"m4", 120},
}};

// Linear lookup by exact name. An unknown name falls back to Q4_K_M rather than failing.
const QuantProfile& profile(std::string_view name) {
  for (const auto& p : kQuantProfiles)
    if (p.name == name) return p;
  return kQuantProfiles[4];
}

// Reads at most the first 4096 bytes, so longer files are cut short. An empty file yields an empty
// string rather than none.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount is the number of bytes actually read, so the zero padding beyond it is dropped.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Estimated GB is the weights, plus 8e-6 per context token per billion parameters, plus a fixed
// 0.5. Example: Q4_K_M at 7 B with 4096 tokens gives 0.58*7 + 4096*8e-6*7 + 0.5 = 4.06 + 0.229 +
// 0.5, about 4.79.
double need_gb(const QuantProfile& q, double p, double context) { return q.gb_per_b * p + context * 8e-6 * p + 0.5; }

std::optional<GpuProbe> sysfs_probe(const std::filesystem::path& sys_root) {
  std::error_code ec;
  std::vector<std::filesystem::path> cards;
  // Keeps only names that start with card and contain no dash, which drops names like card0-DP-1.
  // An unreadable drm folder leaves the list empty.
  for (std::filesystem::directory_iterator it(sys_root / "class" / "drm", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(it->path());
  }
  // Lexicographic order makes the winner deterministic. A later card replaces best only with
  // strictly more VRAM, so on a tie the earlier name in this order wins.
  std::sort(cards.begin(), cards.end());
  std::optional<GpuProbe> best;
  for (const auto& card : cards) {
    auto text = read_small_file(card / "device" / "mem_info_vram_total");
    if (!text) continue;
    auto vram = parse_sysfs_vram(*text);
    // Cards without a readable, non-zero size are skipped before any name file is read.
    if (!vram || (best && *vram <= best->vram_gb)) continue;
    std::string name;
    if (auto product = read_small_file(card / "device" / "product_name"))
      name = std::string(trim_white_space(to_utf8_lossy(*product)));
    // Without a product name, the vendor id picks a generic label. An unreadable vendor file gives
    // the plain GPU label.
    if (name.empty()) {
      const auto vendor = read_small_file(card / "device" / "vendor").value_or("");
      const auto v = trim_white_space(vendor);
      name = v == "0x1002" ? "AMD Radeon" : v == "0x8086" ? "Intel Graphics" : v == "0x10de" ? "NVIDIA" : "GPU";
    }
    // The backend follows the name: NVIDIA adapters get cuda and every other adapter gets vulkan.
    // sysfs results are never marked unified.
    const bool nvidia = ascii_lowercase(name).find("nvidia") != std::string::npos;
    best = GpuProbe{name, nvidia ? "cuda" : "vulkan", *vram, false};
  }
  return best;
}

// nvidia-smi wins when it is found, exits 0 and yields a positive total. Any failure there falls
// through to sysfs rather than reporting an error.
std::optional<GpuProbe> gpu_probe(const LlmRuntimeOptions& options) {
  if (auto tool = find_tool(options.tool_dirs, "nvidia-smi")) {
    auto run = run_tool(*tool, {"--query-gpu=memory.total,name", "--format=csv,noheader,nounits"});
    if (run && run->exit_code == 0)
      if (auto found = parse_nvidia_smi(to_utf8_lossy(run->out))) return found;
  }
  return sysfs_probe(options.sys_root);
}

// Per-context cache of the GPU probe. once guards the single probe run. done is set only after gpu
// is written, so hwfit_gpu_if_probed can read gpu without a lock.
struct ProbeSlot {
  std::once_flag once;
  std::optional<GpuProbe> gpu;
  std::atomic<bool> done{false};
};

// Returns 0 when the file cannot be opened or has no parsable MemTotal. A value of 0 makes every
// RAM placement fail later, since every estimate is at least 0.5.
std::uint64_t ram_bytes(const LlmRuntimeOptions& options) {
  std::ifstream in(options.proc_root / "meminfo", std::ios::binary);
  if (!in) return 0;
  std::stringstream text;
  text << in.rdbuf();
  return parse_meminfo(text.str()).value_or(0);
}

}  // namespace

double round1(double x) { return std::round(x * 10.0) / 10.0; }

// Lists every quantisation with its size at a 4096-token context and whether it fits. Exactly one
// row is then marked recommended.
std::vector<QuantOption> hwfit_quant_options_for(double usable_gb, double params_b) {
  std::vector<QuantOption> rows;
  for (const auto& q : kQuantProfiles) {
    const double need = need_gb(q, params_b, 4096);
    rows.push_back({std::string(q.name), std::string(q.label), round1(need), usable_gb >= need, false});
  }
  auto mark = [&](std::string_view name, bool require_fit) {
    for (auto& r : rows)
      if (r.quant == name && (!require_fit || r.fits)) {
        r.recommended = true;
        return true;
      }
    return false;
  };
  // Preference order: Q6_K if it fits, else Q5_K_M if it fits, else Q4_K_M even when it does not
  // fit. A machine too small for all of them still gets a recommendation.
  if (!mark("Q6_K", true) && !mark("Q5_K_M", true)) mark("Q4_K_M", false);
  return rows;
}

// RAM is bytes/1e9 and all sizes are rounded to one decimal. With a discrete GPU, 90% of VRAM
// counts as usable, and unified memory counts whole. Without a GPU, 70% of RAM is usable and the
// probe error text is kept.
HardwareInfo hardware_info_of(const Machine& machine, std::optional<std::string> gpu_error) {
  const double ram = static_cast<double>(machine.ram_bytes) / 1e9;
  HardwareInfo info;
  info.ram_gb = round1(ram);
  if (machine.gpu) {
    const auto& g = *machine.gpu;
    info.usable_gb = round1(g.unified ? g.vram_gb : 0.9 * g.vram_gb);
    info.vram_gb = round1(g.vram_gb);
    info.gpu_name = g.name;
    info.backend = g.backend;
    info.unified_memory = g.unified;
  } else {
    info.backend = "cpu";
    info.usable_gb = round1(0.7 * ram);
    info.gpu_error = std::move(gpu_error);
  }
  return info;
}

// Example: "nvidia geforce rtx 4070 ti super" contains 4070, 4070 ti and 4070 ti super, and the
// last one is longest, so it wins.
std::optional<double> gpu_bandwidth_of(std::string_view adapter_name) {
  const std::string lower = ascii_lowercase(adapter_name);
  const Bandwidth* best = nullptr;
  for (const auto& row : kBandwidths)
    if (lower.find(row.key) != std::string::npos && (best == nullptr || row.key.size() > best->key.size())) best = &row;
  if (best == nullptr) return std::nullopt;
  return best->gbps;
}

ModelFitRow hwfit_rank_model_on(const Machine& machine, std::string id, std::string label, std::string tag,
                                double p, const std::vector<std::string>& quants) {
  // The use case comes from keywords in id and label, with fixed priority: coding, then reasoning,
  // then chat, then general. A coder-instruct name therefore counts as coding.
  const std::string text = ascii_lowercase(id + " " + label);
  auto has = [&](std::string_view f) { return text.find(f) != std::string::npos; };
  std::string use_case = (has("code") || has("coder"))                           ? "coding"
                         : (has("-r1") || has("reason") || has("qwq") || has("thinking")) ? "reasoning"
                         : (has("instruct") || has("chat") || has("-it"))          ? "chat"
                                                                                   : "general";
  // Coding and reasoning start from an 8192-token context and others from 4096. The loop below
  // halves the context until it fits.
  const int c0 = (use_case == "coding" || use_case == "reasoning") ? 8192 : 4096;
  // Uses the same usable budgets as hardware_info_of: 90% of discrete VRAM or all unified memory,
  // and 70% of RAM.
  const double gpu = machine.gpu ? (machine.gpu->unified ? machine.gpu->vram_gb : 0.9 * machine.gpu->vram_gb) : 0;
  const double ram = 0.7 * (static_cast<double>(machine.ram_bytes) / 1e9);

  ModelFitRow row;
  row.id = std::move(id);
  row.label = std::move(label);
  row.tag = std::move(tag);
  row.params_b = p;
  row.use_case = use_case;
  // An empty quant list means every quantisation is offered. Names are compared ignoring ASCII
  // case.
  auto offered = [&](std::string_view name) {
    if (quants.empty()) return true;
    return std::any_of(quants.begin(), quants.end(), [&](const std::string& q) { return equal_ignoring_ascii_case(q, name); });
  };

  enum class Placement { kGpu, kOffload, kCpu };
  // Tries the best quality first. The first quantisation and the largest context that fit end the
  // search, so a model that fits at Q6_K is never graded at Q4_K_M.
  for (std::string_view qname : {"Q6_K", "Q5_K_M", "Q4_K_M"}) {
    if (!offered(qname)) continue;
    const QuantProfile& q = profile(qname);
    int c = c0;
    // For c0 8192 the contexts tried are 8192, 4096, 2048 and 1024. After 1024 fails, the next
    // quantisation is tried.
    while (true) {
      const double need = need_gb(q, p, c);
      std::optional<Placement> placed;
      // The whole model goes in usable VRAM if it fits there, else it is offloaded when it fits in
      // 70% of RAM. CPU-only placement applies only to machines with no GPU.
      if (machine.gpu) {
        if (gpu >= need) placed = Placement::kGpu;
        else if (ram >= need) placed = Placement::kOffload;
      } else if (ram >= need) {
        placed = Placement::kCpu;
      }
      if (placed) {
        row.quant = std::string(qname);
        row.context = static_cast<std::uint32_t>(c);
        row.est_gb = round1(need);
        row.fits = true;
        // Offload halves the bandwidth-based speed.
        const double f = *placed == Placement::kOffload ? 0.5 : 1.0;
        double s = 0;
        // A parameter count of zero or below leaves speed at 0 instead of dividing by it.
        if (p > 0) {
          // With a known bandwidth, speed is 0.55 × bandwidth / model bytes. Example: 1008 with
          // Q4_K_M at 8 B (4 GB) gives 0.55 × 252 = 138.6. Otherwise a fixed figure per backend is
          // scaled by speed_factor / p: cuda, 7 B, Q4_K_M gives 1.15 × 220 / 7, about 36.1.
          std::optional<double> bw = machine.gpu ? gpu_bandwidth_of(machine.gpu->name) : std::nullopt;
          if (bw) {
            const double size = q.bytes_per_weight * p;
            s = size > 0 ? f * (*bw / size) * 0.55 : 0;
          } else {
            const std::string backend = machine.gpu ? machine.gpu->backend : "cpu";
            const double def = backend == "cuda" ? 220 : backend == "vulkan" ? 180 : backend == "metal" ? 150 : 70;
            s = q.speed_factor * def / p;
          }
        }
        row.speed_tps = round1(s);
        switch (*placed) {
          // VRAM of at least 1.5× need is perfect, at least 1.2× is good, and anything less is
          // marginal. Offload tops out at good, and CPU-only is always marginal.
          case Placement::kGpu: row.fit_level = gpu >= 1.5 * need ? "perfect" : gpu >= 1.2 * need ? "good" : "marginal"; break;
          case Placement::kOffload: row.fit_level = ram >= 1.2 * need ? "good" : "marginal"; break;
          case Placement::kCpu: row.fit_level = "marginal"; break;
        }
        const double mem = *placed == Placement::kGpu ? gpu : ram;
        double h = 0;
        // Headroom score from the share r of memory used: it rises from 60 to 100 up to r 0.5,
        // stays 100 up to 0.8, drops to 70 up to 0.9, and is 50 above that. Example: 6 GB of 10
        // gives r 0.6 and a score of 100.
        if (mem > 0 && need <= mem) {
          const double r = need / mem;
          h = r <= 0.5 ? 60 + 80 * r : r <= 0.8 ? 100 : r <= 0.9 ? 70 : 50;
        }
        // Base quality comes from the parameter band, plus small family bonuses, plus the
        // quantisation's adjustment, clamped to 0–100.
        double quality = p < 1 ? 30 : p < 3 ? 45 : p < 7 ? 60 : p < 10 ? 75 : p < 20 ? 82 : p < 40 ? 89 : 95;
        if (has("qwen")) quality += 2;
        if (has("deepseek")) quality += 3;
        if (has("llama")) quality += 2;
        if (has("mistral") || has("mixtral")) quality += 1;
        if (has("gemma")) quality += 1;
        quality = std::clamp(quality + q.quality_adjust, 0.0, 100.0);
        const double target = use_case == "reasoning" ? 25 : 40;
        // Speed scores 100 at the target rate (25 for reasoning, 40 otherwise) and proportionally
        // less below it.
        const double speed_score = std::clamp(100 * s / target, 0.0, 100.0);
        // Full score at the starting context, 70 at half of it, 30 below that.
        const double context_score = c >= c0 ? 100 : c >= c0 / 2 ? 70 : 30;
        // Each weight set sums to 1 together with the fixed 0.15 headroom weight, so the score
        // stays within 0–100.
        double wq = 0.45, ws = 0.30, wc = 0.10;
        if (use_case == "chat") wq = 0.40, ws = 0.35, wc = 0.10;
        else if (use_case == "reasoning") wq = 0.55, ws = 0.15, wc = 0.15;
        else if (use_case == "coding") wq = 0.50, ws = 0.20, wc = 0.15;
        row.score = round1(wq * quality + ws * speed_score + 0.15 * h + wc * context_score);
        return row;
      }
      if (c < 1025) break;
      c /= 2;
    }
  }
  // Nothing fit. Reports the first offered of Q6_K, Q5_K_M and Q4_K_M at the starting context,
  // with zero speed and score; Q4_K_M is also used when none of the three is offered.
  std::string_view fallback = quants.empty() ? "Q6_K" : offered("Q6_K") ? "Q6_K" : offered("Q5_K_M") ? "Q5_K_M" : "Q4_K_M";
  row.quant = std::string(fallback);
  row.est_gb = round1(need_gb(profile(fallback), p, c0));
  row.fits = false;
  row.fit_level = "too_tight";
  row.speed_tps = 0;
  row.context = static_cast<std::uint32_t>(c0);
  row.score = 0;
  return row;
}

// The probe may start nvidia-smi, so the first call can last as long as that tool runs.
const std::optional<GpuProbe>& hwfit_gpu(Context& ctx) {
  auto& slot = ctx.slot<ProbeSlot>();
  std::call_once(slot.once, [&] {
    slot.gpu = gpu_probe(llm_runtime_options(ctx));
    // Set after gpu is assigned, so a reader that sees done also sees the result.
    slot.done = true;
  });
  return slot.gpu;
}

const std::optional<GpuProbe>* hwfit_gpu_if_probed(Context& ctx) {
  auto& slot = ctx.slot<ProbeSlot>();
  return slot.done.load() ? &slot.gpu : nullptr;
}

Machine hwfit_machine(Context& ctx) {
  const std::optional<GpuProbe>& gpu = hwfit_gpu(ctx);
  // RAM is read fresh on each call, while the GPU result is the cached one.
  return Machine{gpu, ram_bytes(llm_runtime_options(ctx))};
}

HardwareInfo hwfit_detect(Context& ctx) {
  const Machine machine = hwfit_machine(ctx);
  std::optional<std::string> fault;
  // When no GPU was found, a bare nvidia-smi run is inspected, and any driver-fault line it prints
  // becomes gpu_error. This check is not cached and reruns on every call.
  if (!machine.gpu) {
    const LlmRuntimeOptions options = llm_runtime_options(ctx);
    if (auto tool = find_tool(options.tool_dirs, "nvidia-smi"))
      if (auto run = run_tool(*tool, {})) fault = nvidia_fault_text(run->out + run->err);
  }
  return hardware_info_of(machine, std::move(fault));
}

ModelFitRow hwfit_rank_model(Context& ctx, std::string id, std::string label, std::string tag, double params_b,
                             const std::vector<std::string>& quants) {
  return hwfit_rank_model_on(hwfit_machine(ctx), std::move(id), std::move(label), std::move(tag), params_b, quants);
}

// Parameters come from the model name only. Without a size in the name, the quantisation table
// stays empty.
ModelFit model_fit(Context& ctx, const std::string& model) {
  const HardwareInfo hw = hwfit_detect(ctx);
  ModelFit fit;
  fit.params_b = hwfit_params_from_name(model);
  fit.ram_gb = hw.ram_gb;
  fit.usable_gb = hw.usable_gb;
  fit.gpu_name = hw.gpu_name;
  fit.vram_gb = hw.vram_gb;
  fit.backend = hw.backend;
  if (fit.params_b) fit.quants = hwfit_quant_options_for(hw.usable_gb, *fit.params_b);
  return fit;
}

}  // namespace dk
