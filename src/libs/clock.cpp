#include "libs/clock.hpp"

#include <chrono>
#include <thread>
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

std::function<void(std::chrono::seconds)>& sleeper() {
  static std::function<void(std::chrono::seconds)> current = [](std::chrono::seconds duration) {
    std::this_thread::sleep_for(duration);
  };
  return current;
}

}  // namespace

void sleepFor(std::chrono::seconds duration) { sleeper()(duration); }

ScopedSleeper::ScopedSleeper(std::function<void(std::chrono::seconds)> replacement)
    : previous_(std::exchange(sleeper(), std::move(replacement))) {}

ScopedSleeper::~ScopedSleeper() { sleeper() = std::move(previous_); }

std::int64_t currentTime() { return clock()(); }

ScopedClock::ScopedClock(std::function<std::int64_t()> replacement)
    : previous_(std::exchange(clock(), std::move(replacement))) {}

ScopedClock::~ScopedClock() { clock() = std::move(previous_); }

}  // namespace norvane
