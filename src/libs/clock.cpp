#include "libs/clock.hpp"

#include <chrono>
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

}  // namespace

std::int64_t currentTime() { return clock()(); }

ScopedClock::ScopedClock(std::function<std::int64_t()> replacement)
    : previous_(std::exchange(clock(), std::move(replacement))) {}

ScopedClock::~ScopedClock() { clock() = std::move(previous_); }

}  // namespace norvane
