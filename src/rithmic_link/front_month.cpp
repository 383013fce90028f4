/*
 * Turns a symbol into the contract to ask Rithmic for. A root containing a digit is taken as a
 * contract already. Otherwise the process-wide directory is checked, and on a miss a ticker-plant
 * login asks for the front month and stores the answer. The directory is guarded by a plain mutex
 * for quick reads, while a coroutine lock serialises the slow look-ups.
 */
#include "rithmic_link/front_month.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/front_month.hpp"
#include "rithmic/subscription_messages.hpp"
#include "rithmic_link/state.hpp"

namespace dk {

std::string_view rithmic_symbol_root(std::string_view symbol) { return symbol.substr(0, symbol.find('.')); }

bool rithmic_root_is_contract(std::string_view root) {
  for (const char c : root) {
    // Any digit marks a contract, so "AB1" passes through unchanged while "AB" is looked up.
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

std::string_view rithmic_nq_month_code(std::string_view nq_contract) {
  while (nq_contract.starts_with("NQ")) nq_contract.remove_prefix(2);
  return nq_contract;
}

std::optional<std::string> rithmic_directory_find(Context& ctx, const std::string& product) {
  RithmicState& state = rithmic_state(ctx);
  std::lock_guard lock(state.directory_mu);
  const auto it = state.front_month_directory.find(product);
  if (it == state.front_month_directory.end()) return std::nullopt;
  // The entry is returned as a copy, so it is read only while the lock is held.
  return it->second;
}

void rithmic_directory_insert(Context& ctx, const std::string& product, const std::string& contract) {
  RithmicState& state = rithmic_state(ctx);
  std::lock_guard lock(state.directory_mu);
  state.front_month_directory.insert_or_assign(product, contract);
}

Task<Result<std::string>> rithmic_request_front_month(const RithmicOptions& options, RithmicSocket& socket,
                                                      std::string symbol, std::string exchange) {
  Result<void> sent =
      co_await socket.send(rithmic_binary(rithmic::encode(rithmic::front_month_request(symbol, exchange))));
  if (!sent) co_return fail(sent.error());
  const auto deadline = std::chrono::steady_clock::now() + options.front_month_wait;
  // Frames of other templates that arrive first are dropped by the wait. Only a 114 reply arriving
  // within front_month_wait ends it.
  Result<std::string> frame =
      co_await rithmic_wait_for_template(socket, fmt::format("the front month for {}", symbol), 114, deadline);
  if (!frame) co_return fail(frame.error());
  Result<rithmic::ResponseFrontMonthContract> reply = rithmic::decode<rithmic::ResponseFrontMonthContract>(*frame);
  if (!reply) co_return fail(reply.error());
  const rithmic::OptText contract = rithmic::front_month_contract(*reply);
  // A decoded reply that holds no contract becomes an error carrying its reply codes.
  if (!contract) {
    co_return fail(fmt::format("rithmic returned no front-month contract for {}: rp={}", symbol,
                               rithmic_quoted_list(reply->rp_code)));
  }
  co_return contract->str();
}

Task<Result<std::string>> rithmic_front_month_on(const RithmicOptions& options, RithmicSocket& socket,
                                                 const std::string& product) {
  Result<std::string> first = co_await rithmic_request_front_month(options, socket, product, kRithmicExchange);
  // Only a "no data" failure for a product other than NQ falls back to NQ. For example, product
  // "AB" with NQ answering "NQH7" resolves to "ABH7". If NQ fails or gives no month, the original
  // error is returned.
  if (first || product == "NQ" || first.error().find("no data") == std::string::npos) co_return first;
  Result<std::string> nq = co_await rithmic_request_front_month(options, socket, "NQ", kRithmicExchange);
  if (!nq) co_return first;
  const std::string month(rithmic_nq_month_code(*nq));
  if (month.empty()) co_return first;
  log::info("rithmic", "front-month directory has no {}; borrowing {} from NQ", product, month);
  co_return product + month;
}

Task<Result<std::string>> rithmic_resolve_front_month(Context& ctx, std::string symbol, RithmicCreds creds) {
  const std::string root(rithmic_symbol_root(symbol));
  if (rithmic_root_is_contract(root)) co_return root;
  if (auto hit = rithmic_directory_find(ctx, root)) co_return std::move(*hit);
  RithmicState& state = rithmic_state(ctx);
  auto guard = co_await state.front_month_lock.lock();
  // The directory is checked again after the lock is taken, so a caller that waited behind another
  // look-up for the same product finds its answer here. A single lock covers all products.
  if (auto hit = rithmic_directory_find(ctx, root)) co_return std::move(*hit);
  const RithmicOptions options = rithmic_options(ctx);
  Result<RithmicLogin> login =
      co_await rithmic_login(options, creds.user, creds.password, creds.system, rithmic::Plant::ticker);
  if (!login) co_return fail(login.error());
  Result<std::string> contract = co_await rithmic_front_month_on(options, login->socket, root);
  // The socket logs out whatever the outcome. Only a success is stored, so a failed product is
  // asked for again next time.
  co_await rithmic_encode_logout(options, login->socket);
  if (contract) rithmic_directory_insert(ctx, root, *contract);
  co_return contract;
}

}  // namespace dk
