// The WebSocket client against the loopback fake, each test over plain TCP and over TLS: messages both ways,
// control frames left to the caller, the close handshake, the ends a peer can put to a connection.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ws_support.hpp"
#include "runtime/timer.hpp"

namespace dk::test {
namespace {

using fakes::FrameKind;
using fakes::WsScript;
using fakes::WsServer;
using fakes::WsStep;

// Instantiated at the bottom of the file with testing::Bool(), so every test here runs twice, once
// for each value of the parameter, and transport_name names the two runs.
class WsClientTest : public PlainAndTls {};

// With the echo default the fake sends each message back. Each send is followed at once by a
// receive, so every echo is compared with the message that caused it. The payload lengths 0 and 5
// fit the short WebSocket length field, 300 needs the 16-bit extended length and 70,000 the 64-bit
// one.
TEST_P(WsClientTest, TextAndBinaryRoundTrip) {
  WsServer server(server_options());
  server.set_default({.echo = true});
  WsClient client = must_connect(server.url("/echo"));
  std::string binary(70'000, '\0');
  // Because 7 and 256 share no factor, every run of 256 bytes holds every byte value, NUL
  // included. For example, i = 37 gives 259, which is 3 as a char. A binary path that stopped at a
  // zero byte or changed any byte would fail the comparison.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const std::vector<WsMessage> sent = {{WsKind::text, "hello"},
                                       {WsKind::binary, binary},
                                       {WsKind::text, ""},
                                       {WsKind::text, std::string(300, 'x')},
                                       {WsKind::text, "caf\xc3\xa9"}};
  for (const WsMessage& message : sent) {
    const Result<void> done = block_on(message.kind == WsKind::text ? client.send_text(message.payload)
                                                                     : client.send_binary(message.payload));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(message_of(block_on(client.receive())), message);
  }
  // WebSocket requires every frame sent from client to server to be masked, so this checks each
  // frame the fake reports.
  for (const auto& frame : server.frames()) EXPECT_TRUE(frame.masked) << "client frames must be masked";
}

// The trailing true on the first step makes the fake put a control frame among the four fragments.
// The first expectation shows it as a ping carrying "between". It is delivered before the text,
// because a fragmented message is handed over only once its last fragment has arrived.
TEST_P(WsClientTest, FragmentedMessagesAreAssembledAroundControlFrames) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::fragmented(FrameKind::text, "one message in four frames", 4, true),
                         WsStep::fragmented(FrameKind::binary, std::string(50'000, 'b'), 3)}});
  WsClient client = must_connect(server.url());
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::ping, "between"}));
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::text, "one message in four frames"}));
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::binary, std::string(50'000, 'b')}));
}

// The fake waits for a pong before it sends the second ping. It then sleeps for 150 ms, which
// gives the client time to answer "again" if it ever replied on its own. Finding exactly one pong
// among the frames proves it does not.
TEST_P(WsClientTest, PingIsDeliveredAndAnsweredOnlyByTheCaller) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::ping("are you there"), WsStep::wait_for(FrameKind::pong), WsStep::ping("again"),
                         WsStep::sleep(150ms), WsStep::text("done")}});
  WsClient client = must_connect(server.url());
  const WsMessage ping = message_of(block_on(client.receive()));
  EXPECT_EQ(ping, (WsMessage{WsKind::ping, "are you there"}));
  // The pong echoes the ping's payload. Without it, the wait_for step would keep the fake from
  // ever sending "again".
  ASSERT_TRUE(block_on(client.send_pong(ping.payload)));
  // The second ping goes unanswered: the client sends nothing on its own.
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::ping, "again"}));
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::text, "done"}));
  const auto frames = server.frames_on(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, FrameKind::pong);
  EXPECT_EQ(frames[0].payload, "are you there");
}

// The reverse direction: the fake answers only once it sees the client's ping, and its pong comes
// back through receive like any other message.
TEST_P(WsClientTest, ClientPingGetsThePeersPong) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::wait_for(FrameKind::ping), WsStep::pong("p-1")}});
  WsClient client = must_connect(server.url());
  ASSERT_TRUE(block_on(client.send_ping("p-1")));
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::pong, "p-1"}));
  EXPECT_EQ(server.frames_on(1).at(0).payload, "p-1");
}

