#pragma once
// Helpers shared by the runtime tests: destruction probes and liveness waits with generous limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/runtime.hpp"

namespace dk::test {

using namespace std::chrono_literals;

// Limit for anything that must happen eventually; only a hang reaches it.
inline constexpr auto kLiveness = 20s;

// Sets its flag when destroyed: proves that a torn-down frame ran its destructors.
struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { flag->store(true); }
};

template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kLiveness;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A task that reached the line before a co_await is, after this, almost surely suspended in it; the tests that
// use it hold either way (an abort before the suspension ends the task at it).
inline void let_it_suspend() { std::this_thread::sleep_for(20ms); }

}  // namespace dk::test
