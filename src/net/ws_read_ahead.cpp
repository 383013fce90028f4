#include "net/ws_read_ahead.hpp"

#include <optional>
#include <utility>

namespace dk {

// Shared with the reader task, so that neither the connection nor the channel goes before the reader has ended.
struct WsReadAhead::Shared {
  Shared(WsClient client, std::size_t depth) : ws(std::move(client)), inbox(depth) {}
  WsClient ws;
  Channel<Result<WsMessage>> inbox;
};

Task<void> WsReadAhead::read_ahead(std::shared_ptr<Shared> shared) {
  for (;;) {
    Result<std::optional<WsMessage>> received = co_await shared->ws.receive();
    if (received && !*received) break;  // the clean end
    const bool lost = !received;
    Result<WsMessage> item = lost ? Result<WsMessage>(fail(received.error())) : Result<WsMessage>(std::move(**received));
    if (!co_await shared->inbox.send(std::move(item)) || lost) break;
  }
  shared->inbox.close();
}

WsReadAhead::WsReadAhead(WsClient client, std::size_t depth)
    : shared_(std::make_shared<Shared>(std::move(client), depth)), reader_(spawn(read_ahead(shared_))) {}

WsReadAhead::~WsReadAhead() {
  reader_.abort();
  shared_->ws.close();
}

WsClient& WsReadAhead::ws() noexcept { return shared_->ws; }

Channel<Result<WsMessage>>::Recv WsReadAhead::next() noexcept { return shared_->inbox.recv(); }

}  // namespace dk
