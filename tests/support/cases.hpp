#pragma once
// Tables of cases in which each input is either accepted or refused with an
// exact message.
#include <string_view>

#include <gtest/gtest.h>

#include "common/error.hpp"

namespace corvane::test {

// With an empty error, r must hold a value; else r must have failed with
// exactly that message. context names the case in a failure.
template <class T>
void expectOutcome(const Result<T>& r, std::string_view error, std::string_view context) {
  if (error.empty()) {
    EXPECT_TRUE(r.has_value()) << context << "\n -> " << (r ? "" : r.error().message);
  } else {
    ASSERT_FALSE(r.has_value()) << context;
    EXPECT_EQ(r.error().message, error) << context;
  }
}

}  // namespace corvane::test
