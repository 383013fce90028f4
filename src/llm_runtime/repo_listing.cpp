/*
 * Turns a hub tree listing into path and size entries, then chooses a quantisation and a single
 * GGUF file to fetch from them. choose_quant_from tries the requested quant first and then the
 * defaults, matching each as a case-insensitive substring of the GGUF paths, and takes the first
 * one with a nonzero size. pick_single_file prefers an unsharded GGUF whose path contains the
 * chosen quant. The last two helpers turn a repository path into a local file name and into a URL
 * path.
 */
#include "llm_runtime/repo_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "records/json_value.hpp"

namespace dk {
namespace {

constexpr std::array<std::string_view, 6> kDefaultQuants{"Q6_K", "Q5_K_M", "Q4_K_M", "Q8_0", "Q3_K_M", "Q2_K"};

// Each "/"-separated part is checked, so a ".." anywhere refuses the path: "a/../b" fails, while
// "a/..b" passes.
bool safe_repo_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_gguf(const RepoFile& f) { return ascii_lowercase(f.path).ends_with(".gguf"); }
// Shards are recognised only by the case-sensitive "-of-" marker in the path.
bool is_shard(const RepoFile& f) { return f.path.find("-of-") != std::string::npos; }

}  // namespace

std::optional<std::vector<RepoFile>> parse_repo_listing(std::string_view body) {
  auto value = json::Value::parse(body);
  if (!value || value->kind() != json::Kind::Array) return std::nullopt;
  std::vector<RepoFile> files;
  for (const auto& entry : value->as_array()) {
    const json::Value* path = entry.find("path");
    // Entries without a safe string path are dropped, and a size that is not an unsigned integer
    // stays 0.
    if (path == nullptr || path->kind() != json::Kind::String || !safe_repo_path(path->as_string())) continue;
    RepoFile file{path->as_string(), 0};
    if (const json::Value* size = entry.find("size"); size && size->kind() == json::Kind::Number &&
                                                       size->as_number().type == json::Number::Type::UInt)
      file.size = size->as_number().u;
    files.push_back(std::move(file));
  }
  return files;
}

QuantChoice choose_quant_from(const std::optional<std::vector<RepoFile>>& listing, const std::string& requested) {
  struct Gguf {
    std::string path;
    std::uint64_t size;
    bool shard;
  };
  std::vector<Gguf> ggufs;
  if (listing)
    for (const auto& f : *listing)
      if (is_gguf(f)) ggufs.push_back({ascii_lowercase(f.path), f.size, is_shard(f)});
  if (ggufs.empty()) return {requested, std::nullopt};
  std::vector<std::string> candidates;
  // Example: requested "q4_k_m" with "m-Q4_K_M.gguf" of 4 GB returns {"q4_k_m", 4 GB}, keeping the
  // spelling of the request.
  if (!requested.empty()) candidates.push_back(requested);
  for (auto q : kDefaultQuants)
    if (std::none_of(candidates.begin(), candidates.end(), [&](const std::string& c) { return equal_ignoring_ascii_case(c, q); }))
      candidates.emplace_back(q);
  for (const auto& cand : candidates) {
    const std::string lower = ascii_lowercase(cand);
    // A quantisation offered as one file weighs that file; shards are summed only when there is none.
    std::optional<std::uint64_t> single;
    std::uint64_t sum = 0;
    for (const auto& [path, size, shard] : ggufs) {
      if (path.find(lower) == std::string::npos) continue;
      sum += size;
      if (!shard && !single) single = size;
    }
    // The first unsharded match wins; if its size is 0, the sum over all matches, shards included,
    // is used instead.
    const std::uint64_t weight = single && *single > 0 ? *single : sum;
    if (weight > 0) return {cand, weight};
  }
  // When nothing matched with a size, there is no quant, and there is a size only when the
  // repository holds exactly one GGUF.
  return {"", ggufs.size() == 1 ? ggufs.front().size : 0};
}

std::optional<RepoFile> pick_single_file(const std::vector<RepoFile>& listing, const std::string& chosen) {
  std::vector<const RepoFile*> singles;
  for (const auto& f : listing)
    if (is_gguf(f) && !is_shard(f)) singles.push_back(&f);
  if (singles.empty()) return std::nullopt;
  if (!chosen.empty()) {
    const std::string lower = ascii_lowercase(chosen);
    for (const auto* f : singles)
      if (ascii_lowercase(f->path).find(lower) != std::string::npos) return *f;
  }
  // With no match, or no choice given, the first unsharded GGUF in listing order is returned.
  return *singles.front();
}

std::string local_model_name(std::string_view id, std::string_view path) {
  // E.g. "org/model" and "dir/m.gguf" give "org--model--dir--m.gguf".
  std::string name = fmt::format("{}--{}", id, path);
  std::string out;
  for (char c : name) {
    if (c == '/') out += "--";
    else out.push_back(c);
  }
  return out;
}

std::string encode_path_segments(std::string_view path) { return percent_encode(path, "/"); }

}  // namespace dk
