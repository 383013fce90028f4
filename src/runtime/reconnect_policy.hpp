#pragma once
// The wait between two connections of a stream: a first delay that grows by a factor up to a cap while links keep
// dying young, and falls back to the first delay after a link that lived long enough. Time is injectable for tests.
#include <chrono>
#include <functional>

namespace dk {

struct ReconnectOptions {
  // The delay a stream starts from, and the one it returns to after a long link.
  std::chrono::milliseconds first{500};
  // Each short link multiplies the delay by this (1 keeps it constant).
  unsigned factor = 2;
  std::chrono::milliseconds cap{15'000};
  // A link that lasted at least this long counts as healthy.
  std::chrono::milliseconds long_enough{30'000};
  // The wait after a healthy link: `first` when zero.
  std::chrono::milliseconds after_long{0};
};

// Usage: attempt_started() when a connection attempt begins; when it ends (a failed connect counts), wait
// next_delay() and start over.
class ReconnectPolicy {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The product's streams: 500 ms doubling to 15 s, back to 500 ms after a link of 30 s
  // (waits 1, 2, 4, 8, 15, 15 ... s while links fail at once).
  static ReconnectOptions streams() { return {}; }
  // The live market-data gateway: the same from 1000 ms (waits 2, 4, 8, 15 ... s; 1 s after a long link).
  static ReconnectOptions gateway() { return {.first = std::chrono::milliseconds(1'000)}; }
  // A fixed retry interval.
  static ReconnectOptions every(std::chrono::milliseconds interval) {
    return {.first = interval, .factor = 1, .cap = interval, .long_enough = interval};
  }

  explicit ReconnectPolicy(ReconnectOptions options = {}, Clock clock = {});

  // Marks the start of a connection attempt.
  void attempt_started();
  // The wait before the next attempt, given how long the attempt that just ended lasted.
  std::chrono::milliseconds next_delay();
  // The delay now held (the first one before any link ended).
  std::chrono::milliseconds current() const noexcept { return delay_; }
  const ReconnectOptions& options() const noexcept { return options_; }

 private:
  ReconnectOptions options_;
  Clock clock_;
  std::chrono::milliseconds delay_;
  std::chrono::steady_clock::time_point started_;
  bool attempted_ = false;
};

}  // namespace dk
