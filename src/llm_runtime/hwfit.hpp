#pragma once
// Hardware detection and model fit: memory and GPU of this machine, the size a model needs at each quantisation,
// and the grade of one catalogue model. The readers of tool and kernel text are pure so that they can be fuzzed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "llm_runtime/hwfit_text.hpp"
#include "records/models.hpp"

namespace dk {

// What the grading reads: the cached probe and the total memory in bytes.
struct Machine {
  std::optional<GpuProbe> gpu;
  std::uint64_t ram_bytes = 0;
};

// Round to one decimal, halves away from zero.
double round1(double x);

std::vector<QuantOption> hwfit_quant_options_for(double usable_gb, double params_b);
HardwareInfo hardware_info_of(const Machine& machine, std::optional<std::string> gpu_error);
ModelFitRow hwfit_rank_model_on(const Machine& machine, std::string id, std::string label, std::string tag,
                                double params_b, const std::vector<std::string>& quants);
// The bandwidth of the longest table key found in the lower-cased name (earlier row on equal length).
std::optional<double> gpu_bandwidth_of(std::string_view adapter_name);

// The GPU probe (once per context; concurrent first callers wait) and a fresh memory reading.
Machine hwfit_machine(Context& ctx);
// The GPU probe alone (no memory reading).
const std::optional<GpuProbe>& hwfit_gpu(Context& ctx);
// The probe's result when it has run, without running it (null before).
const std::optional<GpuProbe>* hwfit_gpu_if_probed(Context& ctx);
HardwareInfo hwfit_detect(Context& ctx);
ModelFitRow hwfit_rank_model(Context& ctx, std::string id, std::string label, std::string tag, double params_b,
                             const std::vector<std::string>& quants);
ModelFit model_fit(Context& ctx, const std::string& model);

}  // namespace dk
