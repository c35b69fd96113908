// The hives as the registry calls see them, and their files: read
// whole without a lock (every write renames a complete file into place) and
// changed only under the writers' lock, so that a change is made to what the
// last writer left.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_types.h"

namespace tamrel::platform::registry {

struct Value {
  std::u16string name;  // empty for the key's default value
  std::u16string data;  // a REG_SZ string without its terminating zero
};

// path names the key from the root of the hive, its names joined with
// backslashes; the root itself is the empty path. Every key on the way to a
// key is listed too.
struct Key {
  std::u16string path;
  std::vector<Value> values;
};

struct Hive {
  std::vector<Key> keys;
};

// The current user's hive, and the machine's, kept beside it in the same
// directory (where a test seeds what an installer would have written).
enum class HiveName { kCurrentUser, kLocalMachine };

// Registry names compare as Windows compares them: code unit by code unit,
// each in upper case.
bool SameName(std::u16string_view a, std::u16string_view b);

Key* FindKey(Hive& hive, std::u16string_view path);
Value* FindValue(Key& key, std::u16string_view name);

// Reads the hive; no directory or no file is an empty hive. ERROR_SUCCESS or
// the Windows code of the failure.
DWORD ReadHive(HiveName name, Hive& hive);

// Applies change to the hive under the writers' lock and, when it gives
// ERROR_SUCCESS, replaces the file with the result; the directory is made
// first when there is none. Gives change's failure or the write's.
DWORD UpdateHive(HiveName name, const std::function<DWORD(Hive&)>& change);

}  // namespace tamrel::platform::registry
