// Every step of a WebSocket connection made to fail in turn by the fake: each failure ends in its own fixed text,
// which never shows the path, the query or user information, and leaves no connection behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/loopback.hpp"
#include "ws_support.hpp"
#include "runtime/timer.hpp"

namespace dk::test {
namespace {

using fakes::WsScript;
using fakes::WsServer;
using fakes::WsStep;

// The address every failing connection uses: keys in the path and the query must stay out of the texts.
constexpr const char* kSecretTarget = "/feed/SECRETPATH?api_key=SECRETKEY";

// Only connect and write change what the test does. Every other step is reached through the
// connect error or the first receive.
enum class Step { connect, tls_handshake, upgrade_write, upgrade_reply, refused, read, read_mid_frame, write };

struct FailureCase {
  const char* name;
  bool tls;
  Step step;
  // The script the fake plays on the case's connection. It stays empty for the connect cases.
  WsScript script;
  const char* text;  // {} is the fake's "127.0.0.1:port"
};

class WsFailureSweep : public testing::TestWithParam<FailureCase> {
 protected:
  // Runs after the test body, once the client's scope has closed. The live count goes into the
  // message when connections remain.
  void TearDown() override { EXPECT_TRUE(all_connections_freed()) << ws_live_connections() << " connections left"; }
};

TEST_P(WsFailureSweep, EndsInItsTextWithNothingLeft) {
  const FailureCase& c = GetParam();
  WsServer server({.tls = c.tls});
  server.push(c.script);
  std::string url = server.url(kSecretTarget);
  std::string where = fmt::format("127.0.0.1:{}", server.port());
  // For connect failures the fake is not used. The URL is rebuilt on the port from
  // test::closed_port(), and where follows that port so the expected text names it.
  if (c.step == Step::connect) {
    const std::uint16_t port = test::closed_port();
    url = fmt::format("{}://127.0.0.1:{}{}", c.tls ? "wss" : "ws", port, kSecretTarget);
    where = fmt::format("127.0.0.1:{}", port);
  }
  const std::string expected = fmt::format(fmt::runtime(c.text), where);
  std::string got;
  {
    Result<WsClient> client = connect(url);
    if (!client) {
      got = client.error();
    } else if (c.step == Step::write) {
      // The fake resets the connection once it has this first message.
      ASSERT_TRUE(block_on(client->send_binary("first")));
      ASSERT_TRUE(server.wait_for_ended(1));
      // The reset reaches the client's side a moment after the fake is gone: the next write or two fail.
      for (int attempt = 0; attempt < 200 && got.empty(); ++attempt) {
        const Result<void> sent = block_on(client->send_binary(std::string(4096, 'w')));
        if (!sent) got = sent.error();
        std::this_thread::sleep_for(5ms);
      }
    } else {
      // If the receive unexpectedly succeeds, error_of renders the message, so the comparison
      // below still shows what happened.
      got = error_of(block_on(client->receive()));
    }
  }
  EXPECT_EQ(got, expected);
  // This is checked apart from the expected text: no error may contain the SECRET markers from
  // kSecretTarget.
  EXPECT_EQ(got.find("SECRET"), std::string::npos) << got;
}

// Each name becomes the test's name in Google Test, so names must be unique and use only letters,
// digits and underscores. drop_at_accept on TLS fails the TLS handshake, while on plain TCP the
// same flag fails the WebSocket handshake instead.
INSTANTIATE_TEST_SUITE_P(
    Steps, WsFailureSweep,
    testing::Values(
        FailureCase{"plain_connect", false, Step::connect, {}, "connection to {} refused"},
        FailureCase{"tls_connect", true, Step::connect, {}, "connection to {} refused"},
        FailureCase{"tls_handshake", true, Step::tls_handshake, {.drop_at_accept = true},
                    "TLS handshake with {} failed: connection dropped by the peer"},
        FailureCase{"plain_upgrade_write", false, Step::upgrade_write, {.drop_at_accept = true},
                    "WebSocket handshake with {} failed: connection dropped by the peer"},
        FailureCase{"plain_upgrade_reply", false, Step::upgrade_reply, {.drop_after_request = true},
                    "WebSocket handshake with {} failed: connection dropped by the peer"},
        FailureCase{"tls_upgrade_reply", true, Step::upgrade_reply, {.drop_after_request = true},
                    "WebSocket handshake with {} failed: connection dropped by the peer"},
        FailureCase{"plain_refused", false, Step::refused, {.refuse_status = 401}, "WebSocket upgrade refused by {}: HTTP 401"},
        FailureCase{"tls_refused", true, Step::refused, {.refuse_status = 503}, "WebSocket upgrade refused by {}: HTTP 503"},
        FailureCase{"plain_read", false, Step::read, {.steps = {WsStep::drop()}},
                    "connection ended by the peer without a close frame"},
        FailureCase{"tls_read", true, Step::read, {.steps = {WsStep::drop()}},
                    "TLS stream cut short by the peer without a close frame"},
        FailureCase{"tls_read_mid_frame", true, Step::read_mid_frame,
                    {.steps = {WsStep::raw("\x81\x05hel"), WsStep::drop()}},
                    "TLS stream cut short by the peer in the middle of a frame"},
        FailureCase{"plain_read_reset", false, Step::read, {.steps = {WsStep::sleep(100ms), WsStep::reset()}},
                    "connection reset by the peer"},
        FailureCase{"plain_bad_frame", false, Step::read, {.steps = {WsStep::raw(std::string("\x83\x00", 2))}},
                    "protocol error: unknown opcode 3"},
        FailureCase{"plain_write", false, Step::write, {.steps = {WsStep::wait_for(fakes::FrameKind::binary), WsStep::reset()}}, "connection reset by the peer"},
        FailureCase{"tls_write", true, Step::write, {.steps = {WsStep::wait_for(fakes::FrameKind::binary), WsStep::reset()}}, "connection reset by the peer"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

class WsTextTest : public testing::Test {
 protected:
  // Every test here must also leave no connection behind.
  void TearDown() override { EXPECT_TRUE(all_connections_freed()); }
};

TEST_F(WsTextTest, TlsIsVerifiedAndNeverSkipped) {
  WsServer trusted({.tls = true});
  trusted.set_default({.echo = true});
  const std::string where = fmt::format("127.0.0.1:{}", trusted.port());
  // Trusted through the extra CA, by address and by name (SNI and the DNS entry of the certificate).
  {
    WsClient client = must_connect(trusted.url());
    ASSERT_TRUE(block_on(client.send_text("over tls")));
    EXPECT_EQ(message_of(block_on(client.receive())).payload, "over tls");
    // Connecting by name makes the check use the certificate's DNS entry instead of its address.
    WsClient by_name = must_connect(fmt::format("wss://localhost:{}/", trusted.port()));
    EXPECT_TRUE(by_name.is_open());
  }
  // WsOptions{} carries no extra CA, unlike trusting(), so the test CA is not trusted.
  EXPECT_EQ(error_of(connect(trusted.url(kSecretTarget), WsOptions{})),
            "TLS handshake with " + where + " failed: the certificate is not trusted");

  WsServer stranger({.tls = true, .ca = &fakes::TestCa::stranger()});
  EXPECT_EQ(error_of(connect(stranger.url())),
            fmt::format("TLS handshake with 127.0.0.1:{} failed: the certificate is not trusted", stranger.port()));

  WsServer misnamed({.tls = true, .cert_names = {"feed.example"}});
  EXPECT_EQ(error_of(connect(misnamed.url(kSecretTarget))),
            fmt::format("TLS handshake with 127.0.0.1:{} failed: the certificate does not match the host name",
                        misnamed.port()));
  // The host in the text follows the URL, so here it is localhost rather than the address.
  EXPECT_EQ(error_of(connect(fmt::format("wss://localhost:{}/", misnamed.port()))),
            fmt::format("TLS handshake with localhost:{} failed: the certificate does not match the host name",
                        misnamed.port()));
}

TEST_F(WsTextTest, ConnectTimeOutAndAbortWhileConnecting) {
  WsServer slow({.tls = true});
  // The fake never answers the upgrade, so the connect can only end through its timeout, which the
  // text reports as "100 ms".
  slow.set_default({.silent_before_upgrade = true});
  WsOptions options = trusting();
  options.connect_timeout = 100ms;
  EXPECT_EQ(error_of(connect(slow.url(kSecretTarget), options)),
            fmt::format("WebSocket connect to 127.0.0.1:{} timed out after 100 ms", slow.port()));
  // On a loaded machine the time can run out before the connect reaches the server at all, so the check is that the
  // client let go of its connection, and that whatever the server did accept has ended.
  ASSERT_TRUE(all_connections_freed());
  // Passing connections_accepted() also covers a count of zero, for when the timeout ran out
  // before the fake accepted anything.
  EXPECT_TRUE(slow.wait_for_ended(slow.connections_accepted())) << "the timed-out connect left its socket open";

  WsServer server({.tls = true});
  server.set_default({.silent_before_upgrade = true});
  bool returned = false;
  TaskHandle connecting = spawn([](std::string url, WsOptions options, bool& flag) -> Task<void> {
    (void)co_await WsClient::connect(url, std::move(options));
    flag = true;
  }(server.url(), trusting(), returned));
  // Waiting for the fake to accept first makes the abort land in the middle of connecting rather
  // than before it.
  ASSERT_TRUE(server.wait_for_connections(1));
  std::this_thread::sleep_for(20ms);
  connecting.abort();
  connecting.wait();
  EXPECT_TRUE(connecting.aborted());
  EXPECT_FALSE(returned);
  // Aborting the connect must also close its socket, which the fake sees as the connection ending.
  EXPECT_TRUE(server.wait_for_ended(1)) << "the aborted connect left its socket open";
}

struct AddressCase {
  const char* url;
  const char* text;
};

// Every address is rejected with a fixed text that never repeats the input. Port 99999 is above
// 65535, and port 0 is refused as well.
TEST_F(WsTextTest, BadAddressesAreRefusedWithoutEchoingThem) {
  const AddressCase cases[] = {
      {"http://127.0.0.1/x?key=SECRET", "unsupported WebSocket scheme \"http\""},
      {"127.0.0.1:80/SECRET", "invalid WebSocket address: no scheme"},
      {"ws://user:SECRET@127.0.0.1/", "invalid WebSocket address: user information"},
      {"ws:///SECRET", "invalid WebSocket address: no host"},
      {"ws://127.0.0.1:99999/SECRET", "invalid WebSocket address: bad port"},
      {"ws://127.0.0.1:0/", "invalid WebSocket address: bad port"},
      {"ws://bad host/SECRET", "invalid WebSocket address: bad host"},
      {"ws://127.0.0.1/a b?SECRET", "invalid WebSocket address: bad path"},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(error_of(connect(c.url)), c.text) << c.url;
  }
}

}  // namespace
}  // namespace dk::test
