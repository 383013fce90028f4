/*
 * Pure parsers for text that the machine and its tools report, plus the parameter count read from
 * a model name. None of them touches files or processes, and each signals unusable input with an
 * empty optional.
 */
#include "llm_runtime/hwfit_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace dk {
namespace {

// The whole trimmed text must be one finite decimal. Trailing characters, empty text, inf and nan
// all give none.
std::optional<double> parse_decimal(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// Each line is split on commas: the first field is MiB and the second is the name. Lines with
// fewer than two fields or a bad number are skipped. Example: "8192, A\n8192, B" sums to 16384
// MiB, which is 16 GiB named A.
std::optional<GpuProbe> parse_nvidia_smi(std::string_view text) {
  double sum_mib = 0;
  std::string name;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
      const std::size_t comma = line.find(',', from);
      pieces.push_back(trim_white_space(line.substr(from, comma == std::string_view::npos ? line.npos : comma - from)));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (pieces.size() < 2) continue;
    const auto mib = parse_decimal(pieces[0]);
    if (!mib) continue;
    sum_mib += *mib;
    if (name.empty() && !pieces[1].empty()) name = std::string(pieces[1]);
    // The last line has been handled, which also ends the loop for text without a trailing
    // newline.
    if (end == text.size()) break;
  }
  const double gib = sum_mib / 1024.0;
  // Zero, negative or non-finite totals mean no usable GPU.
  if (!(gib > 0) || !std::isfinite(gib)) return std::nullopt;
  return GpuProbe{name, "cuda", gib, false};
}

std::optional<std::uint64_t> parse_meminfo(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Only the first MemTotal line is read, and a malformed one ends the search with none.
    if (line.rfind("MemTotal:", 0) != 0) continue;
    line = trim_white_space(line.substr(9));
    std::uint64_t kb = 0;
    // Trailing text such as the kB unit is allowed; only a missing number fails. Example: 16384 kB
    // gives 16777216 bytes.
    const auto [stop, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
    if (ec != std::errc{} || stop == line.data()) return std::nullopt;
    // Guards the multiplication by 1024 against wrap-around.
    if (kb > UINT64_MAX / 1024) return std::nullopt;
    return kb * 1024;
  }
  return std::nullopt;
}

std::optional<double> parse_sysfs_vram(std::string_view text) {
  text = trim_white_space(text);
  std::uint64_t bytes = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (ec != std::errc{} || stop != text.data() + text.size() || bytes == 0) return std::nullopt;
  // Converts bytes to GiB: 8589934592 gives 8.0.
  return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
}

std::optional<std::string> nvidia_fault_text(std::string_view out_and_err) {
  const std::string lower = ascii_lowercase(to_utf8_lossy(out_and_err));
  constexpr std::array<std::string_view, 5> kFaults{"nvml", "driver/library version mismatch", "couldn't communicate",
                                                    "failed to initialize", "no devices were found"};
  // Output counts as a driver fault only if it names one of these markers. The returned text is
  // the lower-cased first line, which need not be the line holding the marker.
  if (std::none_of(kFaults.begin(), kFaults.end(), [&](auto f) { return lower.find(f) != std::string::npos; }))
    return std::nullopt;
  std::string_view first = lower;
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  first = trim_white_space(first);
  // Cut at 140 characters, not bytes.
  std::size_t cut = 0;
  for (int count = 0; cut < first.size() && count < 140; ++count) {
    const auto* p = reinterpret_cast<const unsigned char*>(first.data()) + cut;
    // Advances one UTF-8 sequence per count, and at least one byte, so a zero length cannot stall
    // the loop.
    cut += std::max<std::size_t>(1, utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(first.data()) + first.size()));
  }
  std::string line(first.substr(0, std::min(cut, first.size())));
  // A fault whose first line is blank still reports a generic message.
  if (line.empty()) return std::string("NVIDIA driver error");
  return line;
}

std::optional<double> hwfit_params_from_name(std::string_view name) {
  const std::string lower = ascii_lowercase(name);
  std::size_t i = 0;
  while (i < lower.size()) {
    if (lower[i] < '0' || lower[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lower.size() && ((lower[end] >= '0' && lower[end] <= '9') || lower[end] == '.')) ++end;
    const bool b_follows = end < lower.size() && lower[end] == 'b';
    const bool bounded = b_follows && (end + 1 == lower.size() || lower[end + 1] == ' ' || lower[end + 1] == '-' ||
                                       lower[end + 1] == '.' || lower[end + 1] == '_');
    if (bounded) {
      // A run that does not parse completely, such as 1.2.3, or that lies outside the range is
      // passed over, and scanning continues after it.
      if (auto value = parse_decimal(std::string_view(lower).substr(i, end - i)); value && *value >= 0.1 && *value <= 2000)
        return value;
    }
    i = end;
  }
  return std::nullopt;
}

}  // namespace dk
