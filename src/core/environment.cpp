/*
 * Builds the two environment lookups: one over the real process environment, with a
 * password-database fallback for HOME, and one over a fixed table.
 */
#include "core/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace dk {

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    if (std::string_view(name) == "HOME") {
      // A 16384-byte buffer; if the entry does not fit, getpwuid_r fails and HOME is reported
      // unset.
      std::vector<char> buf(16384);
      passwd pw{};
      passwd* out = nullptr;
      if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr && out->pw_dir != nullptr) {
        return std::string(out->pw_dir);
      }
    }
    return std::nullopt;
  };
}

EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> variables) {
  // The transparent std::less<> lets the name be looked up as a string_view without building a
  // string.
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    if (auto it = variables.find(std::string_view(name)); it != variables.end()) return it->second;
    return std::nullopt;
  };
}

}  // namespace dk
