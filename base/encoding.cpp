/*
 * Converts bytes to and from hex and Base64 through libsodium, sizing each buffer for what the
 * library writes and accepting a decoded text only when all of it was consumed.
 */
#include "base/encoding.h"

#include <sodium.h>

namespace tamrel::base {

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  // The extra character is for the NUL that libsodium writes; two bytes need 5 characters, and 4
  // remain after pop_back.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Fail(NewError("encoding/hex: odd length hex string"));
  // libsodium takes no null buffer, which an empty one may be.
  if (text.empty()) return Bytes{};
  Bytes out(text.size() / 2);
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, the library may stop at a bad character without failing. For "12zz" it
  // writes one byte of two, which the later checks refuse.
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end) != 0 ||
      written != out.size() || end != text.data() + text.size()) {
    return Fail(NewError("encoding/hex: invalid byte"));
  }
  return out;
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  // Room for three bytes per four characters plus one more group, so the buffer is never empty.
  // "QQ==" gets 6 bytes and is cut to the 1 written.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Fail(NewError("illegal base64 data"));
  }
  out.resize(written);
  return out;
}

}  // namespace tamrel::base
