#pragma once
// Records kept as JSON text in the credential store, and the sign-in relay's token reply.
#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace dk {

// A provider's sign-in tokens; expires_at is Unix seconds, 0 when the lifetime is unknown (never null).
struct StoredTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;
};
constexpr auto describe_record(const StoredTokens*) {
  return json::record<StoredTokens>("StoredTokens", json::field("access_token", &StoredTokens::access_token),
                                    json::field("refresh_token", &StoredTokens::refresh_token, json::kDefault),
                                    json::field("expires_at", &StoredTokens::expires_at, json::kDefault));
}

// Body of the relay's exchange and refresh replies; only read.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};
constexpr auto describe_record(const TokenResponse*) {
  return json::record<TokenResponse>("TokenResponse", json::field("access_token", &TokenResponse::access_token),
                                     json::field("refresh_token", &TokenResponse::refresh_token, json::kDefault),
                                     json::field("expires_in", &TokenResponse::expires_in, json::kDefault));
}

// The data-service keys of the settings; all three elements are due in the array form.
struct DataKeys {
  std::optional<std::string> polygon;
  std::optional<std::string> databento;
  std::optional<std::string> llm;
};
constexpr auto describe_record(const DataKeys*) {
  return json::record<DataKeys>("DataKeys", json::field("polygon", &DataKeys::polygon),
                                json::field("databento", &DataKeys::databento), json::field("llm", &DataKeys::llm));
}

struct AlpacaKeyPair {
  std::string key;
  std::string secret;
};
constexpr auto describe_record(const AlpacaKeyPair*) {
  return json::record<AlpacaKeyPair>("Pair", json::field("key", &AlpacaKeyPair::key),
                                     json::field("secret", &AlpacaKeyPair::secret));
}

// Alpaca keys for the paper and the live account, and which one is in use.
struct AlpacaStore {
  std::optional<AlpacaKeyPair> paper;
  std::optional<AlpacaKeyPair> live;
  bool paper_mode = false;
};
constexpr auto describe_record(const AlpacaStore*) {
  return json::record<AlpacaStore>("Store", json::field("paper", &AlpacaStore::paper),
                                   json::field("live", &AlpacaStore::live),
                                   json::field("paper_mode", &AlpacaStore::paper_mode));
}

struct KrakenCreds {
  std::string key;
  std::string secret;
};
constexpr auto describe_record(const KrakenCreds*) {
  return json::record<KrakenCreds>("Creds", json::field("key", &KrakenCreds::key),
                                   json::field("secret", &KrakenCreds::secret));
}

struct KrakenStore {
  std::optional<KrakenCreds> creds;
  bool demo = false;
};
constexpr auto describe_record(const KrakenStore*) {
  return json::record<KrakenStore>("Store", json::field("creds", &KrakenStore::creds),
                                   json::field("demo", &KrakenStore::demo, json::kDefault));
}

struct RithmicCreds {
  std::string user;
  std::string password;
  std::string system;
};
constexpr auto describe_record(const RithmicCreds*) {
  return json::record<RithmicCreds>("Creds", json::field("user", &RithmicCreds::user),
                                    json::field("password", &RithmicCreds::password),
                                    json::field("system", &RithmicCreds::system));
}

}  // namespace dk
