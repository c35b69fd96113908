/*
 * Converts security descriptors to and from SDDL text, with the same letter tables serving both
 * directions. Parsing splits the text into owner, group and DACL parts, the DACL into entries, and
 * each entry into six fields; a failure at any depth yields nothing for the whole text. Formatting
 * writes the parts in a fixed order and falls back to hexadecimal for masks the letters cannot
 * express, so that parsing gives the same mask back.
 */
#include <charconv>

#include <fmt/format.h>

#include "platform/security_descriptor.h"

namespace tamrel::platform {

namespace {

struct Letters {
  std::string_view text;
  DWORD value;
};

// Whole-mask names come first: a mask that equals one is written as it.
const Letters kFileRights[] = {
    {"FA", FILE_ALL_ACCESS},
    {"FR", FILE_GENERIC_READ},
    {"FW", FILE_GENERIC_WRITE},
    {"FX", FILE_GENERIC_EXECUTE},
};

// Each value is a single bit, which lets RightsSddl strip them from a mask one by one. "WD" here
// is WRITE_DAC; the same letters in the SID field mean Everyone.
const Letters kBitRights[] = {
    {"GA", GENERIC_ALL},   {"GR", GENERIC_READ}, {"GW", GENERIC_WRITE}, {"GX", GENERIC_EXECUTE},
    {"RC", READ_CONTROL},  {"SD", DELETE},       {"WD", WRITE_DAC},     {"WO", WRITE_OWNER},
};

const Letters kAceFlags[] = {
    {"OI", OBJECT_INHERIT_ACE},       {"CI", CONTAINER_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},         {"ID", INHERITED_ACE},
};

const Letters kAceTypes[] = {
    {"A", ACCESS_ALLOWED_ACE_TYPE},
    {"D", ACCESS_DENIED_ACE_TYPE},
};

std::optional<DWORD> LookUp(std::span<const Letters> table, std::string_view text) {
  for (const Letters& entry : table) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

std::optional<ACCESS_MASK> ParseRights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    ACCESS_MASK mask = 0;
    std::string_view digits = text.substr(2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
    // All digits must be used and fit 32 bits: "0x", "0x12g" and "0x1ffffffff" are refused.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return mask;
  }
  // Rights may not be empty, unlike flags; a zero mask has to be spelled "0x0".
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  ACCESS_MASK mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::string_view letters = text.substr(i, 2);
    auto value = LookUp(kFileRights, letters);
    if (!value) value = LookUp(kBitRights, letters);
    if (!value) return std::nullopt;
    mask |= *value;
  }
  return mask;
}

std::optional<BYTE> ParseAceFlags(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  BYTE flags = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto value = LookUp(kAceFlags, text.substr(i, 2));
    if (!value) return std::nullopt;
    flags |= static_cast<BYTE>(*value);
  }
  return flags;
}

// "type;flags;rights;object;inherited object;sid" without the parentheses.
std::optional<Ace> ParseAce(std::string_view text) {
  std::string_view fields[6];
  for (int i = 0; i < 6; ++i) {
    std::size_t semicolon = text.find(';');
    // The first five fields must end in a semicolon and the sixth must not contain one, so both a
    // missing and an extra field are refused.
    if ((i < 5) == (semicolon == std::string_view::npos)) return std::nullopt;
    fields[i] = text.substr(0, semicolon);
    if (i < 5) text.remove_prefix(semicolon + 1);
  }
  auto type = LookUp(kAceTypes, fields[0]);
  auto flags = ParseAceFlags(fields[1]);
  auto mask = ParseRights(fields[2]);
  auto sid = ParseSid(fields[5], true);
  // Object entries are not used by files.
  if (!type || !flags || !mask || !sid || !fields[3].empty() || !fields[4].empty()) return std::nullopt;
  return Ace{.type = static_cast<BYTE>(*type), .flags = *flags, .mask = *mask, .sid = std::move(*sid)};
}

