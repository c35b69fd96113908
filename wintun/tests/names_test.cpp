/*
 * Checks adapter names and the GUIDs made from them. A name is trimmed, defaulted when empty and
 * then checked for length and characters; DeviceGUID turns a pair of strings into fixed bytes, and
 * GUIDToWindows lays those bytes out as the Windows structure. ParseGUID reads the same bytes from
 * text.
 */
#include "wintun/names.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace tamrel::wintun {
namespace {

// Trimming comes before the other checks, so a name of blanks counts as empty and gets the
// default. 64 characters is the last length accepted.
TEST(ValidateAdapterName, Cases) {
  struct Case {
    std::string name;
    std::string want;  // the name to use, or the error text
    bool ok;
  } cases[] = {
      {"  my-tun\t", "my-tun", true},
      {"   ", "Tamrel-TUN", true},
      {"", "Tamrel-TUN", true},
      {"Tamrel_TUN.2", "Tamrel_TUN.2", true},
      {std::string(64, 'a'), std::string(64, 'a'), true},
      {std::string(65, 'a'),
       "tamrel/wintun: 適配器名 \"" + std::string(65, 'a') + "\" 超長（最多 64 字符）", false},
      {" my tun ", "tamrel/wintun: 適配器名 \"my tun\" 含非法字符 ' '（僅允許 A-Za-z0-9._-）", false},
      {"tun/0", "tamrel/wintun: 適配器名 \"tun/0\" 含非法字符 '/'（僅允許 A-Za-z0-9._-）", false},
      {"a\"b\x01", "tamrel/wintun: 適配器名 \"a\\\"b\\x01\" 含非法字符 '\"'（僅允許 A-Za-z0-9._-）", false},
      {"適配器", "tamrel/wintun: 適配器名 \"適配器\" 含非法字符 'é'（僅允許 A-Za-z0-9._-）", false},
      // A control character beyond ASCII is escaped; a byte that is not
      // well-formed UTF-8 (here a surrogate's encoding) is shown byte by byte.
      {"a\xc2\x85" "b", "tamrel/wintun: 適配器名 \"a\\u0085b\" 含非法字符 'Â'（僅允許 A-Za-z0-9._-）", false},
      {"\xed\xa0\x80", "tamrel/wintun: 適配器名 \"\\xed\\xa0\\x80\" 含非法字符 'í'（僅允許 A-Za-z0-9._-）", false},
  };
  for (const auto& c : cases) {
    // The error quotes the whole trimmed name but names only the first bad byte, shown as the
    // character with that value. The first byte of "適" is 0xE9, so the message says 'é'.
    auto got = ValidateAdapterName(c.name);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want);
  }
}

TEST(DeviceGUID, IsFixedForTheDefaultNamesAndMarkedAsVersion5) {
  // Any change to how the GUID is derived breaks this value. Byte 6 is 0x52, whose high four bits
  // are 5, and byte 8 is 0xb6, whose top two bits are 2.
  GUIDBytes guid = DeviceGUID("Tamrel", "Tamrel-TUN");
  EXPECT_EQ(base::HexEncode(guid), "485a4506915e52c8b656e0aaa63a638b");
  EXPECT_EQ(guid[6] >> 4, 5);
  EXPECT_EQ(guid[8] >> 6, 2);
  // The zero byte keeps ("ab", "c") and ("a", "bc") apart.
  EXPECT_NE(DeviceGUID("ab", "c"), DeviceGUID("a", "bc"));
}

// Bytes 00 11 22 33 become 0x33221100 in Data1, while Data4 keeps its bytes in order.
TEST(GUIDToWindows, FirstThreeFieldsAreLittleEndian) {
  auto bytes = *ParseGUID("00112233-4455-6677-8899-aabbccddeeff");
  platform::GUID guid = GUIDToWindows(bytes);
  EXPECT_EQ(guid.Data1, 0x33221100u);
  EXPECT_EQ(guid.Data2, 0x5544);
  EXPECT_EQ(guid.Data3, 0x7766);
  EXPECT_EQ(guid.Data4[0], 0x88);
  EXPECT_EQ(guid.Data4[7], 0xff);
  // As a memory image it is the 16 bytes in order.
  EXPECT_EQ(std::memcmp(&guid, bytes.data(), 16), 0);
}

TEST(ParseGUID, Cases) {
  const std::string digits = "00112233445566778899aabbccddeeff";
  for (std::string text : {"{00112233-4455-6677-8899-AABBCCDDEEFF}", " 00112233-4455-6677-8899-aabbccddeeff ",
                           "00112233445566778899aabbccddeeff"}) {
    auto guid = ParseGUID(text);
    ASSERT_TRUE(guid) << text;
    EXPECT_EQ(base::HexEncode(*guid), digits) << text;
  }

  // Braces and hyphens are dropped before the digits are counted, which leaves 31 here. The error
  // quotes the stripped text.
  auto short_text = ParseGUID("{0011223344556677-8899aabbccddeef}");
  ASSERT_FALSE(short_text);
  EXPECT_EQ(short_text.error().Message(),
            "tamrel/wintun: 无效的 GUID \"00112233445566778899aabbccddeef\"（需 32 个十六进制位）");

  // This text has 32 characters and passes the length check, so the 'g' is caught only by the hex
  // decoding, whose error is kept as the cause.
  auto bad_digit = ParseGUID("0011223344556677889gaabbccddeeff");
  ASSERT_FALSE(bad_digit);
  EXPECT_TRUE(bad_digit.error().Message().starts_with(
      "tamrel/wintun: 无效的 GUID \"0011223344556677889gaabbccddeeff\": "))
      << bad_digit.error().Message();
  ASSERT_EQ(bad_digit.error().Causes().size(), 1u) << "the decoding error stays testable";
}

}  // namespace
}  // namespace tamrel::wintun
