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
#include "runtime/task.hpp"

namespace dk {

struct RepoFile {
  std::string path;
  std::uint64_t size = 0;
};

// The entries of a hub tree listing; none when the text is no JSON array. Entries whose path is not a safe
// relative path (a ".." part, a leading "/", "\", NUL or control characters) are skipped.
std::optional<std::vector<RepoFile>> parse_repo_listing(std::string_view body);

struct QuantChoice {
  std::string quant;  // possibly empty
  std::optional<std::uint64_t> size;
};
// The choice over a listing (none: the listing could not be had).
QuantChoice choose_quant_from(const std::optional<std::vector<RepoFile>>& listing, const std::string& requested);
// The single file to fetch for the chosen quantisation, or none when the listing has only shards.
std::optional<RepoFile> pick_single_file(const std::vector<RepoFile>& listing, const std::string& chosen);
// {flattened id}--{path with "/" as "--"}.
std::string local_model_name(std::string_view id, std::string_view path);
// A path for a URL: each "/"-separated segment percent-encoded.
std::string encode_path_segments(std::string_view path);

Task<QuantChoice> runtime_choose_quant(Context& ctx, std::string id, std::string requested);
// The local file, none when the server must fetch the repository itself, or an error text.
Task<Result<std::optional<std::filesystem::path>>> runtime_fetch_model_file(Context& ctx, std::string id,
                                                                            std::string chosen);

std::optional<float> runtime_download_progress(Context& ctx);
void runtime_set_download_total(Context& ctx, std::optional<std::uint64_t> total);
void runtime_set_download_watch_dir(Context& ctx, std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> runtime_hf_cache_lookup(Context& ctx, std::string_view id);

}  // namespace dk
