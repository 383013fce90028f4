#pragma once
// The lines a log capture saw under one target, each as "LEVEL message", for comparing a run's log as a list.
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace dk::test {

inline std::vector<std::string> log_lines(const log::Capture& capture, std::string_view target) {
  std::vector<std::string> out;
  std::istringstream in(capture.text());
  const std::string tag = "[" + std::string(target) + "][";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    const std::size_t close = line.find(']', at + tag.size());
    out.push_back(line.substr(at + tag.size(), close - at - tag.size()) + " " + line.substr(close + 2));
  }
  return out;
}

}  // namespace dk::test
