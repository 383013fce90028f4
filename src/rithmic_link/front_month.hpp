#pragma once
// Product codes to front-month contracts: asked of the ticker plant once per product and process run, kept in the
// process-wide directory that the ticker session shares.
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/credentials.hpp"
#include "rithmic_link/link.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr const char* kRithmicExchange = "CME";

// The part before the first "."; the whole symbol without one.
std::string_view rithmic_symbol_root(std::string_view symbol);
bool rithmic_root_is_contract(std::string_view root);
// "NQH7" from "NQNQH7": every leading "NQ" removed.
std::string_view rithmic_nq_month_code(std::string_view nq_contract);

std::optional<std::string> rithmic_directory_find(Context& ctx, const std::string& product);
void rithmic_directory_insert(Context& ctx, const std::string& product, const std::string& contract);

// One 113/114 exchange on a socket logged in on the ticker plant.
Task<Result<std::string>> rithmic_request_front_month(const RithmicOptions& options, RithmicSocket& socket,
                                                      std::string symbol, std::string exchange);
// The product's front month on the same socket, borrowing NQ's month code when the product has "no data".
Task<Result<std::string>> rithmic_front_month_on(const RithmicOptions& options, RithmicSocket& socket,
                                                 const std::string& product);
Task<Result<std::string>> rithmic_resolve_front_month(Context& ctx, std::string symbol, RithmicCreds creds);

}  // namespace dk
