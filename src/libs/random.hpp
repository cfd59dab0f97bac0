#pragma once

#include <cstddef>
#include <functional>

namespace norvane {

/// A uniformly drawn index below `count` (count > 0), from a generator seeded afresh each run.
std::size_t randomIndex(std::size_t count);

/// Replaces the random source for the lifetime of the object (tests only).
class ScopedRandom {
 public:
  explicit ScopedRandom(std::function<std::size_t(std::size_t)> source);
  ~ScopedRandom();
  ScopedRandom(const ScopedRandom&) = delete;
  ScopedRandom& operator=(const ScopedRandom&) = delete;

 private:
  std::function<std::size_t(std::size_t)> previous_;
};

}  // namespace norvane
