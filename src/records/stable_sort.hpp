#pragma once
// A stable sort that stays memory-safe and terminates for any comparison, even one that is no strict weak order
// (NaN keys): std::sort and std::stable_sort have undefined behaviour then. Insertion sort up to 20 elements,
// a bottom-up merge sort with one scratch buffer above that; both give the same order for a proper ordering.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace dk {

inline constexpr std::size_t kInsertionSortLimit = 20;

// `before(a, b)` is true when a must come first. Elements of which neither comes first keep their order.
template <class T, class Before>
void stable_sort_by(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  if (n < 2) return;
  if (n <= kInsertionSortLimit) {
    for (std::size_t i = 1; i < n; ++i) {
      std::size_t j = i;
      // Moves left only past elements that the new one goes strictly before: bounded by index 0.
      while (j > 0 && before(items[i], items[j - 1])) --j;
      if (j != i) std::rotate(items.begin() + static_cast<std::ptrdiff_t>(j), items.begin() + static_cast<std::ptrdiff_t>(i),
                              items.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    return;
  }
  std::vector<T> scratch;
  scratch.reserve(n);
  // Runs of kInsertionSortLimit elements sorted by insertion first.
  for (std::size_t lo = 0; lo < n; lo += kInsertionSortLimit) {
    std::size_t hi = std::min(n, lo + kInsertionSortLimit);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      std::size_t j = i;
      while (j > lo && before(items[i], items[j - 1])) --j;
      if (j != i) std::rotate(items.begin() + static_cast<std::ptrdiff_t>(j), items.begin() + static_cast<std::ptrdiff_t>(i),
                              items.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  }
  for (std::size_t width = kInsertionSortLimit; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      std::size_t mid = lo + width;
      std::size_t hi = std::min(n, lo + 2 * width);
      scratch.clear();
      std::size_t a = lo;
      std::size_t b = mid;
      // Takes from the right run only when its head goes strictly before the left head: stable.
      while (a < mid && b < hi) {
        if (before(items[b], items[a])) {
          scratch.push_back(std::move(items[b++]));
        } else {
          scratch.push_back(std::move(items[a++]));
        }
      }
      while (a < mid) scratch.push_back(std::move(items[a++]));
      while (b < hi) scratch.push_back(std::move(items[b++]));
      std::move(scratch.begin(), scratch.end(), items.begin() + static_cast<std::ptrdiff_t>(lo));
    }
  }
}

}  // namespace dk
