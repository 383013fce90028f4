// The random source of select(): one small generator per thread, seeded once from the system.
#include <random>

#include "runtime/select.hpp"

namespace dk::detail {

std::size_t random_below(std::size_t bound) noexcept {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(generator);
}

}  // namespace dk::detail
