// Loopback TCP: echo round trips, connect errors, reads after a cancelled read, closing under a pending operation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>

#include "runtime/runtime.hpp"
#include "runtime/tcp.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

// Echoes each chunk read, up to 4096 bytes, back in full; a read error, a zero-byte read (the peer
// closed) or a failed write ends the loop.
Task<void> echo_until_eof(TcpStream stream) {
  char buffer[4096];
  for (;;) {
    auto got = co_await stream.read_some(buffer);
    if (!got || *got == 0) co_return;
    auto written = co_await stream.write_all(std::string_view(buffer, *got));
    if (!written) co_return;
  }
}

// Accepts a single connection and echoes on it until end of stream; the listener is taken by
// value, so it lives in this frame.
Task<void> serve_one(TcpListener listener) {
  auto stream = co_await listener.accept();
  EXPECT_TRUE(stream.has_value()) << stream.error();
  if (stream) co_await echo_until_eof(std::move(*stream));
}

// read_some can return fewer bytes than asked, so this loops until size bytes have arrived; a zero
// read before that fails with peer closed early.
Task<Result<std::string>> read_exactly(TcpStream& stream, std::size_t size) {
  std::string out;
  char buffer[8192];
  while (out.size() < size) {
    auto got = co_await stream.read_some(buffer);
    if (!got) co_return fail(got.error());
    if (*got == 0) co_return fail("peer closed early");
    out.append(buffer, *got);
  }
  // in_place_value makes the string the held value rather than an error.
  co_return Result<std::string>(boost::system::in_place_value, std::move(out));
}

Task<std::vector<std::string>> echo_round_trips(std::uint16_t port, std::vector<std::string> messages) {
  auto stream = co_await TcpStream::connect("127.0.0.1", port, 5s);
  EXPECT_TRUE(stream.has_value()) << stream.error();
  std::vector<std::string> replies;
  if (!stream) co_return replies;
  for (const std::string& message : messages) {
    // The reader runs as its own task while this one writes: one reader and one writer at a time.
    Result<std::string> reply = fail("not read");
    // Reading concurrently matters for the 3 MiB message: if all of it were written first, the
    // echo server's writes would fill the buffers toward the client, it would stop reading, and
    // this write would never finish.
    const TaskHandle reader = spawn([](TcpStream& s, std::size_t n, Result<std::string>& out) -> Task<void> {
      out = co_await read_exactly(s, n);
    }(*stream, message.size(), reply));
    auto written = co_await stream->write_all(message);
    EXPECT_TRUE(written.has_value()) << written.error();
    co_await reader.join();
    // A failed read records its error text, so a mismatch shows up in the vector comparison.
    replies.push_back(reply ? *reply : std::string(reply.error()));
  }
  stream->close();
  co_return replies;
}

TEST(Tcp, EchoRoundTrips) {
  // Port 0 lets the system pick a free port, which local_port then reports.
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const std::uint16_t port = listener->local_port();
  ASSERT_NE(port, 0);
  const TaskHandle server = spawn(serve_one(std::move(*listener)));
  // 3 << 20 is 3145728 bytes cycling through a to z, so a lost or misordered chunk changes the
  // echo.
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  const std::vector<std::string> messages{"hello", "x", large};
  EXPECT_EQ(block_on(echo_round_trips(port, messages)), messages);
  server.wait();  // the echo loop saw the end of the stream
}

// A loopback port that is bound but not listening: connecting to it is refused, deterministically.
class RefusingPort {
 public:
  // Binds a loopback socket to port 0 without calling listen, then reads the assigned port with
  // getsockname; nothing accepts on that port, so a connect is refused.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// A refused connect names host:port in its error; a bind given a string that is not an IP address
// fails with its own message.
TEST(Tcp, ConnectErrorsSayWhatHappened) {
  const RefusingPort refusing;
  const std::string where = "127.0.0.1:" + std::to_string(refusing.port());
  auto refused = block_on(TcpStream::connect("127.0.0.1", refusing.port(), 5s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "connection to " + where + " refused");

  auto bad_address = TcpListener::bind("not an address", 0);
  ASSERT_FALSE(bad_address.has_value());
  EXPECT_EQ(bad_address.error(), "cannot listen on not an address: not an IP address");
}

Task<std::pair<TcpStream, TcpStream>> connected_pair() {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value());
  auto accepting = listener->accept();
  auto client = co_await TcpStream::connect("localhost", listener->local_port(), 5s);
  auto server = co_await std::move(accepting);
  EXPECT_TRUE(client.has_value()) << client.error();
  EXPECT_TRUE(server.has_value()) << server.error();
  co_return std::pair{std::move(*client), std::move(*server)};
}

// One read of at most 64 bytes; an error comes back as text prefixed by error:, and end of stream
// as an empty string.
Task<std::string> read_some_text(TcpStream& stream) {
  char buffer[64];
  auto got = co_await stream.read_some(buffer);
  co_return got ? std::string(buffer, *got) : "error: " + std::string(got.error());
}

// with_timeout gives an empty result when the limit passes, which becomes the error timed out
// here; otherwise the inner read result is passed on.
Task<Result<std::size_t>> read_with_limit(TcpStream& stream, std::chrono::milliseconds limit) {
  char buffer[64];
  auto got = co_await with_timeout(limit, stream.read_some(buffer));
  if (!got) co_return fail("timed out");
  co_return *got;
}

Task<void> write_text(TcpStream& stream, std::string text) {
  auto written = co_await stream.write_all(text);
  EXPECT_TRUE(written.has_value());
}

// The 20 ms read is withdrawn when it times out; data written after that must still reach the next
// read, and the stream must still work in both directions.
TEST(Tcp, StreamStaysUsableAfterATimedOutRead) {
  auto [client, server] = block_on(connected_pair());
  auto first = block_on(read_with_limit(client, 20ms));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "timed out");
  block_on(write_text(server, "after"));
  EXPECT_EQ(block_on(read_some_text(client)), "after");
  block_on(write_text(client, "back"));
  EXPECT_EQ(block_on(read_some_text(server)), "back");
}

