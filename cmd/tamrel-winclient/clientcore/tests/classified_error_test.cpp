// The classified error's texts, categories and display language, and its
// journey inside wrapped error chains.
#include <gtest/gtest.h>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"

namespace tamrel::winclient {
namespace {

// A refused handshake and a refused sign-in share the category "auth". Numbers outside the named
// kinds, such as 6 and -1, fall back to "local".
TEST(ClassifiedError, CategoryOfEveryKind) {
  struct Case {
    guiFailKind kind;
    const char* want;
  };
  const Case cases[] = {
      {guiFailAddress, "address_format"}, {guiFailUnreachable, "unreachable"}, {guiFailHandshake, "auth"},
      {guiFailTunPermission, "local"},    {guiFailAuth, "auth"},               {guiFailUpdate, "update"},
      {6, "local"},                       {-1, "local"},
  };
  for (const Case& c : cases) {
    classifiedError failure;
    failure.Kind = c.kind;
    EXPECT_EQ(failure.Category(), c.want) << c.kind;
  }
}

TEST(ClassifiedError, MessageFollowsTheLanguageAndErrorIsCodeAndDetail) {
  // The fields are given in the order kind, code, detail, English text, Chinese text.
  classifiedError failure{guiFailAuth, "lease_denied", "连接租约被拒：x", "Denied.", "被拒。"};
  EXPECT_EQ(failure.Error(), "lease_denied: 连接租约被拒：x");
  {
    // The block ends this scope before the English one begins, so the two languages do not
    // overlap.
    testsupport::LanguageScope chinese("zh-TW");
    EXPECT_EQ(failure.Message(), "被拒。");
  }
  testsupport::LanguageScope english("en");
  EXPECT_EQ(failure.Message(), "Denied.");
}

// Wrapping adds context to the message but must not hide the classified error from callers that
// need its code or texts.
TEST(ClassifiedError, TravelsInsideWrappedAndJoinedChains) {
  classifiedError failure{guiFailAddress, "address_format_error", "detail", "En", "Zh"};
  base::Error carried = failure.AsError();
  EXPECT_EQ(carried.Message(), "address_format_error: detail");

  base::Error chain = base::Wrap(base::Wrap(carried, "connect"), "tamrel/winclient");
  base::Error joined = base::Join({base::NewError("first"), chain});
  // In the joined error an unrelated error comes first and the classified one sits two wraps deep
  // in the second branch, so the search has to visit branches as well as follow a single chain.
  for (const base::Error& err : {carried, chain, joined}) {
    const classifiedError* found = FindClassified(err);
    ASSERT_NE(found, nullptr) << err.Message();
    EXPECT_EQ(found->Code, "address_format_error");
    EXPECT_EQ(found->En, "En");
  }
  EXPECT_EQ(FindClassified(base::Wrap(base::NewError("plain"), "outer")), nullptr);
  // The empty error, which stands for success, is accepted and yields null.
  EXPECT_EQ(FindClassified(base::Error()), nullptr);
}

}  // namespace
}  // namespace tamrel::winclient
