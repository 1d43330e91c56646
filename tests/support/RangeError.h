// Checks shared by the test suites.
#pragma once

#include <Zol/Exception>

#include <gtest/gtest.h>

namespace testsupport {

// The framework's range error with exactly `text`, from fn().
template <class Fn>
void expectRangeError(Fn fn, char const* text) {
  try {
    fn();
    ADD_FAILURE() << "no range error, expected \"" << text << "\"";
  } catch (Zol::RangeException const& e) {
    EXPECT_EQ(e.text().str(), text);
  }
}

} // namespace testsupport
