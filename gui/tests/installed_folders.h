// The shared state directory as an installer leaves it, and the ordinary
// user the tests act as when they play the front end's side of it.
#pragma once

#include <grp.h>
#include <unistd.h>

namespace tamr::testsupport {

inline constexpr char kStateDirText[] = "C:/ProgramData/Tamrel/winclient";
// Users may read and traverse the parent, and add files to the state
// directory and read them.
inline constexpr char kParentDirText[] = "C:/ProgramData/Tamrel";
inline constexpr char kParentDirSddl[] = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200a9;;;BU)";
inline constexpr char kStateDirSddl[] = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200ab;;;BU)";
// The ordinary user, as the security stand-in maps uid 1000.
inline constexpr uid_t kUserUid = 1000;

// In a child of root: drops to the ordinary user for good.
inline bool becomeOrdinaryUser() {
  return setgroups(0, nullptr) == 0 && setgid(kUserUid) == 0 && setuid(kUserUid) == 0;
}

}  // namespace tamr::testsupport
