#pragma once
// The broker's dxlink market-data service on loopback TLS (the WebSocket fake with the test CA): scripted
// handshakes per feed channel, FEED_CONFIG with any eventFields or none, FEED_DATA, pings, ERROR, close, drop and
// silence; every text frame the client sends is recorded byte for byte. The REST fake names it in
// "/api-quote-tokens".
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes/ws_server.hpp"

namespace dk::test {

class FakeDxlink {
 public:
  using Step = fakes::WsStep;

  // With a query, which the "connecting" log line must not show.
  std::string url() const { return server.url("/realtime?session=secret"); }

  static Step text(std::string payload) { return Step::text(std::move(payload)); }
  static Step wait_texts(std::size_t count) { return Step::wait_for(fakes::FrameKind::text, count); }

  // SETUP -> UNAUTHORIZED, AUTH -> AUTHORIZED, CHANNEL_REQUEST -> CHANNEL_OPENED, FEED_SETUP -> FEED_CONFIG,
  // then waits for the FEED_SUBSCRIPTION (the fifth text).
  static std::vector<Step> handshake(int channel, const std::string& event_fields = "") {
    const std::string fields = event_fields.empty() ? "" : R"(,"eventFields":)" + event_fields;
    return {wait_texts(1),
            text(R"({"type":"AUTH_STATE","channel":0,"state":"UNAUTHORIZED"})"),
            wait_texts(2),
            text(R"({"type":"AUTH_STATE","channel":0,"state":"AUTHORIZED","userId":"u"})"),
            wait_texts(3),
            text(fmt::format(R"({{"type":"CHANNEL_OPENED","channel":{},"service":"FEED"}})", channel)),
            wait_texts(4),
            text(fmt::format(R"({{"type":"FEED_CONFIG","channel":{},"dataFormat":"COMPACT"{}}})", channel, fields)),
            wait_texts(5)};
  }

  static std::string feed_data(int channel, const std::string& data) {
    return fmt::format(R"({{"type":"FEED_DATA","channel":{},"data":{}}})", channel, data);
  }

  void push(std::vector<Step> steps) {
    fakes::WsScript script;
    script.steps = std::move(steps);
    server.push(std::move(script));
  }

  // The text frames the client sent on one connection, in order.
  std::vector<std::string> texts(std::size_t connection) const {
    std::vector<std::string> out;
    for (const auto& f : server.frames_on(connection)) {
      if (f.kind == fakes::FrameKind::text) out.push_back(f.payload);
    }
    return out;
  }

  fakes::WsServer server{fakes::WsServer::Options{.tls = true}};
};

}  // namespace dk::test
