#pragma once
// The Kraken book streams' peers and timing in one place, so that tests point them at loopback and run them
// scaled: the two feeds' addresses and extra CA, pacing of frames and columns, keep-alive pings, the idle limit,
// the prune period and a view of each prune's steps, the back-off, and the clocks. The program runs with the
// defaults.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "brokers/kraken_clock.hpp"
#include "core/context.hpp"
#include "kraken_book/book_file.hpp"
#include "runtime/reconnect_policy.hpp"

namespace dk {

struct KrakenBookOptions {
  std::string futures_url = "wss://futures.kraken.com/ws/v1";
  std::string spot_url = "wss://ws.kraken.com/v2";
  // A PEM file trusted besides the system store (tests' own CA).
  std::string extra_ca_file;
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds frame_interval{100};
  std::chrono::milliseconds column_interval{5'000};
  // Our own pings while a link is up; a link that brings nothing (pongs included) for the idle limit has died.
  std::chrono::milliseconds ping_interval{10'000};
  std::chrono::milliseconds idle_limit{30'000};
  // Recorders prune their book file when they start and then every period, on the blocking pool.
  std::chrono::milliseconds prune_period{3'600'000};
  // Told each step of a prune that rewrites a book file (tests hold a prune at a step, or stop it there).
  PruneObserver prune_observer;
  ReconnectOptions backoff = ReconnectPolicy::streams();
  // How long a link lasted, for the back-off (empty: the steady clock).
  ReconnectPolicy::Clock backoff_clock;
  // The waits actually slept are the back-off divided by this (tests run them scaled).
  unsigned backoff_divisor = 1;
  // Pacing of frames and columns and the sessions' last use (empty: the steady clock).
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  // Column times and trades without a timestamp, Unix milliseconds (empty: kraken_now_ms).
  MsClock wall_ms;
  // Tests watch the back-off waits here: the stream ("futures", "spot book" or the pair) and the wait.
  std::function<void(std::string_view, std::chrono::milliseconds)> backoff_seen;
};

KrakenBookOptions kraken_book_options(Context& ctx);
void set_kraken_book_options(Context& ctx, KrakenBookOptions options);

std::chrono::steady_clock::time_point book_steady_now(const KrakenBookOptions& options);
std::int64_t book_wall_ms(const KrakenBookOptions& options);

}  // namespace dk
