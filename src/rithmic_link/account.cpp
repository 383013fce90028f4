/*
 * Handles the account side of the Rithmic link: reading and saving credentials, listing the
 * systems a server offers, a trial log-in that saves the credentials once it succeeds, and
 * teardown of every session. Credentials are kept in the credential store as one JSON secret under
 * kRithmicCredService and kRithmicCredUser. rithmic_is_configured and rithmic_connected both come
 * down to whether that secret decodes with a non-empty user. Sessions, order state and the history
 * socket live in RithmicState, where each part is guarded by its own mutex during teardown.
 */
#include "rithmic_link/account.hpp"

#include <fmt/format.h>

#include <variant>

#include "core/log.hpp"
#include "platform/credential_store.hpp"
#include "records/codec.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/reply_codes.hpp"
#include "rithmic/session_messages.hpp"
#include "rithmic_link/link.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/blocking.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

// Formats the template ids seen so far as "[a, b, c]" for error messages; an empty list gives
// "[]".
std::string id_list(const std::vector<std::int32_t>& ids) {
  return fmt::format("[{}]", fmt::join(ids, ", "));
}

// Takes options and socket by value so the coroutine frame owns them and needs nothing from the
// context while it runs.
Task<void> log_out_alone(RithmicOptions options, RithmicSocket socket) {
  co_await rithmic_encode_logout(options, socket);
}

// 60 prints as 60, 7.5 as 7.5.
std::string plain_number(double value) { return fmt::format("{}", value); }

}  // namespace

// Each failure (no store, a read error, no secret, JSON that does not parse) gives nothing, so
// callers cannot tell them apart.
std::optional<RithmicCreds> rithmic_load_creds(Context& ctx) {
  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  if (!store) return std::nullopt;
  Result<std::optional<std::string>> secret = store->read(kRithmicCredService, kRithmicCredUser);
  if (!secret || !*secret) return std::nullopt;
  Result<RithmicCreds> creds = json::read_json<RithmicCreds>(**secret);
  if (!creds) return std::nullopt;
  return std::move(*creds);
}

bool rithmic_is_configured(Context& ctx) {
  const std::optional<RithmicCreds> creds = rithmic_load_creds(ctx);
  return creds && !creds->user.empty();
}

// Reports only that credentials are saved, not that any socket is open.
bool rithmic_connected(Context& ctx) { return rithmic_is_configured(ctx); }

Task<Result<std::vector<std::string>>> rithmic_systems(Context& ctx) {
  const RithmicOptions options = rithmic_options(ctx);
  Result<RithmicSocket> socket = co_await RithmicSocket::open(options);
  if (!socket) co_return fail(socket.error());
  rithmic::RequestRithmicSystemInfo request;
  Result<void> sent = co_await socket->send(rithmic_binary(rithmic::encode(request)));
  if (!sent) co_return fail(sent.error());
  // Fixed once, so pings and unrelated frames answered in the loop do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + options.systems_wait;
  std::vector<std::int32_t> seen;
  for (;;) {
    auto got = co_await select(socket->next(), deadline_at(deadline));
    // select resolves with index 1 when the deadline fires before a message arrives.
    if (got.index() == 1) {
      co_return fail(fmt::format("timed out waiting for ResponseRithmicSystemInfo (saw {})", id_list(seen)));
    }
    std::optional<Result<WsMessage>> item = std::move(std::get<0>(got));
    if (!item) co_return fail(fmt::format("socket closed before the system list arrived (saw {})", id_list(seen)));
    if (!item->has_value()) co_return fail(item->error());
    WsMessage& message = **item;
    if (message.kind == WsKind::ping) {
      Result<void> pong = co_await socket->send(rithmic_pong(std::move(message.payload)));
      if (!pong) co_return fail(pong.error());
      continue;
    }
    if (message.kind == WsKind::close) {
      co_return fail(fmt::format("server closed the connection (saw {})", id_list(seen)));
    }
    if (message.kind != WsKind::binary) continue;
    // A frame that does not parse as a template stub is skipped unrecorded; every other id goes
    // into seen, so a timeout or close message lists what did arrive.
    const std::optional<std::int32_t> id = rithmic_peek_template_id(message.payload);
    if (!id) continue;
    seen.push_back(*id);
    if (*id != rithmic::ResponseRithmicSystemInfo::kTemplateId) continue;
    Result<rithmic::ResponseRithmicSystemInfo> reply =
        rithmic::decode<rithmic::ResponseRithmicSystemInfo>(message.payload);
    if (!reply) co_return fail(reply.error());
    if (!rithmic::system_info_accepted(*reply)) {
      co_return fail(fmt::format("rithmic rejected the system-info request: {}",
                                 rithmic::join_codes(reply->rp_code, " ")));
    }
    std::vector<std::string> names;
    for (const auto& name : reply->system_name) names.push_back(name.str());
    (void)co_await socket->send(rithmic_close());
    co_return names;
  }
}

