// The runtime's TCP client against the scripted loopback gateway: a text hand-shake answered line by line, binary
// records in small pieces, a reset, a silent peer raced against a deadline, and a connection without a script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/tcp_gateway.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/tcp.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

// Reads '\n'-terminated lines off a stream, keeping what follows the line for the next call.
class LineReader {
 public:
  // Only the pointer is kept, so the stream must outlive the reader.
  explicit LineReader(TcpStream& stream) : stream_(&stream) {}

  // Reads until a '\n' is buffered, then splits there: with pending "abc\ndef" it returns "abc"
  // and keeps "def"; a zero-byte read means end of stream and is returned as an error.
  Task<Result<std::string>> line() {
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      char buffer[256];
      auto got = co_await stream_->read_some(buffer);
      if (!got) co_return fail(got.error());
      if (*got == 0) co_return fail("the gateway closed the connection");
      pending_.append(buffer, *got);
    }
    std::string text = pending_.substr(0, end);
    // end + 1 also drops the newline itself.
    pending_.erase(0, end + 1);
    co_return Result<std::string>(boost::system::in_place_value, std::move(text));
  }

  // The bytes read past the last line.
  std::string take_rest() { return std::exchange(pending_, {}); }

 private:
  TcpStream* stream_;
  std::string pending_;
};

// Deterministic, so the test can rebuild the expected bytes and compare them to what arrived.
std::string binary_records() {
  std::string records;
  for (int i = 0; i < 3000; ++i) records.push_back(static_cast<char>(i * 7 % 256));  // NULs and '\n' included
  return records;
}

// Each stage keeps either its result or its error text, so one comparison shows where a session
// went off course.
struct Session {
  std::vector<std::string> greeting;
  std::string reply;
  std::string records;
  std::string ending;
};

Task<Session> run_session(std::uint16_t port) {
  Session session;
  auto stream = co_await TcpStream::connect("localhost", port, 5s);
  EXPECT_TRUE(stream.has_value()) << stream.error();
  if (!stream) co_return session;
  LineReader reader(*stream);
  for (int i = 0; i < 2; ++i) {
    auto line = co_await reader.line();
    session.greeting.push_back(line ? *line : line.error());
  }
  EXPECT_TRUE((co_await stream->write_all("auth=0123-abcde|dataset=TEST.SET|encoding=dbn\n")).has_value());
  auto reply = co_await reader.line();
  session.reply = reply ? *reply : reply.error();
  EXPECT_TRUE((co_await stream->write_all("schema=trades|symbols=ES.v.0\nstart_session\n")).has_value());
  // The reader may already hold bytes past the reply line; they are the start of the records and
  // must come before any further read.
  session.records = reader.take_rest();
  for (;;) {
    char buffer[512];
    auto got = co_await stream->read_some(buffer);
    // The loop ends on a read error or on a zero-byte read, and the outcome is recorded as text.
    if (!got) {
      session.ending = got.error();
      break;
    }
    if (*got == 0) {
      session.ending = "end of stream";
      break;
    }
    session.records.append(buffer, *got);
  }
  co_return session;
}

TEST(TcpGatewayFake, PlaysLinesThenBinaryRecordsToTheRuntimeClient) {
  fakes::GatewayScript script;
  script.line("lsg_version=0.2.0")
      .bytes("cram=abc123\n", 3, 2ms)  // the challenge arrives in pieces
      .read_line([](const std::string& auth) {
        return auth.starts_with("auth=") ? "success=1|session_id=5|\n" : "success=0|error=no auth\n";
      })
      .read_line()
      .read_line()
      .bytes(binary_records(), 100, 1ms)
      .pause(50ms)
      .drop();
  fakes::TcpGateway gateway({script});
  const Session session = block_on(run_session(gateway.port()));
  EXPECT_EQ(session.greeting, (std::vector<std::string>{"lsg_version=0.2.0", "cram=abc123"}));
  EXPECT_EQ(session.reply, "success=1|session_id=5|");
  EXPECT_EQ(session.records, binary_records());
  // The script's drop ends the connection with a reset, which reaches the client as a read error.
  EXPECT_EQ(session.ending, "read failed: Connection reset by peer");
  ASSERT_TRUE(gateway.wait_for_finished(1));
  const auto seen = gateway.connections();
  ASSERT_EQ(seen.size(), 1u);
  // The gateway records the client's lines without their '\n'.
  EXPECT_EQ(seen[0].lines, (std::vector<std::string>{"auth=0123-abcde|dataset=TEST.SET|encoding=dbn",
                                                     "schema=trades|symbols=ES.v.0", "start_session"}));
  EXPECT_FALSE(seen[0].client_left);
}