// On failure out may be partly filled; ParseSddl then drops it. "D:" with nothing after it is a
// DACL that is present but empty, which differs from having no "D:" part.
bool ParseDacl(std::string_view text, SecurityDescriptor& out) {
  out.daclPresent = true;
  std::size_t open = text.find('(');
  // Without a parenthesis open is npos and the whole text is taken as flags.
  std::string_view flags = text.substr(0, open);
  while (!flags.empty()) {
    if (flags.starts_with("P")) {
      out.daclProtected = true;
      flags.remove_prefix(1);
    } else if (flags.starts_with("AI")) {
      out.daclAutoInherited = true;
      flags.remove_prefix(2);
    } else {
      return false;
    }
  }
  if (open == std::string_view::npos) return true;
  text.remove_prefix(open);
  while (!text.empty()) {
    std::size_t close = text.find(')');
    if (text.front() != '(' || close == std::string_view::npos) return false;
    auto ace = ParseAce(text.substr(1, close - 1));
    if (!ace) return false;
    out.dacl.push_back(std::move(*ace));
    text.remove_prefix(close + 1);
  }
  return true;
}

// Read and write together equal no whole-mask name and carry bits without letters, so they come
// out in hexadecimal, while GENERIC_READ with GENERIC_WRITE gives "GRGW".
std::string RightsSddl(ACCESS_MASK mask) {
  for (const Letters& right : kFileRights) {
    if (right.value == mask) return std::string(right.text);
  }
  std::string letters;
  ACCESS_MASK rest = mask;
  for (const Letters& right : kBitRights) {
    if (rest & right.value) {
      letters += right.text;
      rest &= ~right.value;
    }
  }
  // One bit without letters puts the whole mask in hexadecimal: 0x120000 has "RC" for 0x20000 but
  // nothing for 0x100000, so it is written "0x120000".
  if (rest != 0 || mask == 0) return fmt::format("0x{:x}", mask);
  return letters;
}

std::string AceSddl(const Ace& ace) {
  std::string flags;
  for (const Letters& flag : kAceFlags) {
    if (ace.flags & flag.value) flags += flag.text;
  }
  std::string_view type = ace.type == ACCESS_DENIED_ACE_TYPE ? "D" : "A";
  return fmt::format("({};{};{};;;{})", type, flags, RightsSddl(ace.mask), SddlSidText(ace.sid));
}

}  // namespace

// Parts may come in any order but at most once each. Empty text gives a descriptor with nothing
// set.
std::optional<SecurityDescriptor> ParseSddl(std::string_view text) {
  SecurityDescriptor out;
  bool seen_owner = false, seen_group = false, seen_dacl = false;
  while (!text.empty()) {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    char part = text[0];
    text.remove_prefix(2);
    // A part runs to the next "X:" marker; no SID, flag or entry holds a colon.
    std::size_t next = text.find(':');
    // The letter before the next colon belongs to the next part: in "SYD:(A;;FA;;;BU)" the colon
    // is at 3, so the body is the 2 characters "SY".
    std::size_t end = next == std::string_view::npos ? text.size() : next - 1;
    // With the colon at 0 there is no letter before it and end has wrapped around, so this must
    // come before end is used.
    if (next == 0) return std::nullopt;
    std::string_view body = text.substr(0, end);
    text.remove_prefix(end);
    switch (part) {
      case 'O':
      case 'G': {
        bool& seen = part == 'O' ? seen_owner : seen_group;
        auto sid = ParseSid(body, true);
        if (seen || !sid) return std::nullopt;
        seen = true;
        (part == 'O' ? out.owner : out.group) = std::move(*sid);
        break;
      }
      case 'D':
        if (seen_dacl || !ParseDacl(body, out)) return std::nullopt;
        seen_dacl = true;
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string FormatSddl(const SecurityDescriptor& descriptor, SECURITY_INFORMATION info) {
  std::string text;
  if ((info & OWNER_SECURITY_INFORMATION) && descriptor.owner) text += "O:" + SddlSidText(*descriptor.owner);
  if ((info & GROUP_SECURITY_INFORMATION) && descriptor.group) text += "G:" + SddlSidText(*descriptor.group);
  // An empty DACL still writes "D:", which keeps it distinct from an absent one when read back.
  if ((info & DACL_SECURITY_INFORMATION) && descriptor.daclPresent) {
    text += "D:";
    if (descriptor.daclProtected) text += "P";
    if (descriptor.daclAutoInherited) text += "AI";
    for (const Ace& ace : descriptor.dacl) text += AceSddl(ace);
  }
  return text;
}

}  // namespace tamrel::platform