Task<Result<void>> rithmic_connect(Context& ctx, std::string user, std::string password, std::string system) {
  const RithmicOptions options = rithmic_options(ctx);
  // A full log-in to the ticker plant serves as the check of the credentials; that session is
  // closed at once.
  Result<RithmicLogin> login = co_await rithmic_login(options, user, password, system, rithmic::Plant::ticker);
  if (!login) co_return fail(login.error());
  (void)co_await login->socket.send(rithmic_close());
  log::info("rithmic", "connected: system={} heartbeat={}s", system, plain_number(login->heartbeat_interval));
  // Built only after the log-in succeeded, so rejected credentials never replace the stored ones.
  const RithmicCreds creds{std::move(user), std::move(password), std::move(system)};
  // The lambda captures by reference; this holds because the co_await keeps this frame, with creds
  // and ctx, alive until the write returns.
  Result<void> stored = co_await run_blocking([&]() -> Result<void> {
    std::shared_ptr<CredentialStore> store = credential_store(ctx);
    if (!store) return fail("could not open the keychain");
    return store->write(kRithmicCredService, kRithmicCredUser, json::to_json(creds));
  });
  co_return stored;
}

// Stops only the ticker session; the order and pnl sessions, the history socket and the saved
// credentials stay.
void rithmic_stop(Context& ctx) { rithmic_stop_session(ctx, rithmic_state(ctx).ticker_stop); }

Task<void> rithmic_close_history(Context& ctx) {
  RithmicState& state = rithmic_state(ctx);
  const RithmicOptions options = rithmic_options(ctx);
  // Waiting for history_mu lets a replay in progress finish before its socket is taken and logged
  // out.
  auto guard = co_await state.history_mu.lock();
  std::optional<RithmicSocket> socket = std::exchange(state.history_socket, std::nullopt);
  if (socket) co_await rithmic_encode_logout(options, *socket);
}

void rithmic_disconnect_all(Context& ctx) {
  RithmicState& state = rithmic_state(ctx);
  rithmic_stop_session(ctx, state.ticker_stop);
  rithmic_stop_session(ctx, state.order_stop);
  rithmic_stop_session(ctx, state.pnl_stop);
  {
    // Each piece is cleared under its own mutex, one at a time, so no two of these locks are held
    // together.
    std::lock_guard lock(state.order_request_mu);
    state.order_request.reset();
  }
  {
    std::lock_guard lock(state.order_handle_mu);
    state.order_handle.reset();
  }
  {
    std::lock_guard lock(state.order_kinds_mu);
    state.order_kinds.clear();
  }
  // The history socket is taken here when it is free, so that its log-out runs on a task that needs nothing of the
  // context (a test's context may be gone by then); only a replay in progress leaves the closing to a task that
  // waits for it.
  if (std::optional<AsyncMutex::Guard> guard = state.history_mu.try_lock()) {
    std::optional<RithmicSocket> socket = std::exchange(state.history_socket, std::nullopt);
    guard.reset();
    if (socket) spawn(log_out_alone(rithmic_options(ctx), std::move(*socket)));
  } else {
    spawn(rithmic_close_history(ctx));
  }
  // Removing the secret makes rithmic_is_configured false from here on; a failed remove is
  // ignored.
  if (std::shared_ptr<CredentialStore> store = credential_store(ctx)) {
    (void)store->remove(kRithmicCredService, kRithmicCredUser);
  }
  log::info("rithmic", "disconnected");
}

}  // namespace dk
