#pragma once
// The one stored Rithmic log-in and the account commands around it: list systems, test and store a log-in, ask
// whether one is stored, stop the ticker, stop everything and forget the log-in.
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/credentials.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr const char* kRithmicCredService = "dravenkol-rithmic";
inline constexpr const char* kRithmicCredUser = "credentials";
inline constexpr const char* kRithmicConnectFirst = "connect Rithmic first";

// The stored log-in, or nothing when absent, unreadable or malformed. Blocks on the credential store.
std::optional<RithmicCreds> rithmic_load_creds(Context& ctx);
bool rithmic_is_configured(Context& ctx);

Task<Result<std::vector<std::string>>> rithmic_systems(Context& ctx);
Task<Result<void>> rithmic_connect(Context& ctx, std::string user, std::string password, std::string system);
bool rithmic_connected(Context& ctx);
void rithmic_stop(Context& ctx);
void rithmic_disconnect_all(Context& ctx);
Task<void> rithmic_close_history(Context& ctx);

}  // namespace dk