TEST(TcpGatewayFake, SuccessiveConnectionsPlaySuccessiveScripts) {
  fakes::GatewayScript silent;
  silent.line("lsg_version=0.2.0").silence();
  fakes::GatewayScript closing;
  closing.line("bye").close();
  // Scripts are played to connections in accept order; a third connection has no script.
  fakes::TcpGateway gateway({silent, closing});
  const auto outcomes = block_on([](std::uint16_t port) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    {
      // A silent gateway: a read raced against a deadline loses, and what the client sends is recorded.
      auto stream = co_await TcpStream::connect("127.0.0.1", port, 5s);
      if (!stream) co_return std::vector<std::string>{stream.error()};
      LineReader reader(*stream);
      auto greeting = co_await reader.line();
      out.push_back(greeting ? *greeting : greeting.error());
      std::array<char, 64> buffer{};
      // Index 1 means the 150 ms deadline won over a read the silent gateway never answers.
      auto raced = co_await select(stream->read(buffer), deadline_in(150ms));
      out.push_back(raced.index() == 1 ? "silent" : "spoke");
      EXPECT_TRUE((co_await stream->write_all("ping\n")).has_value());
    }
    // The first stream's scope has ended, so it is closed, which the gateway records as
    // client_left on connection 0.
    for (int i = 0; i < 2; ++i) {
      // Then an orderly close after a line, then a connection beyond the scripts: closed at once.
      auto stream = co_await TcpStream::connect("127.0.0.1", port, 5s);
      if (!stream) co_return std::vector<std::string>{stream.error()};
      std::string text;
      for (;;) {
        char buffer[64];
        auto got = co_await stream->read_some(buffer);
        if (!got || *got == 0) break;
        text.append(buffer, *got);
      }
      // An empty text means the connection was closed without any data.
      out.push_back(text.empty() ? "closed" : text);
    }
    co_return out;
  }(gateway.port()));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"lsg_version=0.2.0", "silent", "bye\n", "closed"}));
  ASSERT_TRUE(gateway.wait_for_finished(3));
  const auto seen = gateway.connections();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].received, "ping\n");
  EXPECT_TRUE(seen[0].client_left);
  EXPECT_FALSE(seen[1].client_left);
  EXPECT_EQ(gateway.connections_accepted(), 3u);
}

TEST(TcpGatewayFake, StopEndsASilentConnection) {
  fakes::GatewayScript silent;
  silent.silence();
  fakes::TcpGateway gateway({silent});
  auto stream = block_on(TcpStream::connect("127.0.0.1", gateway.port(), 5s));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(test::eventually([&] { return gateway.connections_accepted() == 1; }));
  // After stop, the client's read gets zero bytes: an orderly end of stream, not an error.
  gateway.stop();  // returns only once the connection thread is gone
  const auto seen = gateway.connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].finished);
  EXPECT_FALSE(seen[0].client_left);
  auto after = block_on([](TcpStream& s) -> Task<Result<std::size_t>> {
    char buffer[16];
    co_return co_await s.read_some(buffer);
  }(*stream));
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, 0u);
}

}  // namespace
}  // namespace dk
