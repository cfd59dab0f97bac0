#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace norvane {

/// Whole seconds since the Unix epoch, from the system clock unless a test replaced it.
std::int64_t currentTime();

/// Sleeps for whole seconds, unless a test replaced the sleeper.
void sleepFor(std::chrono::seconds duration);

/// Runs a check before a real sleep of `sleepFor` and whenever a signal wakes it, for the
/// lifetime of the object; a check that throws ends the sleep there.
class ScopedWakeCheck {
 public:
  explicit ScopedWakeCheck(std::function<void()> check);
  ~ScopedWakeCheck();
  ScopedWakeCheck(const ScopedWakeCheck&) = delete;
  ScopedWakeCheck& operator=(const ScopedWakeCheck&) = delete;

 private:
  std::function<void()> previous_;
};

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

/// Replaces the sleeper for the lifetime of the object (tests only): no unit test sleeps.
class ScopedSleeper {
 public:
  explicit ScopedSleeper(std::function<void(std::chrono::seconds)> sleeper);
  ~ScopedSleeper();
  ScopedSleeper(const ScopedSleeper&) = delete;
  ScopedSleeper& operator=(const ScopedSleeper&) = delete;

 private:
  std::function<void(std::chrono::seconds)> previous_;
};

}  // namespace norvane
