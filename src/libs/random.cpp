/*
 * Draws indices through a replaceable source: by default a 64-bit Mersenne Twister seeded once
 * from random_device, and a test function while a ScopedRandom lives.
 */
#include "libs/random.hpp"

#include <random>
#include <utility>

namespace norvane {
namespace {

std::size_t systemRandomIndex(std::size_t count) {
  static std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

std::function<std::size_t(std::size_t)>& source() {
  static std::function<std::size_t(std::size_t)> current = systemRandomIndex;
  return current;
}

}  // namespace

std::size_t randomIndex(std::size_t count) { return source()(count); }

ScopedRandom::ScopedRandom(std::function<std::size_t(std::size_t)> replacement)
    : previous_(std::exchange(source(), std::move(replacement))) {}

ScopedRandom::~ScopedRandom() { source() = std::move(previous_); }

}  // namespace norvane
