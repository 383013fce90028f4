#pragma once
// Kraken Futures on loopback TLS (the HTTPS server of tests/fakes with the test CA), checking each signed call as
// Kraken does: the APIKey it knows, a Nonce above the last one it accepted, and an Authent it recomputes itself
// from the raw secret bytes (HMAC-SHA512 over SHA-256 of post data, nonce and path). A call that fails a check is
// answered {"result":"error","error":...}; one that passes gets the reply scripted for its endpoint. The public
// charts path is scripted with `server.on` directly.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace dk::test {

// One signed call that passed the checks, as the fake read it.
struct KrakenCall {
  std::string method;
  std::string endpoint;   // "sendorder"
  std::string post_data;  // the query of a GET, the body of a POST
  std::string nonce;
  std::string authent;
};

class FakeKrakenFutures {
 public:
  FakeKrakenFutures(std::string key, std::string secret_bytes);
  ~FakeKrakenFutures() { server.stop(); }
  FakeKrakenFutures(const FakeKrakenFutures&) = delete;
  FakeKrakenFutures& operator=(const FakeKrakenFutures&) = delete;

  // The reply to a signed call of that endpoint (GET or POST alike) once the checks pass.
  void reply(const std::string& endpoint, fakes::Reply reply);

  // Calls that passed the checks, in arrival order.
  std::vector<KrakenCall> calls() const;
  // Refusals in arrival order: "authenticationError", "nonceBelowThreshold", "apiKeyInvalid".
  std::vector<std::string> refusals() const;
  // Every header and body the fake saw, for "never logged" checks.
  std::vector<std::string> authents_seen() const;

  // Base64 of HMAC-SHA512(secret, SHA-256(post_data + nonce + path)), computed here with OpenSSL alone.
  static std::string authent(const std::string& secret_bytes, const std::string& post_data, const std::string& nonce,
                             const std::string& path);

  fakes::HttpServer server{fakes::HttpServer::Options{.tls = true}};

 private:
  fakes::Reply handle(const std::string& endpoint, const fakes::ReceivedRequest& r);

  std::string key_;
  std::string secret_;
  mutable std::mutex mutex_;
  std::uint64_t last_nonce_ = 0;
  std::map<std::string, fakes::Reply> replies_;
  std::vector<KrakenCall> calls_;
  std::vector<std::string> refusals_;
  std::vector<std::string> authents_;
};

}  // namespace dk::test
