#pragma once
// Readers of what the machine reports (nvidia-smi output, /proc/meminfo, sysfs sizes) and of sizes in model
// names: pure text functions, fuzzed on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dk {

struct GpuProbe {
  std::string name;
  std::string backend;
  double vram_gb = 0;  // GiB
  bool unified = false;
};

// nvidia-smi --query-gpu=memory.total,name --format=csv,noheader,nounits: adapters summed, first name.
std::optional<GpuProbe> parse_nvidia_smi(std::string_view text);
// MemTotal of /proc/meminfo in bytes.
std::optional<std::uint64_t> parse_meminfo(std::string_view text);
// A sysfs VRAM size file (bytes, decimal) in GiB; none when it does not read or is 0.
std::optional<double> parse_sysfs_vram(std::string_view text);
// The driver-fault line of a bare `nvidia-smi` run (stdout then stderr), or none.
std::optional<std::string> nvidia_fault_text(std::string_view out_and_err);

std::optional<double> hwfit_params_from_name(std::string_view name);
std::optional<double> hwfit_params_from_name(std::string_view name);

}  // namespace dk
