#include "wintun/names.h"

#include <openssl/sha.h>

#include <cstring>

#include "base/encoding.h"
#include "wintun/text.h"

namespace tamrel::wintun {

namespace {

bool allowedNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

base::Result<std::string> ValidateAdapterName(std::string_view name) {
  std::string_view trimmed = trimSpace(name);
  if (trimmed.empty()) return std::string(defaultAdapterName);
  if (trimmed.size() > maxAdapterNameLen) {
    return base::Fail(base::Errorf("tamrel/wintun: 適配器名 {} 超長（最多 {} 字符）", quoteText(trimmed),
                                   maxAdapterNameLen));
  }
  for (char c : trimmed) {
    if (!allowedNameByte(c)) {
      return base::Fail(base::Errorf("tamrel/wintun: 適配器名 {} 含非法字符 {}（僅允許 A-Za-z0-9._-）",
                                     quoteText(trimmed), quoteChar(static_cast<std::uint8_t>(c))));
    }
  }
  return std::string(trimmed);
}

GUIDBytes DeviceGUID(std::string_view pool, std::string_view name) {
  std::string input;
  input.reserve(pool.size() + 1 + name.size());
  input.append(pool).push_back('\0');
  input.append(name);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  GUIDBytes guid;
  std::memcpy(guid.data(), digest, guid.size());
  guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0F) | 0x50);
  guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);
  return guid;
}

base::Result<GUIDBytes> ParseGUID(std::string_view text) {
  std::string_view trimmed = trimSpace(text);
  if (trimmed.starts_with('{')) trimmed.remove_prefix(1);
  if (trimmed.ends_with('}')) trimmed.remove_suffix(1);
  std::string cleaned;
  for (char c : trimmed) {
    if (c != '-') cleaned.push_back(c);
  }
  if (cleaned.size() != 32) {
    return base::Fail(base::Errorf("tamrel/wintun: 无效的 GUID {}（需 32 个十六进制位）", quoteText(cleaned)));
  }
  auto bytes = base::HexDecode(cleaned);
  if (!bytes) {
    return base::Fail(base::WrapText(
        fmt::format("tamrel/wintun: 无效的 GUID {}: {}", quoteText(cleaned), bytes.error().Message()),
        bytes.error()));
  }
  GUIDBytes guid;
  std::memcpy(guid.data(), bytes->data(), guid.size());
  return guid;
}

platform::GUID GUIDToWindows(const GUIDBytes& bytes) {
  platform::GUID guid{};
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
  std::memcpy(guid.Data4, bytes.data() + 8, 8);
  return guid;
}

}  // namespace tamrel::wintun
