#pragma once
// The hub's file listing of a repository as the model fetch reads it: safe entries only, the quantisation
// choice and the single file to download. Pure, fuzzed on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace dk
