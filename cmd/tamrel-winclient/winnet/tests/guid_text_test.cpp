/*
 * Checks the conversions between GUID text and bytes and the canonical form used to identify an
 * adapter. canonicalWinAdapterGUID is lenient about braces, spaces and case but yields one
 * spelling, or the legacy ownership error; windowsGUIDText and unWindowsGUIDText convert to and
 * from bytes.
 */
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/winnet/guid_text.h"

namespace tamrel::winclient {
namespace {

TEST(CanonicalWinAdapterGUIDTest, AcceptedFormsGiveTheBracedUpperCaseText) {
  // Outer spaces, doubled or absent braces and spaces inside the braces all lead to the same text,
  // so results can be compared as plain strings.
  const std::pair<std::string, std::string> cases[] = {
      {"  {{8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f405162}}  ", "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}"},
      {"8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162", "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}"},
      {"{ 8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f405162 }", "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}"},
  };
  for (const auto& [text, want] : cases) {
    auto canonical = canonicalWinAdapterGUID(text);
    ASSERT_TRUE(canonical) << text << ": " << canonical.error().Message();
    EXPECT_EQ(*canonical, want);
  }
}

TEST(CanonicalWinAdapterGUIDTest, UnreadableOrZeroGUIDIsLegacyOwnership) {
  // Dashes must split the digits 8-4-4-4-12 with nothing after them; the zero GUID has that shape
  // but names no adapter.
  const std::string cases[] = {
      "8a3c5b1e2f4d4e6a9b7c1d2e3f405162",        // no dashes
      "{00000000-0000-0000-0000-000000000000}",  // zero GUID
      "",
      "8a3c5b1e-2f4d-4e6a-9b7c1d2e-3f405162",    // wrong grouping
      "8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f40516g",    // not hex
      "8a3c5b1e-2f4d-4e6a-9b7c-1d2e3f405162-",
  };
  for (const std::string& text : cases) {
    auto canonical = canonicalWinAdapterGUID(text);
    ASSERT_FALSE(canonical) << text;
    EXPECT_EQ(canonical.error(), errLegacyAdapterOwnership) << text;
    EXPECT_EQ(canonical.error().Message(), "legacy/unknown adapter ownership; recovery state retained");
  }
}

TEST(WindowsGUIDTextTest, RoundTripsThroughTheTextForm) {
  // The bytes stand in the order of the text, so 4d 36 e9 72 prints as 4D36E972 with no swapping
  // of the leading groups.
  const wintun::GUIDBytes guid = {0x4d, 0x36, 0xe9, 0x72, 0xe3, 0x25, 0x11, 0xce,
                                  0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18};
  EXPECT_EQ(windowsGUIDText(guid), "{4D36E972-E325-11CE-BFC1-08002BE10318}");
  auto back = unWindowsGUIDText("{4d36e972-e325-11ce-bfc1-08002be10318}");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, guid);
  auto refused = unWindowsGUIDText("4d36e972e32511cebfc108002be10318");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid windows guid text");
}

}  // namespace
}  // namespace tamrel::winclient
