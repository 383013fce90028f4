#pragma once
// Helpers of the runtime tests: destruction probes and a pause that lets a task reach its suspension.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/runtime.hpp"
#include "support/eventually.hpp"

namespace dk::test {

using namespace std::chrono_literals;

// Sets its flag when destroyed: proves that a torn-down frame ran its destructors.
struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { flag->store(true); }
};

// A task that reached the line before a co_await is, after this, almost surely suspended in it; the tests that
// use it hold either way (an abort before the suspension ends the task at it).
inline void let_it_suspend() { std::this_thread::sleep_for(20ms); }

}  // namespace dk::test
