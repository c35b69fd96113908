#include "platform/advapi32.h"
#include "platform/advapi32/memory_views.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"

namespace tamrel::platform {

namespace {

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size) {
  if (descriptor == nullptr || revision != SDDL_REVISION_1) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<std::string> text = Utf16ToUtf8(sddl);
  std::optional<SecurityDescriptor> parsed = text ? ParseSddl(*text) : std::nullopt;
  if (!parsed) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> bytes = SelfRelativeBytes(*parsed);
  *descriptor = LocalAllocCopy(bytes);
  if (*descriptor == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (size != nullptr) *size = static_cast<ULONG>(bytes.size());
  return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                          SECURITY_INFORMATION info, LPWSTR* sddl, ULONG* length) {
  if (sddl == nullptr || revision != SDDL_REVISION_1) return Fail(ERROR_INVALID_PARAMETER);
  auto parsed = advapi32::DescriptorAt(descriptor);
  if (!parsed) return Fail(ERROR_INVALID_SECURITY_DESCR);
  std::string text = FormatSddl(*parsed, info);
  *sddl = advapi32::LocalText(text);
  if (*sddl == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // SDDL is ASCII, one UTF-16 unit a character.
  if (length != nullptr) *length = static_cast<ULONG>(text.size() + 1);
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (text == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto parsed = advapi32::SidAt(sid);
  if (!parsed) return Fail(ERROR_INVALID_SID);
  *text = advapi32::LocalText(SidText(*parsed));
  if (*text == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  if (sid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<std::string> utf8 = Utf16ToUtf8(text);
  std::optional<Sid> parsed = utf8 ? ParseSid(*utf8, true) : std::nullopt;
  if (!parsed) return Fail(ERROR_INVALID_SID);
  *sid = LocalAllocCopy(SidBytes(*parsed));
  if (*sid == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

}  // namespace tamrel::platform
