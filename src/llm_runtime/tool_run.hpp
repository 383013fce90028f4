#pragma once
// Runs a helper tool by argv (no shell) with stdin from /dev/null and no inherited descriptors, and collects its
// output. Tools are looked up only in fixed folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dk {

struct ToolOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The first regular executable file of that name in the folders, in order.
std::optional<std::filesystem::path> find_tool(const std::vector<std::filesystem::path>& dirs, const std::string& name);

// None when the program cannot be started.
std::optional<ToolOutput> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace dk
