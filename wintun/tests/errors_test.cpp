/*
 * Checks how Windows error codes become the package's sentinel errors, and that the original code
 * survives the wrapping. Callers can then test an error both by sentinel, through base::Is, and by
 * number, through Code. The texts are compared as well, since they carry the failed operation and
 * the code.
 */
#include "wintun/errors.h"

#include <gtest/gtest.h>

#include "platform/win_error.h"

namespace tamrel::wintun {
namespace {

// Several codes share one sentinel: 1053, 1058 and 1062 all give ErrDriverNotStarted. Codes
// without a class of their own, here 0 and 87, give ErrAdapterFailed.
TEST(ClassifyWinError, MapsCodesToSentinels) {
  struct Case {
    std::uint32_t code;
    const base::Error* sentinel;
  } cases[] = {
      {2, &ErrComponentMissing},    {3, &ErrComponentMissing},    {126, &ErrComponentMissing},
      {127, &ErrComponentMissing},  {1060, &ErrComponentMissing}, {5, &ErrPermissionDenied},
      {1314, &ErrPermissionDenied}, {1053, &ErrDriverNotStarted}, {1058, &ErrDriverNotStarted},
      {1062, &ErrDriverNotStarted}, {0, &ErrAdapterFailed},       {87, &ErrAdapterFailed},
  };
  for (const auto& c : cases) {
    base::Error err = classifyWinError("创建适配器 Tamrel-TUN", c.code);
    EXPECT_EQ(err.Message(), "tamrel/wintun: 创建适配器 Tamrel-TUN 失败（win32=" + std::to_string(c.code) +
                                 "）: " + c.sentinel->Message());
    EXPECT_TRUE(base::Is(err, *c.sentinel)) << c.code;
    // For code 0 only the text and the sentinel are checked, not an attached Windows code.
    if (c.code != 0) {
      EXPECT_EQ(err.Code(platform::kWindowsErrorCategory), c.code);
    }
  }
}

// The two names compare equal, so a test for either one matches. For the texts, only the prefix
// and a key phrase are pinned here.
TEST(Sentinels, DriverMissingIsComponentMissingAndTextsCarryTheirKeyPhrases) {
  EXPECT_EQ(ErrDriverMissing, ErrComponentMissing);
  struct Case {
    const base::Error* err;
    const char* phrase;
  } cases[] = {{&ErrComponentMissing, "组件缺失"},
               {&ErrDriverNotStarted, "未启动"},
               {&ErrPermissionDenied, "权限不足"},
               {&ErrInitFailed, "初始化失败"},
               {&ErrAdapterFailed, "适配器创建失败"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(c.err->Message().starts_with("tamrel/wintun: "));
    EXPECT_NE(c.err->Message().find(c.phrase), std::string::npos) << c.phrase;
  }
}

// The message chains the function name, the sentinel's text and the system's text for 127, and
// both inner errors can still be found.
TEST(ErrDLLUnavailable, KeepsBothCausesTestable) {
  base::Error err = errDLLUnavailable("WintunOpenAdapter", platform::WinError(127));
  EXPECT_EQ(err.Message(),
            "tamrel/wintun: wintun.dll 不可用（WintunOpenAdapter）: tamrel/wintun: Wintun 组件缺失（请重新安装 "
            "Tamrel）: The specified procedure could not be found.");
  EXPECT_TRUE(base::Is(err, ErrComponentMissing));
  EXPECT_EQ(err.Code(platform::kWindowsErrorCategory), 127);
}

}  // namespace
}  // namespace tamrel::wintun
