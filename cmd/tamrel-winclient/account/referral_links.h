// The member's invite code and the two links built on it: the invite landing
// page and its QR image, both on the control-plane base the GUI is
// configured with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrel::winclient {

inline constexpr std::size_t inviteCodeMaxBytes = 64;
inline constexpr std::string_view inviteLandingPrefix = "/invite/";
inline constexpr std::string_view inviteQRSuffix = "/qr.svg";

// 1 to 64 bytes of "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_" and "~", not
// ending with "." (a masked code such as "AB**" fails).
bool validInviteCode(std::string_view code);

// base + "/invite/" + code, with the base's surrounding blanks and one
// trailing "/" removed; empty when the code is invalid or the base blank.
std::string inviteLandingURL(std::string_view apiBase, std::string_view code);
// The landing link + "/qr.svg", under the same conditions.
std::string inviteQRURL(std::string_view apiBase, std::string_view code);

}  // namespace tamrel::winclient
