#include "signin/oauth_sign_in.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "core/log.hpp"
#include "records/sign_in.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tcp.hpp"
#include "runtime/timer.hpp"
#include "signin/oauth_callback.hpp"
#include "signin/oauth_pkce.hpp"
#include "signin/oauth_providers.hpp"
#include "signin/oauth_token_store.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

// The most of a browser's request that is read; the request line is all that matters.
constexpr std::size_t kMaxRequestBytes = 4096;

// The context's one pending sign-in.
struct PendingSignIn {
  // Taken for a whole replacement (end the old wait, start the new), so two sign-ins cannot interleave.
  AsyncMutex turn;
  // Guards `wait` for the swap itself.
  std::mutex mutex;
  TaskHandle wait;
};


Task<void> end_and_join(TaskHandle wait) {
  if (!wait) co_return;
  wait.abort();
  try {
    co_await wait.join();
  } catch (...) {  // an aborted wait has nothing to report
  }
}

// The operating system's part of the runtime's bind error.
std::string os_error_text(const std::string& bind_error, std::uint16_t port) {
  const std::string prefix = fmt::format("cannot listen on 127.0.0.1:{}: ", port);
  if (bind_error.starts_with(prefix)) return bind_error.substr(prefix.size());
  return bind_error;
}

// A listener that was just ended closes its socket a moment later on the runtime's threads, so a port that is
// still taken is retried for a short grace before it counts as used by someone else.
Task<Result<TcpListener>> bind_callback_port(std::uint16_t port, std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    Result<TcpListener> listener = TcpListener::bind("127.0.0.1", port);
    if (listener || std::chrono::steady_clock::now() >= until) co_return std::move(listener);
    co_await sleep_for(20ms);
  }
}

// Reads until the end of the request's head (a browser may send it in several pieces), the peer's end of sending,
// a read failure or the size limit, and returns what came.
Task<std::string> read_request_head(TcpStream& stream) {
  std::string request;
  std::array<char, 1024> buffer{};
  while (request.size() < kMaxRequestBytes) {
    const std::size_t room = std::min(buffer.size(), kMaxRequestBytes - request.size());
    auto n = co_await stream.read_some(std::span<char>(buffer.data(), room));
    if (!n || *n == 0) break;
    request.append(buffer.data(), *n);
    if (request.find("\r\n\r\n") != std::string::npos || request.find("\n\n") != std::string::npos) break;
  }
  co_return request;
}

// The listener's work once its port is bound (or failed to bind).
Task<Result<void>> serve_callback(Context& ctx, Result<TcpListener> listener, std::string provider,
                                  std::uint16_t port, std::string state, std::string verifier, OAuthOptions options) {
  if (!listener) {
    co_return fail(fmt::format("couldn't open the local sign-in port {} ({}); close whatever is using it and retry",
                               port, os_error_text(listener.error(), port)));
  }
  for (;;) {
    auto accepted = co_await listener->accept();
    if (!accepted) co_return fail(std::move(accepted).error());
    TcpStream stream = std::move(*accepted);

    std::optional<std::string> head = co_await with_timeout(options.request_head_limit, read_request_head(stream));
    if (!head) {  // an idle connection (a browser's speculative one); the callback comes on another
      stream.close();
      continue;
    }
    const std::optional<std::string> target = oauth_callback_target(*head);
    if (!target) {
      (void)co_await stream.write_all(kOAuthNotFoundAnswer);
      stream.close();
      continue;
    }

    const OAuthCallback callback = oauth_read_callback(*target);
    const bool good = oauth_callback_is_good(callback, state);
    log::info("oauth", "{}", oauth_callback_log_line(callback, state));
    (void)co_await stream.write_all(oauth_page_answer(good));
    stream.close();
    if (!good) co_return fail(oauth_callback_error_text(callback));

    json::Value body = json::Value::object({{"code", *callback.code}, {"code_verifier", verifier}});
    auto reply = co_await options.relay.token_request(
        fmt::format("/{}/exchange?env={}", provider, oauth_env(ctx, provider)), std::move(body));
    if (!reply) co_return fail(std::move(reply).error());
    const StoredTokens tokens = oauth_tokens_from_response(*reply, std::nullopt, options.unix_now());
    auto saved = co_await run_blocking([&] { return oauth_save_tokens(ctx, provider, tokens); });
    if (!saved) co_return fail(std::move(saved).error());
    oauth_note_new_sign_in(ctx, provider);
    co_return Result<void>{};
  }
}