TEST_P(WsClientTest, CloseFromThePeerCarriesCodeAndReason) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::close(4001, "going away now"), WsStep::wait_for(FrameKind::close)}});
  WsClient client = must_connect(server.url());
  // The third field of WsMessage carries the close code, here 4001 from the peer.
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::close, "going away now", 4001}));
  ASSERT_TRUE(block_on(client.send_close(4001, "going away now")));
  // The script's wait_for(close) step finishes only when the client's close frame arrives, so the
  // fake's ending shows that the client's reply got through.
  ASSERT_TRUE(server.wait_for_ended(1));
  const auto frames = server.frames_on(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, FrameKind::close);
  EXPECT_EQ(frames[0].close_code, 4001);
  EXPECT_EQ(frames[0].payload, "going away now");
  // The peer has gone after the close handshake: the stream has ended cleanly.
  EXPECT_EQ(error_of(block_on(client.receive())), "<end>");
}

TEST_P(WsClientTest, CloseFromTheClientIsEchoedAndEndsSending) {
  WsServer server(server_options());
  WsClient client = must_connect(server.url());
  // No script is pushed, so the fake's default behaviour answers the close, which comes back with
  // the same code and reason.
  ASSERT_TRUE(block_on(client.send_close(1000, "bye")));
  EXPECT_EQ(message_of(block_on(client.receive())), (WsMessage{WsKind::close, "bye", 1000}));
  // Once the client has sent a close frame, any later send fails locally with this fixed text.
  EXPECT_EQ(error_of(block_on(client.send_text("late"))), "the close frame has already been sent");
  // A close frame without a code reads as "no status".
  WsServer bare(server_options());
  bare.push({.steps = {WsStep::close(0, "")}});
  WsClient other = must_connect(bare.url());
  EXPECT_EQ(message_of(block_on(other.receive())), (WsMessage{WsKind::close, "", kWsNoStatus}));
}

// Two scripts are pushed, and the second connection gets the second one. The first sends 1,001
// bytes against a cap of 1,000, one byte too many. The second spreads 1,500 bytes over three
// fragments, so only their sum goes past the cap.
TEST_P(WsClientTest, MessageOverTheCapEndsTheConnection) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::text("small"), WsStep::binary(std::string(1001, 'x')), WsStep::text("never read")}});
  server.push({.steps = {WsStep::fragmented(FrameKind::text, std::string(1500, 'y'), 3)}});
  WsOptions options = trusting();
  options.max_message_bytes = 1000;
  WsClient client = must_connect(server.url(), options);
  EXPECT_EQ(message_of(block_on(client.receive())).payload, "small");
  EXPECT_EQ(error_of(block_on(client.receive())), "message larger than the limit of 1000 bytes");
  // The failure sticks: a second receive repeats the same text, and "never read" is never
  // delivered.
  EXPECT_EQ(error_of(block_on(client.receive())), "message larger than the limit of 1000 bytes");
  // Going over the cap also ends the connection on the fake's side.
  ASSERT_TRUE(server.wait_for_ended(1));
  // The cap counts every fragment of a message.
  WsClient second = must_connect(server.url(), options);
  EXPECT_EQ(error_of(block_on(second.receive())), "message larger than the limit of 1000 bytes");
}

