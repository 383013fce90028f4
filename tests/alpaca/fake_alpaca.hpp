#pragma once
// One of Alpaca's REST hosts on loopback TLS (the HTTPS server of tests/fakes with the test CA), scripted per route:
// amounts as JSON texts, refusals as {"code":...,"message":...}, and 401 "request is not authorized." for a request
// whose two key headers do not name an accepted key pair, as Alpaca answers.
#include <string>
#include <utility>
#include <vector>

#include "fakes/http_server.hpp"

namespace dk::test {

struct KeyPairText {
  std::string key;
  std::string secret;
};

class FakeAlpaca {
 public:
  explicit FakeAlpaca(std::vector<KeyPairText> accepted) : accepted_(std::move(accepted)) {}
  ~FakeAlpaca() { server.stop(); }
  FakeAlpaca(const FakeAlpaca&) = delete;
  FakeAlpaca& operator=(const FakeAlpaca&) = delete;

  // Answers method and path (without query) with the reply, after the key check.
  void route(const std::string& method, const std::string& path, fakes::Reply reply) {
    server.on(method, path, [this, reply = std::move(reply)](const fakes::ReceivedRequest& r) {
      if (!authorised(r)) return fakes::Reply::json(401, R"({"code":40110000,"message":"request is not authorized."})");
      return reply;
    });
  }

  // "METHOD target" of every request received.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  fakes::HttpServer server{fakes::HttpServer::Options{.tls = true}};

 private:
  bool authorised(const fakes::ReceivedRequest& r) const {
    for (const KeyPairText& pair : accepted_) {
      if (r.header("APCA-API-KEY-ID") == pair.key && r.header("APCA-API-SECRET-KEY") == pair.secret) return true;
    }
    return false;
  }

  std::vector<KeyPairText> accepted_;
};

}  // namespace dk::test
