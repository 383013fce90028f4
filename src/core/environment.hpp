#pragma once
// The environment as an injected lookup: the program reads the process environment through it, tests pass a
// table of their own (so no test sets variables while threads run).
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace dk {

// Reads one environment variable.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; HOME falls back to the password database when unset.
EnvLookup process_environment();

// Exactly these variables, nothing else (tests).
EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> variables);

}  // namespace dk
