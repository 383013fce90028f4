#pragma once
// What the local model runtime takes from outside that tests replace: the release host and model hub, the data
// folder, the /proc and /sys roots, the folders tools are taken from, the server port and the timings. The
// program runs with the defaults.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"

namespace dk {

inline constexpr std::string_view kReleaseHost = "https://github.com";
inline constexpr std::string_view kRuntimeHubBase = "https://huggingface.co";
inline constexpr std::string_view kRuntimeUserAgent = "dravenkol/0.1";
inline constexpr std::uint16_t kModelServerPort = 8767;

struct LlmRuntimeOptions {
  std::string release_base = std::string(kReleaseHost);
  std::string hub_base = std::string(kRuntimeHubBase);
  std::string extra_ca_file;
  // {local data}; none takes the XDG data home of the environment.
  std::optional<std::filesystem::path> data_home;
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path sys_root = "/sys";
  // Tools (nvidia-smi) are taken only from these folders, never through the search path.
  std::vector<std::filesystem::path> tool_dirs = {"/usr/bin", "/bin", "/usr/local/bin"};
  std::uint16_t port = kModelServerPort;
  // (asset name, SHA-256) rows used instead of the pinned table when set.
  std::optional<std::vector<std::pair<std::string, std::string>>> digests;

  std::chrono::milliseconds install_timeout{600'000};
  std::chrono::milliseconds listing_choice_timeout{8'000};
  std::chrono::milliseconds listing_fetch_timeout{15'000};
  std::chrono::milliseconds catalogue_timeout{12'000};
  // A model download with no byte for this long fails; there is no overall limit.
  std::chrono::milliseconds download_stall{60'000};
  std::chrono::milliseconds health_deadline{180'000};
  std::chrono::milliseconds health_probe_timeout{5'000};
  std::chrono::milliseconds health_interval{2'000};
  std::chrono::milliseconds stop_grace{3'000};
  // The catalogue is kept while its age in whole seconds is at most this.
  std::chrono::seconds catalogue_max_age{10'799};
  // The monotonic clock the catalogue's age is measured with.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

LlmRuntimeOptions llm_runtime_options(Context& ctx);
void set_llm_runtime_options(Context& ctx, LlmRuntimeOptions options);

// {local data}/dravenkol, or "no app-data dir".
Result<std::filesystem::path> runtime_app_dir(Context& ctx);

}  // namespace dk
