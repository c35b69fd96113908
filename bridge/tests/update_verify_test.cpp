/*
 * Signs files in a temporary directory with a key made at run time and checks how VerifyUpdate
 * answers. The fixture gives each test its own directory and Ed25519 key. A test first builds good
 * input, then spoils one part of it and compares the error text with the text of the step that
 * must refuse it. The texts also pin an order: the file is read before the signature is decoded,
 * and the signature is decoded before the key. The last test needs no file and checks only the
 * form of the built-in public key.
 */
#include "bridge/update_verify.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "bridge/tests/update_signing.h"
#include "bridge/update_key.h"
#include "platform/testsupport/netns.h"

namespace tamrel::bridge {
namespace {

using testsupport::SigningKey;
using namespace std::string_literals;

// One text covers every signature that decodes but does not match, wrong lengths included, so the
// tests compare it whole.
constexpr const char* kMismatch = "验签失败（签名不匹配）";

class UpdateVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "update_verify_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once the directory exists: after a failed mkdtemp it stays empty, and TearDown
    // removes nothing.
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An existing file is truncated, so a loop can reuse one name. The temporary stream closes at
  // the end of its statement, which puts the bytes in the file before the path is returned.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A file that cannot be opened reads as an empty string, so callers must check the size.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
  const SigningKey key_ = SigningKey::Ed25519();
  // The s suffix keeps the length, so the zero byte and what follows it stay in the content. A
  // plain literal would end at \x00.
  const std::string content_ = "tamrel-setup.exe\x00\x01\x02 build 2026123100001"s;
};

// What a release signer does with the stock tool: sign the file's raw bytes.
TEST_F(UpdateVerify, AcceptsAFileSignedByTheOpensslTool) {
  const std::string file = WriteFile("update.exe", content_);
  const std::string keyFile = (dir_ / "signer.pem").string();
  const std::string sigFile = (dir_ / "update.sig").string();
  key_.WritePrivateKeyPEM(keyFile);
  // With -rawin the tool signs the message itself instead of taking the input as a ready digest,
  // which is what Ed25519 expects.
  ASSERT_EQ(platform::testsupport::RunProgram(
                {"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", keyFile, "-in", file, "-out", sigFile}),
            0);
  const std::string signature = ReadFile(sigFile);
  // A raw Ed25519 signature has 64 bytes. The check also stops the test when the tool left no file
  // to read.
  ASSERT_EQ(signature.size(), 64u);

  // The tool writes raw bytes, while VerifyUpdate takes Base64. An Error that converts to false
  // means success.
  const base::Error err = VerifyUpdate(file, base::Base64Encode(base::AsBytes(signature)), key_.PublicKeyBase64());
  EXPECT_FALSE(err) << err.Message();
}

// Ed25519 can sign a message of zero bytes, so an empty read must not count as a failed one.
TEST_F(UpdateVerify, AcceptsAnEmptyFile) {
  const std::string file = WriteFile("empty.exe", "");
  const base::Error err = VerifyUpdate(file, key_.SignBase64(""), key_.PublicKeyBase64());
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(UpdateVerify, RefusesASignatureThatDoesNotMatch) {
  const std::vector<std::uint8_t> good = key_.Sign(base::AsBytes(content_));
  std::string changedByte = content_;
  // XOR with 1 changes the byte whatever its value, and the file keeps its length.
  changedByte[changedByte.size() / 2] ^= 0x01;
  std::vector<std::uint8_t> flippedSignature = good;
  flippedSignature[10] ^= 0x80;
  const std::vector<std::uint8_t> short63(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> long65 = good;
  long65.push_back(0);

  struct Case {
    std::string name;
    std::string fileContent;
    std::vector<std::uint8_t> signature;
    std::string publicKey;
  };
  // The wrong lengths and the empty signature are valid Base64, so they get past decoding and must
  // fail as a mismatch. The last two rows use well-formed keys that did not make the signature, so
  // parsing succeeds and only the match fails.
  const Case cases[] = {
      {"file changed by one byte", changedByte, good, key_.PublicKeyBase64()},
      {"file with a byte appended", content_ + "x", good, key_.PublicKeyBase64()},
      {"signature changed by one bit", content_, flippedSignature, key_.PublicKeyBase64()},
      {"signature of 63 bytes", content_, short63, key_.PublicKeyBase64()},
      {"signature of 65 bytes", content_, long65, key_.PublicKeyBase64()},
      {"empty signature", content_, {}, key_.PublicKeyBase64()},
      {"another key", content_, good, SigningKey::Ed25519().PublicKeyBase64()},
      {"the built-in key", content_, good, std::string(updateSigningPublicKey)},
  };
  for (const Case& c : cases) {
    const std::string file = WriteFile("update.exe", c.fileContent);
    const base::Error err = VerifyUpdate(file, base::Base64Encode(c.signature), c.publicKey);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), kMismatch) << c.name;
  }
}

TEST_F(UpdateVerify, RefusesAKeyThatIsNotAnEd25519SubjectPublicKeyInfo) {
  const std::vector<std::uint8_t> der = key_.PublicKeyDER();
  std::vector<std::uint8_t> trailing = der;
  // The first 44 bytes still form a complete key, so the refusal depends on noticing that input is
  // left over.
  trailing.push_back(0);
  const std::vector<std::uint8_t> cut(der.begin(), der.end() - 1);
  // The bare 32-byte key, as libsodium would hold it, is no SubjectPublicKeyInfo.
  const std::vector<std::uint8_t> raw(der.end() - 32, der.end());

  struct Case {
    std::string name;
    std::vector<std::uint8_t> key;
    std::string want;  // the whole text, or its start when it ends with ": "
  };
  // The RSA key is a valid SubjectPublicKeyInfo of the wrong type and has a fixed text. The other
  // rows fail in parsing, where the cause follows the prefix.
  const Case cases[] = {
      {"RSA key", SigningKey::RSA().PublicKeyDER(), "公钥解析失败: 不是 ed25519 公钥"},
      {"raw 32-byte key", raw, "公钥解析失败: "},
      {"cut by one byte", cut, "公钥解析失败: "},
      {"trailing byte", trailing, "公钥解析失败: "},
      {"empty", {}, "公钥解析失败: "},
  };
  const std::string file = WriteFile("update.exe", content_);
  for (const Case& c : cases) {
    const base::Error err = VerifyUpdate(file, key_.SignBase64(content_), base::Base64Encode(c.key));
    ASSERT_TRUE(err) << c.name;
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(err.Message().starts_with(c.want)) << c.name << ": " << err.Message();
      EXPECT_GT(err.Message().size(), c.want.size()) << c.name << ": the cause is missing";
    } else {
      EXPECT_EQ(err.Message(), c.want) << c.name;
    }
  }
}

