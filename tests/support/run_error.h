// Error paths tested in the test's own process: the run error that a call
// raised, with its code and text.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/messages.h"

// The run error that body raised; a failure of the test, and code -1000,
// when body returned.
inline RunError ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunError& error) {
    return error;
  }
  ADD_FAILURE() << "no run error was raised";
  return {-1000, ""};
}

// Expects statement to raise a run error with the code, whose text the
// matcher accepts.
#define EXPECT_RUN_ERROR(statement, expected_code, text_matcher) \
  do {                                                           \
    const RunError error_ = ErrorOf([&] { statement; });         \
    EXPECT_EQ(error_.code, expected_code);                       \
    EXPECT_THAT(error_.text, text_matcher);                      \
  } while (0)