TEST_P(WsClientTest, OnlyACloseFrameEndsTheStreamCleanly) {
  // After a message, each way a peer can end the connection, and what every receive from then on gives. "{}" is what
  // the transport calls an end of the stream: plain TCP ends, a TLS stream without its close_notify is cut short.
  struct Case {
    const char* name;
    std::vector<WsStep> end;
    std::vector<std::string> then;
  };
  const std::vector<Case> cases = {
      {"close frame", {WsStep::close(1000, "bye"), WsStep::drop()}, {"<close bye>", "<end>", "<end>"}},
      {"close frame then reset", {WsStep::close(1000, "bye"), WsStep::sleep(50ms), WsStep::reset()},
       {"<close bye>", "<end>"}},
      {"no close frame", {WsStep::drop()}, {"{} without a close frame", "{} without a close frame"}},
      {"frame cut short", {WsStep::raw(std::string("\x82\x7e\x10\x00partial", 11)), WsStep::drop()},
       {"{} in the middle of a frame"}},
      {"fragmented message cut short", {WsStep::raw(std::string("\x01\x03") + "abc"), WsStep::drop()},
       {"{} in the middle of a fragmented message"}},
      {"reset", {WsStep::sleep(50ms), WsStep::reset()}, {"connection reset by the peer", "connection reset by the peer"}},
  };
  const std::string ended = tls() ? "TLS stream cut short by the peer" : "connection ended by the peer";
  for (const Case& c : cases) {
    WsServer server(server_options());
    // Each case first sends "last words", so every ending is checked after a message that was
    // delivered intact.
    std::vector<WsStep> steps = {WsStep::text("last words")};
    steps.insert(steps.end(), c.end.begin(), c.end.end());
    server.push({.steps = steps});
    WsClient client = must_connect(server.url());
    // On a successful receive, error_of renders the message itself, for example "<text last
    // words>".
    EXPECT_EQ(error_of(block_on(client.receive())), "<text last words>") << c.name;
    for (const std::string& then : c.then) {
      // fmt::runtime is needed because the format string is only known at run time. For example,
      // over TLS "{} without a close frame" becomes "TLS stream cut short by the peer without a
      // close frame".
      EXPECT_EQ(error_of(block_on(client.receive())), fmt::format(fmt::runtime(then), ended)) << c.name;
    }
  }
}

// accept_path limits the fake to "/ws", so "/elsewhere" gets 404. Every error text names only the
// host and port, never the path.
TEST_P(WsClientTest, RefusedUpgradeNamesTheStatus) {
  WsServer server(server_options());
  server.accept_path("/ws");
  server.push({.refuse_status = 403, .refuse_body = "go away"});
  const std::string where = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(error_of(connect(server.url("/ws"))), "WebSocket upgrade refused by " + where + ": HTTP 403");
  EXPECT_EQ(error_of(connect(server.url("/elsewhere"))), "WebSocket upgrade refused by " + where + ": HTTP 404");
  // A wrong accept value fails the handshake after a 101 reply, which is reported differently from
  // a refused upgrade.
  server.push({.wrong_accept = true});
  EXPECT_EQ(error_of(connect(server.url("/ws"))),
            "WebSocket handshake with " + where + " failed: wrong Sec-WebSocket-Accept");
}

TEST_P(WsClientTest, HandshakeCarriesPathQueryAndHeaders) {
  WsServer server(server_options());
  WsOptions options = trusting();
  options.headers = {{"Authorization", "Bearer abc"}, {"X-Feed", "books"}};
  WsClient client = must_connect(server.url("/v2/feed?token=t1&depth=10"), options);
  const auto seen = server.handshakes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v2/feed");
  EXPECT_EQ(seen[0].query, "token=t1&depth=10");
  // The lowercase lookup is expected to find the header sent as "Authorization".
  EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(seen[0].header("X-Feed"), "books");
  // Host carries the port as well, and version 13 is the WebSocket protocol version the client
  // announces.
  EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].header("Sec-WebSocket-Version"), "13");
}

TEST_P(WsClientTest, ReadTimeOutLeavesTheConnectionUsable) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::wait_for(FrameKind::text), WsStep::text("late answer")}});
  WsClient client = must_connect(server.url());
  // The outer optional is empty when the 50 ms run out, the Result carries an error, and the inner
  // optional is empty at the end of the stream. The script answers only after the client's text,
  // so this receive cannot finish in time.
  const std::optional<Result<std::optional<WsMessage>>> nothing = block_on(with_timeout(50ms, client.receive()));
  EXPECT_FALSE(nothing.has_value());
  ASSERT_TRUE(block_on(client.send_text("now")));
  // Cutting the receive off left no partial state behind, so the next receive still gets the
  // answer.
  EXPECT_EQ(message_of(block_on(client.receive())).payload, "late answer");
}

