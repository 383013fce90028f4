#pragma once
// The client of the tastytrade and Coinbase calls: identifies as "dravenkol/0.2" and gives each request 15 seconds.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace dk {

inline constexpr std::string_view kSharedUserAgent = "dravenkol/0.2";
inline constexpr std::chrono::seconds kSharedTimeout{15};

// A new client on every call (nothing cached between calls); the caller owns it. Fails with the client's text
// when the HTTP stack cannot start.
Result<HttpClient> shared_http_client();
// The same client trusting, besides the system store, the CA certificates of that PEM file (none when empty): a
// caller whose peer's address is an option (tests with a loopback TLS peer) takes its CA from the same options.
Result<HttpClient> shared_http_client(std::string extra_ca_file);

}  // namespace dk
