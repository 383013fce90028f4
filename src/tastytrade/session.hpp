#pragma once
// Whose data a cache holds: what the broker said about a login belongs to the environment and the sign-in it was
// asked under. A cached value is used only while the key it was stored under is still the current one, so a
// DRAVENKOL_TT_SANDBOX switch, a disconnect or a new sign-in makes the next call ask the broker again.
#include <cstdint>
#include <string>

#include "core/context.hpp"

namespace dk {

struct TastySessionKey {
  std::string account;  // the sign-in account: "tastytrade" or "tastytrade@sandbox"
  std::uint64_t generation = 0;
  bool operator==(const TastySessionKey&) const = default;
};

TastySessionKey tasty_session_key(Context& ctx);

}  // namespace dk