// The background wait of one sign-in: the listener under the deadline, then the log line and the event.
Task<void> wait_sign_in(Context& ctx, AppHandle* app, Result<TcpListener> listener, std::string provider, std::uint16_t port,
                        std::string state, std::string verifier, OAuthOptions options) {
  const auto deadline = options.sign_in_deadline;
  std::optional<Result<void>> outcome =
      co_await with_timeout(deadline, serve_callback(ctx, std::move(listener), provider, port, std::move(state),
                                                     std::move(verifier), std::move(options)));
  if (!outcome) outcome.emplace(fail("timed out waiting for the browser sign-in"));
  OAuthResult payload;
  if (*outcome) {
    log::info("oauth", "{} connected", provider);
    payload = OAuthResult::succeeded(provider);
  } else {
    log::warn("oauth", "{} connect failed: {}", provider, outcome->error());
    payload = OAuthResult::failed(provider, outcome->error());
  }
  app->emit("oauth-result", json::to_json(payload));
}

}  // namespace

Task<Result<void>> oauth_callback_listener(Context& ctx, std::string provider, std::uint16_t port, std::string state,
                                           std::string verifier, OAuthOptions options) {
  auto listener = co_await bind_callback_port(port, options.port_release_grace);
  co_return co_await serve_callback(ctx, std::move(listener), std::move(provider), port, std::move(state),
                                    std::move(verifier), std::move(options));
}

Task<Result<std::string>> oauth_begin(Context& ctx, AppHandle& app, std::string provider) {
  if (oauth_find_provider(provider) == nullptr) co_return fail(oauth_unknown_provider_text(provider));
  OAuthOptions options = oauth_options(ctx);
  const std::uint16_t port = options.port_of(provider);

  auto verifier = oauth_random_b64(48);
  if (!verifier) co_return fail(std::move(verifier).error());
  auto state = oauth_random_b64(24);
  if (!state) co_return fail(std::move(state).error());
  const std::string challenge = oauth_challenge(*verifier);

  auto address = co_await options.relay.authorize(provider, oauth_env(ctx, provider), *state, challenge);
  if (!address) co_return fail(std::move(address).error());

  PendingSignIn& pending = ctx.slot<PendingSignIn>();
  auto turn = co_await pending.turn.lock();
  TaskHandle previous;
  {
    std::lock_guard lock(pending.mutex);
    previous = std::exchange(pending.wait, TaskHandle());
  }
  co_await end_and_join(std::move(previous));
  // Bound here, before the address goes to the page, so the browser can never reach the ended listener's socket
  // in the moment it takes to close; a failure is the wait's outcome, reported by its event.
  auto listener = co_await bind_callback_port(port, options.port_release_grace);
  TaskHandle next = spawn(wait_sign_in(ctx, &app, std::move(listener), provider, port, std::move(*state),
                                       std::move(*verifier), std::move(options)));
  {
    std::lock_guard lock(pending.mutex);
    pending.wait = std::move(next);
  }
  co_return std::move(*address);
}

bool oauth_sign_in_pending(Context& ctx) {
  PendingSignIn& pending = ctx.slot<PendingSignIn>();
  std::lock_guard lock(pending.mutex);
  return static_cast<bool>(pending.wait);
}

Task<void> oauth_end_pending_sign_in(Context& ctx) {
  PendingSignIn& pending = ctx.slot<PendingSignIn>();
  auto turn = co_await pending.turn.lock();
  TaskHandle previous;
  {
    std::lock_guard lock(pending.mutex);
    previous = std::exchange(pending.wait, TaskHandle());
  }
  co_await end_and_join(std::move(previous));
}

}  // namespace dk
