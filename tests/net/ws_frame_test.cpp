// The frame layer alone: server frames in every legal shape become whole messages, and every fault a peer can
// send becomes its text; client frames are masked and read back by a plain decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/ws_frame.hpp"
#include "net/ws_handshake.hpp"

namespace dk {
namespace {

// Builds a server frame, which is never masked: the first byte is written as given (FIN, reserved
// bits and opcode), then the shortest length form. For example, 300 bytes gives 0x7e followed by
// 0x01 0x2c, and 70'000 bytes gives 0x7f followed by eight big-endian bytes.
std::string server_frame(std::uint8_t first, std::string_view payload) {
  std::string out(1, static_cast<char>(first));
  // Lengths up to 125 fit in the second byte itself, so its top bit (the mask bit) stays clear.
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out += '\x7e';
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    out += '\x7f';
    // Writes the 64-bit length most significant byte first, shifting by 56, 48 and so on down to
    // 0.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  return out + std::string(payload);
}

// Feeds the bytes in pieces of `step` and collects messages until the first error.
struct Decoded {
  std::vector<WsMessage> messages;
  std::string error;
};
// Each piece of the input is copied into the decoder's buffer, then next() is drained until it
// reports that no whole message is buffered. The first error is recorded and decoding stops, so
// messages before a fault are kept and nothing after it is read.
Decoded decode(std::string_view bytes, std::size_t step, std::size_t cap = 1 << 20) {
  WsDecoder decoder(cap);
  Decoded out;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    // The last piece may be shorter than `step`, so only the bytes that remain are copied.
    const std::size_t n = std::min(step, bytes.size() - at);
    std::span<char> room = decoder.prepare(n);
    std::copy_n(bytes.data() + at, n, room.data());
    // Only committed bytes are visible to next(), so commit must follow the copy into the prepared
    // room.
    decoder.commit(n);
    for (;;) {
      Result<std::optional<WsMessage>> next = decoder.next();
      if (!next) {
        out.error = next.error();
        return out;
      }
      // An empty optional means the buffered bytes do not yet hold a whole message, so the loop
      // goes back for more input.
      if (!*next) break;
      out.messages.push_back(std::move(**next));
    }
  }
  return out;
}

// One table row: the raw server bytes, the messages expected in order, and the error text expected
// after them ("" when none).
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<WsMessage> messages;
  std::string error;
};

class WsDecoderTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(WsDecoderTest, WholeAndBytewise) {
  // A step of 1 splits every header and length field across calls, a step of 3 cuts frames at
  // uneven places, and 1 << 20 hands everything over at once; every case must decode the same way
  // under all three.
  for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    // The cap is 1000 bytes here, so the k1000 rows sit exactly on the limit and one byte more
    // goes over it.
    const Decoded got = decode(GetParam().bytes, step, 1000);
    EXPECT_EQ(got.messages, GetParam().messages) << "step " << step;
    EXPECT_EQ(got.error, GetParam().error) << "step " << step;
  }
}

const std::string k300(300, 'm');
const std::string k1000(1000, 'k');

