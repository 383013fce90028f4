#pragma once
// What the Coinbase commands take from outside that tests replace: the brokerage interface's base, an extra CA for
// a loopback peer, how many pages of a list are followed, and the random source of client order ids. The program
// runs with the defaults.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"

namespace dk {

inline constexpr std::string_view kCoinbaseBase = "https://api.coinbase.com/api/v3/brokerage";
inline constexpr std::string_view kCoinbaseProvider = "coinbase";

struct CoinbaseOptions {
  // Without a trailing slash; a request's path follows it directly.
  std::string base{kCoinbaseBase};
  std::string extra_ca_file;
  // The accounts and open orders follow the reply's cursor for at most this many pages.
  std::size_t max_pages = 20;
  // Fills the buffer from the operating system's cryptographic random source, or fails with its text.
  std::function<Result<void>(unsigned char* out, std::size_t size)> random_bytes;
};

CoinbaseOptions coinbase_options(Context& ctx);
// Replaces them; a default-constructed CoinbaseOptions puts the program's back.
void set_coinbase_options(Context& ctx, CoinbaseOptions options);

}  // namespace dk
