// The registry in the shape of advapi32's registry calls: keys opened or
// created under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (the two roots kept),
// string values set, read and deleted, Windows error codes as results. Here
// the user's hive is the JSON file "HKCU.json" in $TAMREL_REGISTRY_DIR, else
// in $HOME/.local/share/tamrel/registry, private to the user; the machine's
// is "HKLM.json" beside it, one view for both 64-bit and 32-bit callers. Key paths and
// value names match without regard to letter case and keep the case they
// were created with. Every change rewrites the file whole under a lock, so
// concurrent writers, in this process or others, never drop each other's
// values. Calls on a handle whose key has left the hive (its file removed
// or replaced) give ERROR_KEY_DELETED.
#pragma once

#include <cstdint>

#include "platform/winnt_security.h"

namespace tamrel::platform {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = ACCESS_MASK;
// Windows declares the result a LONG; the codes are the same non-negative
// numbers, and as a DWORD it compares with the error constants here without
// a cast.
using LSTATUS = DWORD;

inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002));

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;  // views of a 64-bit system; one view here
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Value types; only REG_SZ is kept.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;

// RegCreateKeyExW's options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The environment variable naming the directory of the user's hive, and
// where it is otherwise, under $HOME.
inline constexpr const char* kRegistryDirectoryVariable = "TAMREL_REGISTRY_DIR";
inline constexpr const char* kDefaultRegistryDirectory = ".local/share/tamrel/registry";
inline constexpr const char* kCurrentUserHiveFileName = "HKCU.json";
inline constexpr const char* kLocalMachineHiveFileName = "HKLM.json";

// Opens the existing key sub_key (null or empty: key itself) of key with the
// rights desired; ERROR_FILE_NOT_FOUND when it does not exist. options must be
// 0. A sub_key beginning with a backslash or holding an empty name is
// ERROR_BAD_PATHNAME. The hive's directory or file belonging to someone else,
// or open to others, is ERROR_ACCESS_DENIED; a damaged hive ERROR_INVALID_DATA.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result);

// Opens sub_key of key, creating it and the keys on its way when missing,
// which needs KEY_CREATE_SUB_KEY on key. reserved must be 0; key_class and
// security_attributes are not kept and must be null; only non-volatile keys
// (ERROR_NOT_SUPPORTED otherwise). disposition may be null.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* security_attributes, PHKEY result,
                        DWORD* disposition);

// Sets the value name (null or empty: the key's default value) to a REG_SZ
// string of size bytes (UTF-16, its terminating zero optional); needs
// KEY_SET_VALUE. Other types are ERROR_NOT_SUPPORTED; an odd size, an
// embedded zero or an unpaired surrogate, which the hive cannot keep as
// text, ERROR_INVALID_PARAMETER. A value that exists keeps its name's case.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Reads the value name; needs KEY_QUERY_VALUE. type, data and size may be
// null, but data needs size. The string comes back with its
// terminating zero and size set to its bytes; ERROR_MORE_DATA, with size
// set, when data is too small. ERROR_FILE_NOT_FOUND for a missing value.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// Deletes the value name; needs KEY_SET_VALUE. ERROR_FILE_NOT_FOUND for a
// missing value.
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name);

// Closes a handle from RegOpenKeyExW or RegCreateKeyExW; closing a root
// does nothing. ERROR_INVALID_HANDLE for any other.
LSTATUS RegCloseKey(HKEY key);

}  // namespace tamrel::platform
