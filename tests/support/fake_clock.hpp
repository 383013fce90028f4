#pragma once
// A steady clock that tests move by hand.
#include <chrono>
#include <functional>
#include <memory>

namespace dk::test {

struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  void advance(std::chrono::milliseconds d) { *now += d; }
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return [t = now] { return *t; };
  }
};

}  // namespace dk::test
