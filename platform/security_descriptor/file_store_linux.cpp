/*
 * Keeps a Windows-style descriptor for a Linux file as SDDL text in an extended attribute and
 * mirrors its DACL in the permission bits. A write stores the text, then sets the mode worked out
 * from the same DACL. A read parses the text back, or builds a descriptor from owner and mode
 * where none is kept. Both rely on the caller's stat data matching fd, since owner, group and
 * special bits are taken from it.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "platform/file_security.h"

namespace tamrel::platform {

namespace {

// The largest kept descriptor read back; real ones are a few hundred bytes.
constexpr std::size_t kMaxKeptDescriptor = 64 * 1024;

struct ModeClass {
  mode_t read, write, execute;
};
constexpr ModeClass kOwnerClass{S_IRUSR, S_IWUSR, S_IXUSR};
constexpr ModeClass kGroupClass{S_IRGRP, S_IWGRP, S_IXGRP};
constexpr ModeClass kOtherClass{S_IROTH, S_IWOTH, S_IXOTH};

ACCESS_MASK RightsOfBits(mode_t mode, const ModeClass& bits, bool directory) {
  ACCESS_MASK rights = 0;
  if (mode & bits.read) rights |= FILE_GENERIC_READ;
  // Removing an entry on Linux takes write permission on its directory, so there the write bit
  // also stands for FILE_DELETE_CHILD.
  if (mode & bits.write) rights |= FILE_GENERIC_WRITE | (directory ? FILE_DELETE_CHILD : 0);
  if (mode & bits.execute) rights |= FILE_GENERIC_EXECUTE;
  return rights;
}

// Tests the data rights rather than the FILE_GENERIC_ masks: those share bits such as
// READ_CONTROL, so a read-only entry would switch on write too.
mode_t BitsOfRights(ACCESS_MASK rights, const ModeClass& bits) {
  mode_t mode = 0;
  if (rights & (GENERIC_ALL | GENERIC_READ | FILE_READ_DATA)) mode |= bits.read;
  if (rights & (GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) mode |= bits.write;
  if (rights & (GENERIC_ALL | GENERIC_EXECUTE | FILE_EXECUTE)) mode |= bits.execute;
  return mode;
}

bool AdministratorsGroupOwns(const struct stat& st) { return st.st_gid == AdministratorsGid(); }

// Uid 0 covers both SYSTEM and Administrators, and only the kept owner tells them apart. For any
// other uid the stat wins, so an owner kept from before a chown is not reported.
Sid ReportedOwner(const struct stat& st, const std::optional<Sid>& kept_owner) {
  if (st.st_uid == 0 && kept_owner == kAdministratorsSid) return kAdministratorsSid;
  return SidOfUid(st.st_uid);
}

// With mode 0640, uid 1000 and the administrators' group, this lists read and write for the owner,
// full access for SYSTEM and read for Administrators; Users has no rights and gets no entry.
SecurityDescriptor DerivedSecurity(const struct stat& st) {
  const bool directory = S_ISDIR(st.st_mode);
  SecurityDescriptor derived;
  derived.owner = SidOfUid(st.st_uid);
  derived.daclPresent = true;
  auto add = [&](ACCESS_MASK rights, const Sid& sid) {
    if (rights != 0) derived.dacl.push_back(Ace{.flags = INHERITED_ACE, .mask = rights, .sid = sid});
  };
  add(RightsOfBits(st.st_mode, kOwnerClass, directory), *derived.owner);
  // Root passes every permission check.
  if (st.st_uid != 0) add(FILE_ALL_ACCESS, kSystemSid);
  if (AdministratorsGroupOwns(st)) add(RightsOfBits(st.st_mode, kGroupClass, directory), kAdministratorsSid);
  add(RightsOfBits(st.st_mode, kOtherClass, directory), kUsersSid);
  return derived;
}

// The rights that entries for any of sids leave, denials taken away.
ACCESS_MASK RightsFor(const std::vector<Ace>& dacl, std::initializer_list<const Sid*> sids) {
  ACCESS_MASK allowed = 0, denied = 0;
  for (const Ace& ace : dacl) {
    if (ace.flags & INHERIT_ONLY_ACE) continue;
    for (const Sid* sid : sids) {
      if (ace.sid != *sid) continue;
      (ace.type == ACCESS_DENIED_ACE_TYPE ? denied : allowed) |= ace.mask;
    }
  }
  // A denial wins wherever it stands in the list, so entry order does not matter here.
  return allowed & ~denied;
}

mode_t ModeOfDacl(const struct stat& st, const std::vector<Ace>& dacl) {
  Sid owner = SidOfUid(st.st_uid);
  // fchmod replaces these bits too, so they are carried over.
  mode_t mode = st.st_mode & (S_ISUID | S_ISGID | S_ISVTX);
  mode |= BitsOfRights(RightsFor(dacl, {&owner}), kOwnerClass);
  if (AdministratorsGroupOwns(st)) mode |= BitsOfRights(RightsFor(dacl, {&kAdministratorsSid}), kGroupClass);
  mode |= BitsOfRights(RightsFor(dacl, {&kUsersSid, &kEveryoneSid}), kOtherClass);
  return mode;
}

}  // namespace

WinResult<SecurityDescriptor> ReadFileSecurity(int fd, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return DerivedSecurity(st);
  std::string text(kMaxKeptDescriptor, '\0');
  ssize_t size = fgetxattr(fd, kSecurityAttributeName, text.data(), text.size());
  if (size < 0) {
    // A file system without user attributes holds no kept descriptors.
    if (errno == ENODATA || errno == ENOTSUP) return DerivedSecurity(st);
    return std::unexpected(ErrorCodeOfErrno(errno));
  }
  text.resize(static_cast<std::size_t>(size));
  auto kept = ParseSddl(text);
  // Unreadable text is an error; falling back to the mode would hide it.
  if (!kept) return std::unexpected(ERROR_INVALID_SECURITY_DESCR);
  kept->owner = ReportedOwner(st, kept->owner);
  kept->group.reset();
  return *kept;
}

WinResult<void> WriteFileSecurity(int fd, const struct stat& st, const SecurityDescriptor& descriptor) {
  if (!descriptor.daclPresent) return std::unexpected(ERROR_INVALID_SECURITY_DESCR);
  std::string text = FormatSddl(descriptor, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  if (fsetxattr(fd, kSecurityAttributeName, text.data(), text.size(), 0) != 0) {
    return std::unexpected(ErrorCodeOfErrno(errno));
  }
  if (fchmod(fd, ModeOfDacl(st, descriptor.dacl)) != 0) return std::unexpected(ErrorCodeOfErrno(errno));
  return {};
}

}  // namespace tamrel::platform
