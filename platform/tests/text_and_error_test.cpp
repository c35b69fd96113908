#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::platform {
namespace {

TEST(Utf16, RoundTripsAndRefusesWhatWindowsCannotTake) {
  for (std::string text : {"Tamrel-TUN", "適配器 ✓", "emoji 😀", ""}) {
    auto wide = UTF16FromString(text);
    ASSERT_TRUE(wide) << text;
    EXPECT_EQ(Utf16ToUtf8(wide->c_str()), text);
  }
  EXPECT_EQ(*UTF16FromString("😀"), u"😀");

  for (std::string bad : {std::string("a\0b", 3), std::string("\xff"), std::string("\xc3"),
                          std::string("\xc0\xaf"), std::string("\xed\xa0\x80")}) {
    auto wide = UTF16FromString(bad);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().Message(), "invalid argument");
  }
  const char16_t lone_surrogate[] = {u'a', 0xD800, 0};
  EXPECT_FALSE(Utf16ToUtf8(lone_surrogate));
}

TEST(WinError, CarriesTheCodeInItsOwnCategory) {
  base::Error err = WinError(ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(err.Message(), "The specified module could not be found.");
  EXPECT_EQ(err.Code(kWindowsErrorCategory), 126);
  base::ErrorCategory errno_like{"errno"};
  EXPECT_FALSE(err.Code(errno_like));
  EXPECT_EQ(WinError(4242).Message(), "Windows error 4242");
  EXPECT_EQ(base::Wrap(WinError(5), "outer").Code(kWindowsErrorCategory), 5);
}

}  // namespace
}  // namespace tamrel::platform
