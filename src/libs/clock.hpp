#pragma once

#include <cstdint>
#include <functional>

namespace norvane {

/// Whole seconds since the Unix epoch, from the system clock unless a test replaced it.
std::int64_t currentTime();

/// Replaces the clock for the lifetime of the object (tests only).
class ScopedClock {
 public:
  explicit ScopedClock(std::function<std::int64_t()> clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::function<std::int64_t()> previous_;
};

}  // namespace norvane
