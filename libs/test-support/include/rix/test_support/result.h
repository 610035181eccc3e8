#pragma once
// GoogleTest helpers for Result values: a failing check prints the error's
// whole display text instead of a bare "false".
//
//   EXPECT_OK(save(project));
//   ASSERT_OK_AND_ASSIGN(auto meta, RecordingMeta::load(folder));
//   EXPECT_THAT(load(fifo), IsErrorOfKind(rix::ErrorKind::InvalidInput));
//   EXPECT_THAT(parse("{"), IsErrorWithText("EOF while parsing an object at line 1 column 1"));

#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rix/base/error.h"

namespace rix::testing {

// The display text of a result's error ("" for a value), for failure messages.
template <typename R>
std::string error_text(const R& r) {
  if (r.has_value()) return {};
  if constexpr (requires { r.error().display(); }) {
    return r.error().display();
  } else if constexpr (requires { std::string(r.error()); }) {
    return std::string(r.error());
  } else {
    return ::testing::PrintToString(r.error());
  }
}

}  // namespace rix::testing

#define RIX_RESULT_CHECK_(check, expr)                                                                 \
  do {                                                                                                 \
    const auto& rix_result_ = (expr);                                                                  \
    check(rix_result_.has_value()) << #expr << " failed: " << ::rix::testing::error_text(rix_result_); \
  } while (false)

#define EXPECT_OK(expr) RIX_RESULT_CHECK_(EXPECT_TRUE, expr)
#define ASSERT_OK(expr) RIX_RESULT_CHECK_(ASSERT_TRUE, expr)

#define RIX_CONCAT_INNER_(a, b) a##b
#define RIX_CONCAT_(a, b) RIX_CONCAT_INNER_(a, b)

// Evaluates `expr` (a Result), fails the test with its error text when it
// holds an error, else moves the value into `lhs` (a declaration or a name).
#define ASSERT_OK_AND_ASSIGN(lhs, expr) RIX_ASSERT_OK_AND_ASSIGN_IMPL_(RIX_CONCAT_(rix_result_, __LINE__), lhs, expr)
#define RIX_ASSERT_OK_AND_ASSIGN_IMPL_(tmp, lhs, expr)                                     \
  auto tmp = (expr);                                                                       \
  ASSERT_TRUE(tmp.has_value()) << #expr << " failed: " << ::rix::testing::error_text(tmp); \
  lhs = std::move(*tmp)

// Matches a Result holding an error (or an Error) of the given kind.
MATCHER_P(IsErrorOfKind, kind, std::string("is an error of kind \"") + std::string(::rix::to_string(kind)) + "\"") {
  if constexpr (requires { arg.has_value(); }) {
    if (arg.has_value()) {
      *result_listener << "holds a value";
      return false;
    }
    const ::rix::Error& e = arg.error();
    *result_listener << "error of kind \"" << ::rix::to_string(e.kind()) << "\": " << e.display();
    return e.kind() == kind;
  } else {
    const ::rix::Error& e = arg;
    *result_listener << "error of kind \"" << ::rix::to_string(e.kind()) << "\": " << e.display();
    return e.kind() == kind;
  }
}

// Matches a Result holding an error whose display text matches `text` (a
// string or a string matcher such as HasSubstr).
MATCHER_P(IsErrorWithText, text, "is an error whose text " + ::testing::DescribeMatcher<std::string>(text)) {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  const std::string shown = ::rix::testing::error_text(arg);
  *result_listener << "error text \"" << shown << "\"";
  return ::testing::Matches(::testing::SafeMatcherCast<const std::string&>(text))(shown);
}
