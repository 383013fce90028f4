// Arbitrary bytes as what the live gateway sends before and after its log-in, fed to the line reader in pieces
// whose sizes the input's first bytes choose, with lines taken after every piece: no crash, the same lines, error and
// binary rest as when it all comes in one piece, and nothing lost or invented along the way.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/gateway_lines.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  std::vector<std::string> lines;
  std::string rest;
  bool failed = false;
};

// Lines are taken until `stop_after` of them have come (the log-in's end); what follows is the binary stream.
Outcome read(std::string_view data, const std::vector<std::size_t>& sizes, std::size_t stop_after) {
  Outcome out;
  dk::GatewayLineReader reader;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = sizes.empty() ? data.size() : std::min(data.size() - at, sizes[i % sizes.size()]);
    reader.append(data.substr(at, n));
    at += n;
    while (out.lines.size() < stop_after) {
      auto line = reader.next_line();
      if (!line) {
        out.failed = true;
        return out;
      }
      if (!*line) break;
      check((*line)->find('\n') == std::string::npos && (*line)->size() <= dk::kGatewayMaxLine);
      out.lines.push_back(std::move(**line));
      (void)dk::gateway_field(out.lines.back(), "success");
      (void)dk::gateway_auth_outcome(out.lines.back());
    }
  }
  out.rest = reader.take_rest();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t stop_after = data[0] % 6;
  const std::size_t plan = std::min<std::size_t>(data[1] % 8, size - 2);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < plan; ++i) sizes.push_back(data[2 + i] % 32 + 1);
  const std::string_view body(reinterpret_cast<const char*>(data) + 2 + plan, size - 2 - plan);
  const Outcome whole = read(body, {}, stop_after);
  const Outcome pieces = read(body, sizes, stop_after);
  check(whole.failed == pieces.failed);
  if (!whole.failed) {
    check(whole.lines == pieces.lines && whole.rest == pieces.rest);
    // Every byte is either in a line (with its "\n", and a "\r" before it) or in the rest.
    std::size_t bytes = whole.rest.size();
    for (const std::string& line : whole.lines) bytes += line.size() + 1;
    check(bytes <= body.size() && body.size() - bytes <= whole.lines.size());
    check(body.ends_with(whole.rest));
  }
  return 0;
}