// Ping and pong frames between fragments are delivered at once, before the text that the final
// 0x80 fragment completes. A close body is a two-byte big-endian code followed by the reason, and
// an empty body gives kWsNoStatus. Fragments count toward the cap together. A second byte of 0x81
// sets the mask bit, and 0xC1 sets a reserved bit. Bad UTF-8 is refused only in text messages.
INSTANTIATE_TEST_SUITE_P(
    Frames, WsDecoderTest,
    testing::Values(
        DecodeCase{"text_and_binary",
                   server_frame(0x81, "hi") + server_frame(0x82, k300) + server_frame(0x81, ""),
                   {{WsKind::text, "hi"}, {WsKind::binary, k300}, {WsKind::text, ""}},
                   ""},
        DecodeCase{"fragments_with_control_between",
                   server_frame(0x01, "he") + server_frame(0x89, "p") + server_frame(0x00, "ll") +
                       server_frame(0x8A, "q") + server_frame(0x80, "o"),
                   {{WsKind::ping, "p"}, {WsKind::pong, "q"}, {WsKind::text, "hello"}},
                   ""},
        DecodeCase{"close_with_code", server_frame(0x88, std::string("\x0f\xa1", 2) + "bye"),
                   {{WsKind::close, "bye", 4001}}, ""},
        DecodeCase{"close_without_code", server_frame(0x88, ""), {{WsKind::close, "", kWsNoStatus}}, ""},
        DecodeCase{"exactly_the_cap", server_frame(0x82, k1000), {{WsKind::binary, k1000}}, ""},
        DecodeCase{"over_the_cap", server_frame(0x82, k1000 + "x"), {}, "message larger than the limit of 1000 bytes"},
        DecodeCase{"fragments_over_the_cap", server_frame(0x02, k1000) + server_frame(0x80, "x"), {},
                   "message larger than the limit of 1000 bytes"},
        DecodeCase{"masked_by_server", std::string("\x81\x81\x00\x00\x00\x00x", 7), {},
                   "protocol error: the server masked a frame"},
        DecodeCase{"reserved_bits", server_frame(0xC1, "x"), {}, "protocol error: reserved bits set in a frame"},
        DecodeCase{"unknown_opcode", server_frame(0x83, "x"), {}, "protocol error: unknown opcode 3"},
        DecodeCase{"lone_continuation", server_frame(0x80, "x"), {}, "protocol error: continuation frame without a message"},
        DecodeCase{"interrupted_message", server_frame(0x01, "a") + server_frame(0x81, "b"), {},
                   "protocol error: a new message began before the last one ended"},
        DecodeCase{"long_ping", server_frame(0x89, std::string(126, 'p')), {},
                   "protocol error: control frame longer than 125 bytes"},
        DecodeCase{"fragmented_ping", server_frame(0x09, "p"), {}, "protocol error: fragmented control frame"},
        DecodeCase{"one_byte_close", server_frame(0x88, "x"), {}, "protocol error: close frame with a one-byte body"},
        DecodeCase{"bad_utf8_text", server_frame(0x81, "\xc3\x28"), {}, "protocol error: text message is not valid UTF-8"},
        DecodeCase{"surrogate_in_text", server_frame(0x81, "\xed\xa0\x80"), {},
                   "protocol error: text message is not valid UTF-8"},
        DecodeCase{"bad_utf8_binary_is_fine", server_frame(0x82, "\xc3\x28"), {{WsKind::binary, "\xc3\x28"}}, ""},
        DecodeCase{"messages_before_a_fault_survive", server_frame(0x81, "ok") + server_frame(0x83, ""),
                   {{WsKind::text, "ok"}}, "protocol error: unknown opcode 3"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// 70'000 is above 0xFFFF, so server_frame uses the eight-byte length form, and pieces of 4096
// spread the payload over many commits under the default cap of 1 << 20.
TEST(WsDecoder, LargeMessageWithSixtyFourBitLength) {
  const std::string big(70'000, 'z');
  const Decoded got = decode(server_frame(0x82, big), 4096);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].payload, big);
}

// Arbitrary bytes from a peer end in messages or a text, never in a crash or an overrun (ASan runs this too).
TEST(WsDecoder, ArbitraryBytesNeverCrash) {
  // A fixed seed makes every round, and any failure, reproducible.
  std::mt19937 random(12345);
  const std::string seeds[] = {server_frame(0x81, "hello"), server_frame(0x01, "he") + server_frame(0x89, "p"),
                               server_frame(0x88, std::string("\x03\xe8", 2) + "bye"),
                               server_frame(0x82, std::string(300, 'z'))};
  for (int round = 0; round < 3000; ++round) {
    // Two seed frames joined give the decoder frame boundaries to cross, then one to six random
    // bytes are overwritten.
    std::string bytes = seeds[random() % 4] + seeds[random() % 4];
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
    // A third of the rounds are also cut short, possibly to nothing, to exercise frames that end
    // early.
    if (random() % 3 == 0) bytes.resize(random() % bytes.size());
    // The cap of 200 is below the 300-byte seed, so the over-the-limit path is hit too.
    const Decoded got = decode(bytes, 1 + random() % 40, 200);
    for (const WsMessage& message : got.messages) {
      // Whatever the input, each delivered message must respect the cap, and each text message
      // must be valid UTF-8.
      EXPECT_LE(message.payload.size(), 200u);
      if (message.kind == WsKind::text) {
        EXPECT_TRUE(ws_valid_utf8(message.payload));
      }
    }
  }
}

// Once a fault is reported, later next() calls keep returning the same text rather than resuming
// on the remaining bytes.
TEST(WsDecoder, StaysFailedAfterAnError) {
  WsDecoder decoder(10);
  // An 11-byte payload against a cap of 10 triggers the limit error on the first call.
  const std::string bytes = server_frame(0x82, std::string(11, 'x'));
  auto room = decoder.prepare(bytes.size());
  std::copy(bytes.begin(), bytes.end(), room.data());
  decoder.commit(bytes.size());
  EXPECT_FALSE(decoder.next());
  EXPECT_EQ(decoder.next().error(), "message larger than the limit of 10 bytes");
}

// Unmasks a client frame by hand.
WsMessage read_client_frame(const std::string& frame) {
  const auto* b = reinterpret_cast<const unsigned char*>(frame.data());
  // Checks that the FIN bit is set, since each client message is written as a single frame.
  EXPECT_EQ(b[0] & 0x80, 0x80);
  EXPECT_EQ(b[1] & 0x80, 0x80) << "client frames are masked";
  // The low seven bits of the second byte are either the length itself or 126 or 127, which select
  // the 16-bit or 64-bit length that follows.
  std::size_t length = b[1] & 0x7F;
  std::size_t at = 2;
  if (length == 126) {
    length = (std::size_t{b[2]} << 8) | b[3];
    at = 4;
  } else if (length == 127) {
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | b[i];
    at = 10;
  }
  // A frame is its header, four mask bytes and the payload, with nothing trailing.
  EXPECT_EQ(frame.size(), at + 4 + length);
  std::string payload = frame.substr(at + 4);
  // Payload byte i is XORed with mask byte i % 4; the mask key sits at frame[at] to frame[at + 3].
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ frame[at + i % 4]);
  // Opcodes 1, 2, 8 and 9 map to text, binary, close and ping, and any other opcode is read as
  // pong.
  const std::uint8_t op = b[0] & 0x0F;
  WsMessage out{op == 1 ? WsKind::text : op == 2 ? WsKind::binary : op == 8 ? WsKind::close : op == 9 ? WsKind::ping : WsKind::pong,
                payload, 0};
  if (out.kind == WsKind::close) {
    // A close body begins with its status code in big-endian order, and the rest is the reason.
    out.close_code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                static_cast<unsigned char>(payload[1]));
    out.payload = payload.substr(2);
  }
  return out;
}