TEST_P(WsClientTest, AbortWhileReadingLosesNothing) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::wait_for(FrameKind::text), WsStep::text("kept")}});
  WsClient client = must_connect(server.url());
  std::atomic<bool> returned{false};
  // client and returned are captured by reference. This holds only because the task is waited for
  // before either goes out of scope.
  TaskHandle reader = spawn([](WsClient& c, std::atomic<bool>& flag) -> Task<void> {
    (void)co_await c.receive();
    flag = true;
  }(client, returned));
  // The pause gives the reader time to start waiting on the connection before the abort.
  std::this_thread::sleep_for(30ms);
  reader.abort();
  reader.wait();
  EXPECT_TRUE(reader.aborted());
  // The receive never resumed, so nothing could have been consumed into a result that was thrown
  // away.
  EXPECT_FALSE(returned);
  ASSERT_TRUE(block_on(client.send_text("go")));
  // "kept" is sent only after "go", so its arrival here shows the aborted read took nothing from
  // the stream.
  EXPECT_EQ(message_of(block_on(client.receive())).payload, "kept");
}

TEST_P(WsClientTest, AbortWhileWritingLetsTheFrameFinish) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::sleep(3000ms), WsStep::wait_for(FrameKind::text)}});
  WsClient client = must_connect(server.url());
  // 16u << 20 is 16,777,216 bytes. big outlives the writer task, which holds it by reference.
  const std::string big(16u << 20, 'w');
  TaskHandle writer = spawn([](WsClient& c, const std::string& data) -> Task<void> {
    (void)co_await c.send_binary(data);
  }(client, big));
  // The peer reads nothing for a while, and 16 MiB is more than the loopback buffers hold: the send stays midway.
  // Copying and masking 16 MiB can take longer than any fixed pause on a loaded machine, and a send aborted before
  // its frame is queued rightly sends nothing: abort only once the frame's first bytes have reached the peer.
  const auto deadline = std::chrono::steady_clock::now() + kLiveness;
  while (server.unread_bytes(1) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Reached only when the wait loop above ran into kLiveness.
  ASSERT_GT(server.unread_bytes(1), 0u) << "the send never started writing";
  // A writer that had already finished would leave nothing to abort, and the test would prove
  // nothing.
  ASSERT_FALSE(writer.finished());
  writer.abort();
  writer.wait();
  ASSERT_TRUE(block_on(client.send_text("after")));
  // This waits through the fake's 3-second sleep. Two whole frames, the full binary one followed
  // by "after", show the aborted frame was completed rather than cut off, which would have broken
  // the framing of every later frame.
  ASSERT_TRUE(server.wait_for_frames(2));
  const auto frames = server.frames_on(1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, FrameKind::binary);
  EXPECT_EQ(frames[0].payload.size(), big.size());
  EXPECT_EQ(frames[1].payload, "after");
}

TEST_P(WsClientTest, ClosingTheClientFailsWaitingOperations) {
  WsServer server(server_options());
  server.push({.steps = {WsStep::hang()}});
  WsClient client = must_connect(server.url());
  // Both results start as a "not run" failure, so a task that never assigns them shows up in the
  // comparisons below.
  Result<std::optional<WsMessage>> received = fail("not run");
  Result<void> sent = fail("not run");
  TaskHandle reader = spawn([](WsClient& c, Result<std::optional<WsMessage>>& out) -> Task<void> {
    out = co_await c.receive();
  }(client, received));
  // The peer reads nothing, so a large enough message waits in the write.
  TaskHandle writer = spawn([](WsClient& c, Result<void>& out) -> Task<void> {
    // 64u << 20 is 67,108,864 bytes. The hung fake reads none of them, so the send blocks.
    out = co_await c.send_binary(std::string(64u << 20, 'z'));
  }(client, sent));
  // After this pause, checking that both tasks are unfinished shows they really are blocked before
  // close() is called.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(reader.finished());
  EXPECT_FALSE(writer.finished());
  // Called from the test thread, close() must wake both the blocked read and the blocked write
  // with kWsClosedText. Later calls fail with the same text.
  client.close();
  reader.wait();
  writer.wait();
  EXPECT_EQ(error_of(received), kWsClosedText);
  EXPECT_EQ(error_of(sent), kWsClosedText);
  EXPECT_EQ(error_of(block_on(client.receive())), kWsClosedText);
}

