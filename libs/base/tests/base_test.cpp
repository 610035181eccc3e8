#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "rix/base/env.h"
#include "rix/base/error.h"
#include "rix/base/mutex.h"
#include "rix/base/panic.h"
#include "rix/test_support/result.h"

namespace rix {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return failf("not positive: {}", v);
  return v;
}

Result<int> doubled(int v) {
  const int x = RIX_TRY(parse_positive(v));
  return x * 2;
}

Status check(int v) {
  RIX_TRY(parse_positive(v));
  return {};
}

TEST(Error, DisplayJoinsTheChainOfCauses) {
  const Error root("disk full");
  const Error e = root.context("writing segment 3").context("muxer failed");
  EXPECT_EQ(e.display(), "muxer failed: writing segment 3: disk full");
  EXPECT_EQ(e.message(), "muxer failed");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "writing segment 3");
  EXPECT_EQ(e.chain().size(), 3u);
  EXPECT_EQ(fmt::format("{}", e), e.display());
}

TEST(Error, TryPropagatesErrorsAndYieldsValues) {
  EXPECT_EQ(doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().display(), "not positive: -1");
  EXPECT_TRUE(check(1).has_value());
  EXPECT_EQ(check(0).error().display(), "not positive: 0");
}

TEST(Error, CarriesAKindAndTheOsErrorThroughContext) {
  struct Case {
    int err;
    ErrorKind kind;
  };
  for (const Case c : {Case{ENOENT, ErrorKind::NotFound}, Case{EACCES, ErrorKind::PermissionDenied},
                       Case{ENOSPC, ErrorKind::StorageFull}, Case{EDQUOT, ErrorKind::StorageFull},
                       Case{ETIMEDOUT, ErrorKind::TimedOut}, Case{EAGAIN, ErrorKind::Busy}, Case{EIO, ErrorKind::Io},
                       Case{EXDEV, ErrorKind::Io}}) {
    const Error e = errno_error("opening x", c.err).context("loading the project");
    EXPECT_EQ(e.kind(), c.kind) << std::strerror(c.err);
    EXPECT_EQ(e.os_error(), c.err);
    EXPECT_EQ(e.display(), std::string("loading the project: opening x: ") + std::strerror(c.err));
  }
  EXPECT_EQ(os_error(ENOENT).display(), std::strerror(ENOENT));
  // A wrapper's own kind wins over its cause's.
  const Error wrapped = Error("bad header", Error::os("read", EIO)).with_kind(ErrorKind::InvalidData);
  EXPECT_EQ(wrapped.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(wrapped.os_error(), EIO);
  EXPECT_EQ(Error("plain").kind(), ErrorKind::Other);
  EXPECT_EQ(Error("plain").os_error(), 0);
}

TEST(Error, TestMatchersShowTheErrorText) {
  EXPECT_OK(doubled(2));
  ASSERT_OK_AND_ASSIGN(const int v, doubled(3));
  EXPECT_EQ(v, 6);
  EXPECT_THAT(doubled(-2), IsErrorWithText("not positive: -2"));
  EXPECT_THAT(doubled(-2), IsErrorWithText(::testing::HasSubstr("positive")));
  const Result<int> missing = std::unexpected(errno_error("open", ENOENT));
  EXPECT_THAT(missing, IsErrorOfKind(ErrorKind::NotFound));
  EXPECT_THAT(missing, ::testing::Not(IsErrorOfKind(ErrorKind::Io)));
  EXPECT_THAT(doubled(1), ::testing::Not(IsErrorOfKind(ErrorKind::Other)));
}

TEST(Panic, CatchPanicReportsAndReturnsNothing) {
  std::string seen;
  set_panic_reporter([&](PanicKind kind, std::string_view where, std::string_view msg) {
    EXPECT_EQ(kind, PanicKind::Suppressed);
    seen = std::string(where) + "|" + std::string(msg);
  });
  const auto r = catch_panic("task", [] {
    panicf("index {} out of range", 7);
    return 1;
  });
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(seen, "task|index 7 out of range");
  const auto ok = catch_panic("task", [] { return 5; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 5);
  set_panic_reporter(nullptr);
}

TEST(PanicDeathTest, FatalAborts) {
  EXPECT_DEATH(fatal("overflow when adding duration to instant"), "overflow when adding duration to instant");
}

TEST(Mutex, PanicWhileHeldPoisonsIt) {
  Mutex<int> m(1);
  set_panic_reporter([](PanicKind, std::string_view, std::string_view) {});
  catch_panic("holder", [&] {
    auto g = m.lock();
    *g = 2;
    panic("boom");
  });
  set_panic_reporter(nullptr);
  EXPECT_TRUE(m.is_poisoned());
  auto g = m.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 2);
}

TEST(Mutex, TryLockNeverWaits) {
  Mutex<int> m(0);
  auto held = m.lock();
  std::thread([&] { EXPECT_FALSE(m.try_lock().has_value()); }).join();
}

struct EnvCase {
  const char* text;
  std::optional<std::uint64_t> unsigned_value;
  std::optional<std::int64_t> signed_value;
};

TEST(Env, NumberParsingTable) {
  const EnvCase cases[] = {
      {"+20", 20, 20},
      {"0", 0, 0},
      {"007", 7, 7},
      {"-1", std::nullopt, -1},
      {"-2", std::nullopt, -2},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env::parse_unsigned(c.text), c.unsigned_value) << c.text;
    EXPECT_EQ(env::parse_signed(c.text), c.signed_value) << c.text;
  }
}

TEST(Env, BufferSizeFallsBackOnBadValues) {
  ::unsetenv("RIX_TEST_BUFFER");
  EXPECT_EQ(env::buffer_size("RIX_TEST_BUFFER", 15), 15u);
  ::setenv("RIX_TEST_BUFFER", "+64", 1);
  EXPECT_EQ(env::buffer_size("RIX_TEST_BUFFER", 15), 64u);
  ::setenv("RIX_TEST_BUFFER", "-5", 1);
  EXPECT_EQ(env::buffer_size("RIX_TEST_BUFFER", 15), 15u);
  EXPECT_EQ(env::signed_value("RIX_TEST_BUFFER", 8), -5);
  ::unsetenv("RIX_TEST_BUFFER");
}

}  // namespace
}  // namespace rix

#include "rix/base/utf8.h"

namespace rix {
namespace {

struct Utf8Case {
  std::string_view input;
  bool valid;
  std::string_view lossy;
};

TEST(Utf8, ValidityAndLossyReplacementTable) {
  const Utf8Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xA5", true, "\xF0\x9F\x8E\xA5"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                              // truncated: one maximal prefix
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.input), c.valid) << c.input;
    EXPECT_EQ(utf8::lossy(c.input), c.lossy) << c.input;
  }
  std::uint32_t cp = 0;
  EXPECT_EQ(utf8::decode("\xE2\x82\xAC", 0, cp), 3u);
  EXPECT_EQ(cp, 0x20ACu);
  EXPECT_EQ(utf8::decode("\xE2\x82", 0, cp), 0u);
}

}  // namespace
}  // namespace rix
