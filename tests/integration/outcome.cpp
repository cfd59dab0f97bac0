/*
 * Runs a piece of the client with stdout captured and turns its end into an Outcome: the status an
 * Exit carries, or status 1 with the message of any other std::exception.
 */
#include "integration/outcome.hpp"

#include <gtest/gtest.h>

#include <exception>

#include "libs/errors.hpp"

namespace norvane {

Outcome runCapturing(const std::function<void()>& body) {
  Outcome outcome;
  ::testing::internal::CaptureStdout();
  try {
    body();
  } catch (const Exit& exit) {
    outcome.status = exit.status;
  } catch (const std::exception& error) {
    outcome.status = 1;
    outcome.error = error.what();
  }
  // The capture is read after the handlers, so output printed before a throw is kept too.
  outcome.output = ::testing::internal::GetCapturedStdout();
  return outcome;
}

}  // namespace norvane
