#pragma once
// The model catalogue and hardware records: the hub's listing as read, the catalogue cache (read and written),
// and what the model commands hand to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace dk {

// One file of a hub repository.
struct Sibling {
  std::string rfilename;
};
constexpr auto describe_record(const Sibling*) {
  return json::record<Sibling>("Sibling", json::field("rfilename", &Sibling::rfilename, json::kDefault));
}

// One repository of the hub's search or listing reply; only the id is required.
struct HfRaw {
  std::string id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  std::vector<std::string> tags;
  std::vector<Sibling> siblings;
};
constexpr auto describe_record(const HfRaw*) {
  return json::record<HfRaw>("HfRaw", json::field("id", &HfRaw::id),
                             json::field("downloads", &HfRaw::downloads, json::kDefault),
                             json::field("likes", &HfRaw::likes, json::kDefault),
                             json::field("tags", &HfRaw::tags, json::kDefault),
                             json::field("siblings", &HfRaw::siblings, json::kDefault));
}
inline Result<std::vector<HfRaw>> json_read_hf_raw_list(std::string_view body) {
  return json::read_json<std::vector<HfRaw>>(body);
}

// One entry of the model catalogue cache; all five keys required.
struct HfCandidate {
  std::string id;
  std::string label;
  std::string tag;
  double params_b = 0;
  std::vector<std::string> quants;
};
constexpr auto describe_record(const HfCandidate*) {
  using C = HfCandidate;
  return json::record<C>("HfCandidate", json::field("id", &C::id), json::field("label", &C::label),
                         json::field("tag", &C::tag), json::field("params_b", &C::params_b),
                         json::field("quants", &C::quants));
}
// The cache file: one compact array. A file that does not read counts as no cache (the caller's rule).
inline std::string json_write_model_catalog_cache(const std::vector<HfCandidate>& entries) {
  return json::to_json(entries);
}
inline Result<std::vector<HfCandidate>> json_read_model_catalog_cache(std::string_view text) {
  return json::read_json<std::vector<HfCandidate>>(text);
}

// One row of the model search; gguf is true only for the exact tag "gguf".
struct HubModel {
  std::string id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  bool gguf = false;
};
constexpr auto describe_record(const HubModel*) {
  return json::record<HubModel>("HubModel", json::field("id", &HubModel::id),
                                json::field("downloads", &HubModel::downloads), json::field("likes", &HubModel::likes),
                                json::field("gguf", &HubModel::gguf));
}
inline std::string json_write_hub_model_list(const std::vector<HubModel>& rows) { return json::to_json(rows); }

// The machine as the hardware probe found it; the GPU fields are none without an adapter.
struct HardwareInfo {
  double ram_gb = 0;
  double usable_gb = 0;
  std::optional<std::string> gpu_name;
  std::optional<double> vram_gb;
  std::string backend;
  bool unified_memory = false;
  std::optional<std::string> gpu_error;
};
constexpr auto describe_record(const HardwareInfo*) {
  using H = HardwareInfo;
  return json::record<H>("HardwareInfo", json::field("ram_gb", &H::ram_gb), json::field("usable_gb", &H::usable_gb),
                         json::field("gpu_name", &H::gpu_name), json::field("vram_gb", &H::vram_gb),
                         json::field("backend", &H::backend), json::field("unified_memory", &H::unified_memory),
                         json::field("gpu_error", &H::gpu_error));
}

// One catalogue entry graded for this machine.
struct ModelFitRow {
  std::string id;
  std::string label;
  std::string tag;
  double params_b = 0;
  std::string quant;
  double est_gb = 0;
  bool fits = false;
  std::string fit_level;
  double speed_tps = 0;
  std::uint32_t context = 0;
  double score = 0;
  std::string use_case;
};
constexpr auto describe_record(const ModelFitRow*) {
  using R = ModelFitRow;
  return json::record<R>("ModelFitRow", json::field("id", &R::id), json::field("label", &R::label),
                         json::field("tag", &R::tag), json::field("params_b", &R::params_b),
                         json::field("quant", &R::quant), json::field("est_gb", &R::est_gb),
                         json::field("fits", &R::fits), json::field("fit_level", &R::fit_level),
                         json::field("speed_tps", &R::speed_tps), json::field("context", &R::context),
                         json::field("score", &R::score), json::field("use_case", &R::use_case));
}

struct ModelRecommendations {
  HardwareInfo hw;
  std::vector<ModelFitRow> models;
};
constexpr auto describe_record(const ModelRecommendations*) {
  return json::record<ModelRecommendations>("ModelRecommendations", json::field("hw", &ModelRecommendations::hw),
                                            json::field("models", &ModelRecommendations::models));
}

struct QuantOption {
  std::string quant;
  std::string label;
  double est_gb = 0;
  bool fits = false;
  bool recommended = false;
};
constexpr auto describe_record(const QuantOption*) {
  using Q = QuantOption;
  return json::record<Q>("QuantOption", json::field("quant", &Q::quant), json::field("label", &Q::label),
                         json::field("est_gb", &Q::est_gb), json::field("fits", &Q::fits),
                         json::field("recommended", &Q::recommended));
}

// The fit of one model name; params_b is none when the name tells no parameter count.
struct ModelFit {
  std::optional<double> params_b;
  double ram_gb = 0;
  double usable_gb = 0;
  std::optional<std::string> gpu_name;
  std::optional<double> vram_gb;
  std::string backend;
  std::vector<QuantOption> quants;
};
constexpr auto describe_record(const ModelFit*) {
  using F = ModelFit;
  return json::record<F>("ModelFit", json::field("params_b", &F::params_b), json::field("ram_gb", &F::ram_gb),
                         json::field("usable_gb", &F::usable_gb), json::field("gpu_name", &F::gpu_name),
                         json::field("vram_gb", &F::vram_gb), json::field("backend", &F::backend),
                         json::field("quants", &F::quants));
}

// The local model server; download_pct is a 32-bit percentage, none when no download runs.
struct RuntimeStatus {
  bool installed = false;
  std::optional<std::string> running_model;
  std::optional<float> download_pct;
  std::optional<std::string> backend;
  bool gpu = false;
};
constexpr auto describe_record(const RuntimeStatus*) {
  using S = RuntimeStatus;
  return json::record<S>("RuntimeStatus", json::field("installed", &S::installed),
                         json::field("running_model", &S::running_model),
                         json::field("download_pct", &S::download_pct), json::field("backend", &S::backend),
                         json::field("gpu", &S::gpu));
}

}  // namespace dk