// Data sent before the close is still read first; the next read returns zero bytes, shown as an
// empty string.
TEST(Tcp, PeerCloseReadsAsZero) {
  auto [client, server] = block_on(connected_pair());
  block_on(write_text(server, "last"));
  server.close();
  EXPECT_EQ(block_on(read_some_text(client)), "last");
  EXPECT_EQ(block_on(read_some_text(client)), "");
}

TEST(Tcp, ClosingUnderAPendingReadFailsTheRead) {
  auto [client, server] = block_on(connected_pair());
  std::string outcome;
  char buffer[16];
  // read_some returns a task that refers to buffer and client; it is moved into the reader, and
  // buffer outlives it because reader.wait() returns before this scope ends.
  auto reading = client.read_some(buffer);
  const TaskHandle reader = spawn([](Task<Result<std::size_t>> read, std::string& out) -> Task<void> {
    auto got = co_await std::move(read);
    out = got ? "read " + std::to_string(*got) : std::string(got.error());
  }(std::move(reading), outcome));
  test::let_it_suspend();
  client = TcpStream();  // destroys the stream under the pending read
  reader.wait();
  EXPECT_EQ(outcome, "the stream is closed");
}

TEST(Tcp, ClosingUnderAPendingAcceptFailsTheAccept) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  std::string outcome;
  // The accept task is handed to its own task; closing the listener while it waits ends it with
  // the listener is closed.
  const TaskHandle acceptor = spawn([](Task<Result<TcpStream>> accept, std::string& out) -> Task<void> {
    auto got = co_await std::move(accept);
    out = got ? std::string("accepted") : std::string(got.error());
  }(listener->accept(), outcome));
  test::let_it_suspend();
  listener->close();
  acceptor.wait();
  EXPECT_EQ(outcome, "the listener is closed");
}

TEST(Tcp, AWriteCutShortByAnAbortLeavesTheStreamUnwritableButReadable) {
  auto [client, server] = block_on(connected_pair());
  // A read waits on the same stream all along: stopping the write must not disturb it.
  std::string read_outcome;
  const TaskHandle reader = spawn([](TcpStream& s, std::string& out) -> Task<void> {
    out = co_await read_some_text(s);
  }(client, read_outcome));
  // Far more than the loopback socket buffers hold while the peer reads nothing.
  const std::string huge(64 << 20, 'z');
  // 64 << 20 is 67108864 bytes; nothing reads at the server, so write_all cannot finish and
  // with_timeout stops it after 100 ms.
  const bool finished = block_on([](TcpStream& s, const std::string& data) -> Task<bool> {
    auto done = co_await with_timeout(100ms, s.write_all(data));
    co_return done.has_value();
  }(client, huge));
  ASSERT_FALSE(finished);
  // The next write is refused with a fixed message.
  auto again = block_on([](TcpStream& s) -> Task<Result<void>> { co_return co_await s.write_all("more"); }(client));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "the stream cannot be written after an interrupted write");

  // The reader that waited through all of this still gets the server's bytes.
  block_on(write_text(server, "still reading"));
  reader.wait();
  EXPECT_EQ(read_outcome, "still reading");
}

TEST(Tcp, ListenerAcceptsAgainAfterATimedOutAccept) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  // An accept that timed out after 20 ms must not stop the listener: the next accept, awaited
  // after a connect, still pairs with it.
  const auto none = block_on(with_timeout(20ms, listener->accept()));
  EXPECT_FALSE(none.has_value());
  auto accepting = listener->accept();
  auto client = block_on(TcpStream::connect("127.0.0.1", listener->local_port(), 5s));
  ASSERT_TRUE(client.has_value()) << client.error();
  auto server = block_on(std::move(accepting));
  ASSERT_TRUE(server.has_value()) << server.error();
  block_on(write_text(*client, "hi"));
  EXPECT_EQ(block_on(read_some_text(*server)), "hi");
}

