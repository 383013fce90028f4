#pragma once
// A WebSocket connection with a reader task that receives ahead into a small channel, so that a session can wait for
// the next message beside its timers and signals (`select(link.next(), ...)`). The channel ends (next() gives
// nothing) once the stream has ended cleanly after the peer's close frame; a connection lost in any other way comes
// as its error, the last item before the end. Destroying the object aborts the reader and closes the connection.
#include <cstddef>
#include <memory>

#include "core/result.hpp"
#include "net/ws_client.hpp"
#include "net/ws_message.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace dk {

class WsReadAhead {
 public:
  explicit WsReadAhead(WsClient client, std::size_t depth = 8);
  ~WsReadAhead();
  WsReadAhead(const WsReadAhead&) = delete;
  WsReadAhead& operator=(const WsReadAhead&) = delete;

  // For sending; receiving is the reader's.
  WsClient& ws() noexcept;
  // The next message received, the error that lost the connection, or nothing after the end: co_await, or a branch
  // of select().
  Channel<Result<WsMessage>>::Recv next() noexcept;

 private:
  struct Shared;
  static Task<void> read_ahead(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  TaskHandle reader_;
};

}  // namespace dk
