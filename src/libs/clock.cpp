/*
 * Keeps three process-wide replaceable hooks (the clock, the sleeper and a wake check) in
 * function-local statics. Each scoped class swaps a hook in when built and restores the previous
 * one when destroyed, so they nest only when destroyed in reverse order. The real sleeper runs the
 * wake check, then sleeps with nanosleep, running the check again after each signal interruption.
 */
#include "libs/clock.hpp"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

namespace norvane {
namespace {

std::int64_t systemTime() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::function<std::int64_t()>& clock() {
  static std::function<std::int64_t()> current = systemTime;
  return current;
}

std::function<void()>& wakeCheck() {
  static std::function<void()> current;
  return current;
}

// Not std::this_thread::sleep_for, which sleeps on through every signal.
void sleepThroughSignals(std::chrono::seconds duration) {
  // Also before: the signal may have come while a command ran.
  if (wakeCheck()) wakeCheck()();
  // nanosleep writes the unslept time back into left, so each retry sleeps only what remains
  // rather than the full duration.
  timespec left{static_cast<std::time_t>(duration.count()), 0};
  // Any error other than EINTR ends the sleep without a report.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (wakeCheck()) wakeCheck()();
  }
}

std::function<void(std::chrono::seconds)>& sleeper() {
  static std::function<void(std::chrono::seconds)> current = sleepThroughSignals;
  return current;
}

}  // namespace

void sleepFor(std::chrono::seconds duration) { sleeper()(duration); }

ScopedWakeCheck::ScopedWakeCheck(std::function<void()> check)
    : previous_(std::exchange(wakeCheck(), std::move(check))) {}

ScopedWakeCheck::~ScopedWakeCheck() { wakeCheck() = std::move(previous_); }

ScopedSleeper::ScopedSleeper(std::function<void(std::chrono::seconds)> replacement)
    : previous_(std::exchange(sleeper(), std::move(replacement))) {}

ScopedSleeper::~ScopedSleeper() { sleeper() = std::move(previous_); }

std::int64_t currentTime() { return clock()(); }

ScopedClock::ScopedClock(std::function<std::int64_t()> replacement)
    : previous_(std::exchange(clock(), std::move(replacement))) {}

ScopedClock::~ScopedClock() { clock() = std::move(previous_); }

}  // namespace norvane
