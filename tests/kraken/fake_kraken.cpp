/*
 * Plays Kraken Futures' private endpoints on the loopback server. The constructor scripts a
 * success reply for each of the five endpoints and routes GET and POST on each path to handle.
 * handle records the sent Authent whatever happens, then checks the APIKey, the Authent it
 * recomputes with authent, and the nonce, in that order. The first failed check is added to
 * refusals and answered with that word. A call that passes is recorded and gets its endpoint's
 * scripted reply, which reply can replace between calls. One mutex guards the replies and records
 * that handle writes and the accessors copy out.
 */
#include "fake_kraken.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <charconv>
#include <utility>

namespace dk::test {
namespace {

constexpr const char* kEndpoints[] = {"accounts", "openpositions", "openorders", "sendorder", "cancelorder"};

// Refusals carry HTTP 200, so a client has to find the error in the body rather than in the
// status.
fakes::Reply refusal(const std::string& word) {
  return fakes::Reply::json(200,
                            R"({"result":"error","serverTime":"2026-12-17T10:00:00.000Z","error":")" + word + "\"}");
}

}  // namespace

FakeKrakenFutures::FakeKrakenFutures(std::string key, std::string secret_bytes)
    : key_(std::move(key)), secret_(std::move(secret_bytes)) {
  reply("accounts", fakes::Reply::json(200, R"({"result":"success","accounts":{}})"));
  reply("openpositions", fakes::Reply::json(200, R"({"result":"success","openPositions":[]})"));
  reply("openorders", fakes::Reply::json(200, R"({"result":"success","openOrders":[]})"));
  reply("sendorder",
        fakes::Reply::json(200, R"({"result":"success","sendStatus":{"order_id":"ord-1","status":"placed"}})"));
  reply("cancelorder",
        fakes::Reply::json(200, R"({"result":"success","cancelStatus":{"order_id":"ord-1","status":"cancelled"}})"));
  // Routes sit under /derivatives/api/v3/<endpoint>, but handle signs /api/v3/<endpoint>. For
  // example, sendorder is served at /derivatives/api/v3/sendorder and signed as /api/v3/sendorder.
  for (const char* endpoint : kEndpoints) {
    const std::string path = std::string("/derivatives/api/v3/") + endpoint;
    for (const char* method : {"GET", "POST"}) {
      // The handler captures this, which is why the destructor stops the server in its body,
      // before the members that handle uses are destroyed.
      server.on(method, path,
                [this, e = std::string(endpoint)](const fakes::ReceivedRequest& r) { return handle(e, r); });
    }
  }
}

std::string FakeKrakenFutures::authent(const std::string& secret_bytes, const std::string& post_data,
                                       const std::string& nonce, const std::string& path) {
  const std::string message = post_data + nonce + path;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  unsigned char mac[64];
  unsigned int size = 0;
  // For an empty secret, a pointer to this static byte is passed with length 0, so HMAC still gets
  // a valid key pointer.
  static const unsigned char kZero = 0;
  HMAC(EVP_sha512(), secret_bytes.empty() ? &kZero : reinterpret_cast<const unsigned char*>(secret_bytes.data()),
       static_cast<int>(secret_bytes.size()), digest, sizeof digest, mac, &size);
  // Base64 of the 64-byte SHA-512 MAC is 4 * 22 = 88 characters, plus the NUL that EVP_EncodeBlock
  // writes, making 89 bytes.
  unsigned char out[4 * ((64 + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(out, mac, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

fakes::Reply FakeKrakenFutures::handle(const std::string& endpoint, const fakes::ReceivedRequest& r) {
  std::lock_guard lock(mutex_);
  // A GET signs its query without the '?', or nothing when there is none (a GET of .../accounts
  // signs an empty string); a POST signs its body.
  const std::string post_data =
      r.method == "GET" ? (r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1))
                        : r.body;
  const std::string nonce = r.header("Nonce").value_or("");
  const std::string sent_authent = r.header("Authent").value_or("");
  authents_.push_back(sent_authent);
  if (r.header("APIKey").value_or("") != key_) {
    refusals_.push_back("apiKeyInvalid");
    return refusal("apiKeyInvalid");
  }
  if (sent_authent != authent(secret_, post_data, nonce, "/api/v3/" + endpoint)) {
    refusals_.push_back("authenticationError");
    return refusal("authenticationError");
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(nonce.data(), nonce.data() + nonce.size(), value);
  // The nonce must be non-empty, made only of digits that fit in 64 bits, and strictly above the
  // last accepted one. After 1000, for example, 1000 is refused and 1001 passes.
  if (nonce.empty() || ec != std::errc() || end != nonce.data() + nonce.size() || value <= last_nonce_) {
    refusals_.push_back("nonceBelowThreshold");
    return refusal("nonceBelowThreshold");
  }
  // Only accepted calls raise the threshold; any refused call returns before this line and leaves
  // it unchanged.
  last_nonce_ = value;
  calls_.push_back(KrakenCall{r.method, endpoint, post_data, nonce, sent_authent});
  return replies_.at(endpoint);
}

void FakeKrakenFutures::reply(const std::string& endpoint, fakes::Reply reply) {
  std::lock_guard lock(mutex_);
  replies_.insert_or_assign(endpoint, std::move(reply));
}

std::vector<KrakenCall> FakeKrakenFutures::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeKrakenFutures::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

std::vector<std::string> FakeKrakenFutures::authents_seen() const {
  std::lock_guard lock(mutex_);
  return authents_;
}

}  // namespace dk::test