// Six tasks each send 40 binary messages. A message is 5,000 + 1,000 × sender + index bytes long,
// all filled with 'a' + sender. For example, sender 2's third message is 7,002 bytes of 'c'. The
// size ranges of different senders never overlap.
TEST_P(WsClientTest, ConcurrentSendsGoOutWhole) {
  WsServer server(server_options());
  WsClient client = must_connect(server.url());
  constexpr int kSenders = 6;
  constexpr int kEach = 40;
  std::vector<TaskHandle> senders;
  std::atomic<int> failures{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(spawn([](WsClient& c, int id, std::atomic<int>& failed) -> Task<void> {
      for (int i = 0; i < kEach; ++i) {
        const std::string payload(5'000 + 1'000 * id + i, static_cast<char>('a' + id));
        if (!co_await c.send_binary(payload)) ++failed;
      }
    }(client, s, failures)));
  }
  for (const TaskHandle& sender : senders) sender.wait();
  EXPECT_EQ(failures, 0);
  // The fake must receive 6 × 40 = 240 frames.
  ASSERT_TRUE(server.wait_for_frames(kSenders * kEach));
  std::vector<int> next(kSenders, 0);
  for (const auto& frame : server.frames()) {
    ASSERT_EQ(frame.kind, FrameKind::binary);
    // The first byte identifies the sender. The size check then confirms that sender's own
    // messages arrived in order, and the count check confirms no frame mixes bytes from two sends.
    const int id = frame.payload.front() - 'a';
    ASSERT_GE(id, 0);
    ASSERT_LT(id, kSenders);
    EXPECT_EQ(frame.payload.size(), static_cast<std::size_t>(5'000 + 1'000 * id + next[id]));
    EXPECT_EQ(std::count(frame.payload.begin(), frame.payload.end(), frame.payload.front()),
              static_cast<std::ptrdiff_t>(frame.payload.size()));
    ++next[id];
  }
}

TEST_P(WsClientTest, ManyConcurrentConnections) {
  WsServer server(server_options());
  server.set_default({.echo = true});
  constexpr int kClients = 40;
  std::atomic<int> echoed{0};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < kClients; ++i) {
    // The URL and options are taken by value, so each task owns its copies. echoed is shared by
    // reference and is read only after every task has been waited for.
    tasks.push_back(spawn([](std::string url, WsOptions options, int id, std::atomic<int>& ok) -> Task<void> {
      Result<WsClient> client = co_await WsClient::connect(url, std::move(options));
      if (!client) co_return;
      const std::string text = "client " + std::to_string(id);
      for (int round = 0; round < 5; ++round) {
        if (!co_await client->send_text(text)) co_return;
        Result<std::optional<WsMessage>> back = co_await client->receive();
        // Any failure returns early without counting, so echoed reaches 40 only if every client
        // completed all five rounds.
        if (!back || !*back || (*back)->payload != text) co_return;
      }
      ++ok;
    }(server.url(), trusting(), i, echoed)));
  }
  for (const TaskHandle& task : tasks) task.wait();
  EXPECT_EQ(echoed, kClients);
  // Exactly 40 accepted connections means no client connected twice or retried.
  EXPECT_EQ(server.connections_accepted(), static_cast<std::size_t>(kClients));
}

INSTANTIATE_TEST_SUITE_P(Transports, WsClientTest, testing::Bool(), transport_name);

// The calls with their default arguments (no options, an empty ping, a plain close): GCC 12 destroys a coroutine's
// defaulted class-type argument wrongly, so those defaults come from plain overloads.
TEST(WsClientDefaults, ConnectPingAndCloseWithoutArguments) {
  WsServer server(WsServer::Options{});
  server.set_default({.echo = true});
  // Inside a coroutine, where the defaulted argument is a temporary of the co_await expression.
  const Result<std::string> echoed = block_on([](std::string url) -> Task<Result<std::string>> {
    Result<WsClient> client = co_await WsClient::connect(std::move(url));
    if (!client) co_return fail(client.error());
    if (Result<void> sent = co_await client->send_ping(); !sent) co_return fail(sent.error());
    if (Result<void> sent = co_await client->send_text("after the ping"); !sent) co_return fail(sent.error());
    Result<std::optional<WsMessage>> echo = co_await client->receive();
    if (!echo) co_return fail(echo.error());
    if (!*echo) co_return fail("the stream ended");
    if (Result<void> sent = co_await client->send_close(); !sent) co_return fail(sent.error());
    // The payload is moved out while the client is still alive, because the client is destroyed
    // when the coroutine returns.
    co_return std::move((*echo)->payload);
  }(server.url("/echo")));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, "after the ping");
}

}  // namespace
}  // namespace dk::test
