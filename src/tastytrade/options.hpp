#pragma once
// What the tastytrade code takes from outside that tests replace: the broker's two REST origins, an extra CA for a
// loopback peer, the clock of the caches and their lifetimes. The program runs with the defaults; the environment
// only picks production or certification (DRAVENKOL_TT_SANDBOX, read at every call).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace dk {

inline constexpr std::string_view kTastyProductionBase = "https://api.tastyworks.com";
inline constexpr std::string_view kTastyCertificationBase = "https://api.cert.tastyworks.com";

struct TastyOptions {
  // Origins without a trailing slash.
  std::string production_base{kTastyProductionBase};
  std::string certification_base{kTastyCertificationBase};
  // A PEM file trusted besides the system store; empty in the program.
  std::string extra_ca_file;
  // The clock of the caches' lifetimes.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // How long a product code without a contract, or an empty crypto listing, is believed.
  std::chrono::milliseconds absence_lifetime = std::chrono::minutes(5);
  // How long a product code's front-month contract is believed (contracts roll).
  std::chrono::milliseconds contract_lifetime = std::chrono::hours(12);
};

// A copy of the context's options.
TastyOptions tasty_options(Context& ctx);
// Replaces them; a default-constructed TastyOptions puts the program's back.
void set_tasty_options(Context& ctx, TastyOptions options);

}  // namespace dk