TEST(WsEncoder, ClientFramesAreMaskedAndReadBack) {
  // Payload sizes of 125, 126 and 65'536 cover the one-byte, 16-bit and 64-bit length forms.
  const std::vector<WsMessage> messages = {{WsKind::text, "hello"},
                                           {WsKind::binary, std::string(125, 'a')},
                                           {WsKind::binary, std::string(126, 'b')},
                                           {WsKind::binary, std::string(65'536, 'c')},
                                           {WsKind::ping, "abc"},
                                           {WsKind::pong, ""},
                                           {WsKind::close, "done", 1000}};
  for (const WsMessage& message : messages) {
    std::string frame;
    // A fixed mask key makes the frame deterministic, and read_client_frame recovers the payload
    // from the key written in the frame.
    ws_append_frame(frame, message.kind, message.payload, 0xA1B2C3D4u, message.close_code);
    EXPECT_EQ(read_client_frame(frame), message) << ws_kind_name(message.kind) << " " << message.payload.size();
  }
  std::string frame;
  // Control frames are limited to 125 bytes: a 126-byte ping fails, and so does a close whose
  // 124-byte reason plus 2 code bytes makes 126.
  EXPECT_THROW(ws_append_frame(frame, WsKind::ping, std::string(126, 'p'), 1), std::invalid_argument);
  EXPECT_THROW(ws_append_frame(frame, WsKind::close, std::string(124, 'r'), 1, 1000), std::invalid_argument);
}

TEST(WsHandshake, AcceptKeyOfTheStandardExample) {
  EXPECT_EQ(ws_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Schemes match without regard to case, ws defaults to port 80 and wss to 443, and the fragment is
// dropped from the target while the query stays. A bare query gets a "/" in front, and IPv6
// brackets are stripped from host but put back by where().
TEST(WsHandshake, AddressesAndDefaultPorts) {
  const auto plain = ws_parse_address("ws://example.com");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, 80);
  EXPECT_EQ(plain->target, "/");
  EXPECT_FALSE(plain->tls);
  const auto secure = ws_parse_address("WSS://feed.example.com/v2?x=1#frag");
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->tls);
  EXPECT_EQ(secure->port, 443);
  EXPECT_EQ(secure->target, "/v2?x=1");
  const auto query_only = ws_parse_address("ws://h:9000?k=v");
  ASSERT_TRUE(query_only);
  EXPECT_EQ(query_only->target, "/?k=v");
  const auto v6 = ws_parse_address("ws://[::1]:8080/a");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->where(), "[::1]:8080");
  // The request line carries the target, the Host header shows no port when the default is used,
  // and extra headers come last before the blank line.
  const std::string request = ws_upgrade_request(*secure, "key", {{"X-A", "b"}});
  EXPECT_NE(request.find("GET /v2?x=1 HTTP/1.1\r\nHost: feed.example.com\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("X-A: b\r\n\r\n"), std::string::npos);
}

TEST(WsHandshake, RepliesThatDoNotUpgrade) {
  const WsAddress to = ws_parse_address("ws://127.0.0.1:9/").value();
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // A complete reply gives the length of its head, so bytes after it, here a frame, are left for
  // the frame decoder.
  EXPECT_EQ(ws_check_reply(good + std::string("\x81\x00", 2), key, to).value(), good.size());
  // A head cut short is not an error: the empty optional asks the caller to read more.
  EXPECT_FALSE(ws_check_reply(good.substr(0, 40), key, to).value().has_value());
  // Each reply must fail with a text naming the peer through where(): a status other than 101, an
  // Upgrade other than websocket, an unparsable head, an extension that was not requested, and
  // kWsMaxReplyHead bytes with no end of head.
  const std::pair<std::string, std::string> bad[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "WebSocket upgrade refused by 127.0.0.1:9: HTTP 200"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n",
       "WebSocket handshake with 127.0.0.1:9 failed: the reply does not upgrade"},
      {"garbage\r\n\r\n", "WebSocket handshake with 127.0.0.1:9 failed: malformed reply"},
      {good.substr(0, good.size() - 2) + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
       "WebSocket handshake with 127.0.0.1:9 failed: an extension nobody asked for"},
      {std::string(kWsMaxReplyHead, 'a'), "WebSocket handshake with 127.0.0.1:9 failed: reply head too large"},
  };
  for (const auto& [reply, text] : bad) {
    const auto checked = ws_check_reply(reply, key, to);
    ASSERT_FALSE(checked) << reply;
    EXPECT_EQ(checked.error(), text);
  }
}

}  // namespace
}  // namespace dk
