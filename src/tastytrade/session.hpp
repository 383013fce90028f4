#pragma once
// Whose data a cache holds: what the broker said about a login belongs to the environment and the sign-in it was
// asked under. A cached value is used only while the key it was stored under is still the current one, so a
// DRAVENKOL_TT_SANDBOX switch, a disconnect or a new sign-in, here or in another program sharing the credential
// store, makes the next call ask the broker again.
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "runtime/task.hpp"

namespace dk {

struct TastySessionKey {
  std::string account;  // the sign-in account: "tastytrade" or "tastytrade@sandbox"
  std::uint64_t generation = 0;
  bool operator==(const TastySessionKey&) const = default;
};

// The key with the sign-in read from the credential store first (on the blocking pool): the one to look a cache up
// under, since nothing else tells of a sign-in removed or replaced outside this process.
Task<TastySessionKey> tasty_current_session(Context& ctx);
// The key as the sign-in was last read, without the store: after a request, whose token load read the store, it
// tells whether the answer still belongs to the key the request was made under.
TastySessionKey tasty_session_key(Context& ctx);

}  // namespace dk
