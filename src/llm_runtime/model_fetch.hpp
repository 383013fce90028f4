#pragma once
// The model weights: which quantisation a repository offers (and its size), the download of one single-file GGUF
// into the models folder through a ".part" file, and the download progress the status reports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "llm_runtime/repo_listing.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<QuantChoice> runtime_choose_quant(Context& ctx, std::string id, std::string requested);
// The local file, none when the server must fetch the repository itself, or an error text.
Task<Result<std::optional<std::filesystem::path>>> runtime_fetch_model_file(Context& ctx, std::string id,
                                                                            std::string chosen);

std::optional<float> runtime_download_progress(Context& ctx);
void runtime_set_download_total(Context& ctx, std::optional<std::uint64_t> total);
void runtime_set_download_watch_dir(Context& ctx, std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> runtime_hf_cache_lookup(Context& ctx, std::string_view id);

}  // namespace dk
