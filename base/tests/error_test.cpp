/*
 * Checks the error type as a chain: wrapping and joining build new text around causes, while
 * sentinels, codes and carried values stay findable underneath. An empty error stands for success
 * throughout.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tamrel::base {
namespace {

// Matching goes by the identity made here, which copies share; a second NewError with the same
// text is a different error.
const Error ErrSentinel = NewError("pkg: sentinel");
const ErrorCategory kTestCodes{"test"};
const ErrorCategory kOtherCodes{"other"};

TEST(Error, SuccessIsEmpty) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Message(), "");
  EXPECT_TRUE(ok.Is(Error()));
  EXPECT_FALSE(ok.Is(ErrSentinel));
  // Wrapping a success gives a success, so a result can be wrapped without testing it first.
  EXPECT_FALSE(Wrap(ok, "outer"));
}

TEST(Error, WrapKeepsSentinelTestable) {
  Error wrapped = Wrap(Wrap(ErrSentinel, "middle"), "outer");
  EXPECT_EQ(wrapped.Message(), "outer: middle: pkg: sentinel");
  EXPECT_TRUE(Is(wrapped, ErrSentinel));
  EXPECT_FALSE(Is(wrapped, NewError("pkg: sentinel"))) << "identity, not text, decides";
  // The search runs from a wrapper down to its cause, never from the cause up.
  EXPECT_FALSE(Is(ErrSentinel, wrapped));
  Error copy = ErrSentinel;
  EXPECT_EQ(copy, ErrSentinel);
}

TEST(Error, WrapTextPutsCauseAnywhere) {
  Error err = WrapText("read failed (" + ErrSentinel.Message() + ") twice", ErrSentinel);
  EXPECT_EQ(err.Message(), "read failed (pkg: sentinel) twice");
  EXPECT_TRUE(Is(err, ErrSentinel));
}

TEST(Error, JoinSkipsSuccessesAndKeepsEach) {
  Error other = NewError("other");
  EXPECT_FALSE(Join({Error(), Error()}, "; "));
  // With a single failure among the inputs, the result compares equal to that failure, with no
  // separator added.
  EXPECT_EQ(Join({Error(), other}, "; "), other);
  Error joined = Join({ErrSentinel, Error(), Wrap(other, "ctx")}, "; ");
  EXPECT_EQ(joined.Message(), "pkg: sentinel; ctx: other");
  EXPECT_TRUE(Is(joined, ErrSentinel));
  EXPECT_TRUE(Is(joined, other));
}

TEST(Error, CodesAreSeparatedByCategory) {
  Error err = Wrap(CodeError(kTestCodes, 1058, "service disabled"), "open");
  EXPECT_EQ(err.Code(kTestCodes), 1058);
  // The code 1058 survives the wrap but is visible only under its own category, so equal numbers
  // from different categories cannot be confused.
  EXPECT_EQ(err.Code(kOtherCodes), std::nullopt);
  EXPECT_EQ(fmt::format("{}", err), "open: service disabled");
  EXPECT_EQ(fmt::format("{}", Error()), "<nil>");
}

struct Verdict {
  std::string code;
};
struct OtherPayload {
  int n = 0;
};

TEST(Error, CarriedValueIsFoundThroughWrapsAndJoins) {
  Error carried = Error::With(Verdict{"lease_denied"}, "lease_denied: refused");
  EXPECT_EQ(carried.Message(), "lease_denied: refused");
  // The value lies two wraps deep in the second member, so the search has to go past a member
  // without one and then down.
  Error chain = Join({NewError("first"), Wrap(Wrap(carried, "inner"), "outer")}, "; ");
  ASSERT_NE(As<Verdict>(chain), nullptr);
  EXPECT_EQ(As<Verdict>(chain)->code, "lease_denied");
  EXPECT_EQ(As<OtherPayload>(chain), nullptr) << "a value of another type is not taken for it";
  EXPECT_EQ(As<Verdict>(Wrap(ErrSentinel, "outer")), nullptr);
  EXPECT_EQ(As<Verdict>(Error()), nullptr);

  // Both members carry a Verdict, the second beneath a wrap, so the result shows which one the
  // search meets first.
  Error outer = WrapText("outer", Error::With(Verdict{"inner"}, "inner"));
  Error both = Join({Error::With(Verdict{"first"}, "first"), outer}, "; ");
  EXPECT_EQ(As<Verdict>(both)->code, "first") << "the first in the order Is searches";
}

}  // namespace
}  // namespace tamrel::base
