/*
 * Checks the hex and Base64 codecs on good and malformed input, and the big-endian integer helpers
 * by writing and reading back one buffer.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/sodium.h"

namespace tamrel::base {
namespace {

TEST(Encoding, HexAndBase64RoundTrip) {
  EnsureSodium();
  Bytes data = {0x00, 0x01, 0xab, 0xff};
  EXPECT_EQ(HexEncode(data), "0001abff");
  EXPECT_EQ(*HexDecode("0001ABff"), data);
  // An odd digit count and non-hex letters fail, while empty text succeeds with no bytes.
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
  ASSERT_TRUE(HexDecode(""));
  EXPECT_TRUE(HexDecode("")->empty());
  EXPECT_EQ(Base64Encode(AsBytes("foob")), "Zm9vYg==");
  EXPECT_EQ(*Base64Decode("Zm9vYg=="), Bytes({'f', 'o', 'o', 'b'}));
  // Four bytes leave one over after a group of three, so two padding characters are required.
  EXPECT_FALSE(Base64Decode("Zm9vYg="));
  EXPECT_EQ(Base64Encode({}), "");
}

TEST(Bytes, BigEndian) {
  std::uint8_t buf[8];
  PutUint64(buf, 0x0102030405060708ULL);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[7], 8);
  EXPECT_EQ(Uint64(buf), 0x0102030405060708ULL);
  PutUint16(buf, 0xbeef);
  EXPECT_EQ(Uint16(buf), 0xbeef);
  PutUint32(buf, 0xdeadbeef);
  EXPECT_EQ(Uint32(buf), 0xdeadbeefU);
}

}  // namespace
}  // namespace tamrel::base