// Only standard Base64 with its padding is taken; each text fails at its own
// step, the signature's before the key's.
TEST_F(UpdateVerify, RefusesBase64ThatIsNotStandardAndPadded) {
  const std::string signature = key_.SignBase64(content_);  // 64 bytes: ends "=="
  const std::string publicKey = key_.PublicKeyBase64();     // 44 bytes: ends "="
  ASSERT_TRUE(signature.ends_with("=="));
  ASSERT_EQ(publicKey.size(), 60u);
  ASSERT_TRUE(publicKey.ends_with("="));
  // 64 bytes encode to 88 characters. Without the two padding signs 86 remain, which is no
  // multiple of four.
  const std::string unpaddedSignature = signature.substr(0, signature.size() - 2);
  const std::string unpaddedKey = publicKey.substr(0, publicKey.size() - 1);
  std::string urlSafeSignature = signature;
  // The '-' belongs to the URL-safe alphabet only; standard Base64 has '+' in its place.
  urlSafeSignature[0] = '-';
  std::string spacedKey = publicKey;
  spacedKey.insert(20, " ");

  struct Case {
    std::string name;
    std::string signature;
    std::string publicKey;
    std::string want;
  };
  const Case cases[] = {
      {"unpadded signature", unpaddedSignature, publicKey, "签名 base64 解码失败: illegal base64 data"},
      {"URL-safe signature", urlSafeSignature, publicKey, "签名 base64 解码失败: illegal base64 data"},
      {"unpadded key", signature, unpaddedKey, "公钥 base64 解码失败: illegal base64 data"},
      {"key with a space", signature, spacedKey, "公钥 base64 解码失败: illegal base64 data"},
      {"both bad", unpaddedSignature, unpaddedKey, "签名 base64 解码失败: illegal base64 data"},
  };
  const std::string file = WriteFile("update.exe", content_);
  // Control run: the unspoilt pair is accepted, so each refusal below comes from the changed text.
  ASSERT_FALSE(VerifyUpdate(file, signature, publicKey)) << "the padded texts verify";
  for (const Case& c : cases) {
    const base::Error err = VerifyUpdate(file, c.signature, c.publicKey);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
}

// The file is read first: a missing file is reported even when the texts
// are bad too.
TEST_F(UpdateVerify, ReportsAFileThatCannotBeRead) {
  const std::string missing = (dir_ / "missing.exe").string();
  const std::string directory = dir_.string();
  struct Case {
    std::string name;
    std::string path;
    std::string signature;
    std::string want;
  };
  const std::string notFound = "读取更新包文件失败: open " + missing + ": No such file or directory";
  // "!" is not Base64, so the second row would give a decoding error if the file were not read
  // first. A directory can be opened for reading but not read, so its text names read instead of
  // open.
  const Case cases[] = {
      {"missing", missing, key_.SignBase64(content_), notFound},
      {"missing, bad signature", missing, "!", notFound},
      {"directory", directory, key_.SignBase64(content_), "读取更新包文件失败: read " + directory + ": Is a directory"},
  };
  for (const Case& c : cases) {
    const base::Error err = VerifyUpdate(c.path, c.signature, key_.PublicKeyBase64());
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
}

TEST(UpdateSigningKey, IsTheBase64OfA44ByteEd25519SubjectPublicKeyInfo) {
  // 44 bytes fill 14 groups of three with two bytes over, so Base64 gives 15 groups of four
  // characters, 60 in all.
  EXPECT_EQ(updateSigningPublicKey.size(), 60u);
  auto der = base::Base64Decode(updateSigningPublicKey);
  ASSERT_TRUE(der) << der.error().Message();
  ASSERT_EQ(der->size(), 44u);
  // d2i_PUBKEY moves the pointer it is given past what it parsed, so it gets a copy.
  const unsigned char* cursor = der->data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size()));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(key), EVP_PKEY_ED25519);
  // The cursor at the end shows that no bytes follow the key.
  EXPECT_EQ(cursor, der->data() + der->size());
  EVP_PKEY_free(key);
}

}  // namespace
}  // namespace tamrel::bridge