// The parameter is the host string passed to connect: a name to resolve or a literal address.
class ConnectByName : public testing::TestWithParam<const char*> {};

TEST_P(ConnectByName, ReachesALoopbackListenerByNameOrAddress) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const std::uint16_t port = listener->local_port();
  const TaskHandle server = spawn(serve_one(std::move(*listener)));
  const std::vector<std::string> messages{"ping", "line\n"};
  // Writes each small message in full before reading its echo; unlike the 3 MiB case this cannot
  // stall, as a few bytes fit in the socket buffers.
  EXPECT_EQ(block_on([](std::string host, std::uint16_t p, std::vector<std::string> m) -> Task<std::vector<std::string>> {
              auto stream = co_await TcpStream::connect(host, p, 5s);
              EXPECT_TRUE(stream.has_value()) << stream.error();
              std::vector<std::string> replies;
              if (!stream) co_return replies;
              for (const std::string& message : m) {
                EXPECT_TRUE((co_await stream->write_all(message)).has_value());
                auto reply = co_await read_exactly(*stream, message.size());
                replies.push_back(reply ? *reply : reply.error());
              }
              co_return replies;
            }(GetParam(), port, messages)),
            messages);
  server.wait();
}

TEST_P(ConnectByName, ARefusedPortSaysSo) {
  const RefusingPort refusing;
  auto refused = block_on(TcpStream::connect(GetParam(), refusing.port(), 5s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), fmt::format("connection to {}:{} refused", GetParam(), refusing.port()));
}

// Test names come from the parameter: Name for localhost, Address for 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Hosts, ConnectByName, testing::Values("localhost", "127.0.0.1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "localhost" ? std::string("Name") : std::string("Address");
                         });

// An empty host fails with an error that names only the port.
TEST(Tcp, AnEmptyHostIsRefusedBeforeAnyLookUp) {
  auto none = block_on(TcpStream::connect("", 80, 5s));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "cannot connect to port 80: no host given");
}

// A loopback listener whose accept queue is full and never drained: the kernel drops further SYNs, so a new
// connect gets no answer at all, as with a black-holed address.
class BlackHole {
 public:
  // Listens with backlog 0, then opens non-blocking connects one at a time; one that succeeds at
  // once, or whose poll for writability answers within 300 ms, got through, and the first poll
  // that times out marks the queue full, with at most 16 tries.
  BlackHole() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    // Fill the queue until a connect stays unanswered.
    for (int i = 0; i < 16 && !full_; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Every filler stays open until the destructor, so the queued connections keep the queue
      // full for the whole test.
      fillers_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      pollfd waiting{fd, POLLOUT, 0};
      // poll returns 0 only when the socket showed no event for 300 ms, which is taken as the
      // queue being full.
      full_ = ::poll(&waiting, 1, 300) == 0;
    }
  }
  ~BlackHole() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  bool full() const { return full_; }
  std::uint16_t port() const { return port_; }

 private:
  int listener_;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

// With the SYN unanswered, connect must end through its own 300 ms limit: the elapsed time is at
// least that, well under 5 s, and the message names the limit.
TEST(Tcp, AnUnansweredConnectEndsAtItsTimeOut) {
  const BlackHole hole;
  // Without a full queue the connect might succeed, so the test stops here instead of checking
  // times.
  ASSERT_TRUE(hole.full()) << "the loopback accept queue never filled up";
  const auto started = std::chrono::steady_clock::now();
  auto late = block_on(TcpStream::connect("127.0.0.1", hole.port(), 300ms));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), fmt::format("connection to 127.0.0.1:{} timed out after 300 ms", hole.port()));
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
}

// The connect is given an hour's limit; the abort after 100 ms must end it within 5 s, destroy its
// frame (the guard sets the flag) and never let connect return.
TEST(Tcp, AbortingAnUnansweredConnectEndsItAtOnce) {
  const BlackHole hole;
  ASSERT_TRUE(hole.full()) << "the loopback accept queue never filled up";
  std::atomic<bool> destroyed{false};
  std::atomic<bool> returned{false};
  const TaskHandle connecting = spawn([](std::uint16_t port, std::atomic<bool>& flag, std::atomic<bool>& done) -> Task<void> {
    test::SetOnDestroy guard{&flag};
    (void)co_await TcpStream::connect("localhost", port, 1h);
    done = true;
  }(hole.port(), destroyed, returned));
  std::this_thread::sleep_for(100ms);
  const auto asked = std::chrono::steady_clock::now();
  connecting.abort();
  connecting.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_TRUE(connecting.aborted());
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(returned);
}

}  // namespace
}  // namespace dk
