#pragma once
// Waiting for something that must happen eventually, with one generous limit that only a hang reaches.
#include <chrono>
#include <thread>

namespace dk::test {

inline constexpr auto kLiveness = std::chrono::seconds(20);

template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kLiveness;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dk::test
