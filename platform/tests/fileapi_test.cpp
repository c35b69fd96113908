/*
 * Drives the Windows-style file calls on a temporary drive root and compares results, last-error
 * codes and the state of the Linux files behind them. A test usually prepares files with Linux
 * calls, opens them through CreateFileW into ScopedHandle objects, and checks what a second
 * handle, a rename, a deletion or a lock may then do. Sharing and locks depend on which handles
 * are open, so scopes and explicit Close calls are part of what is tested. Two tests repeat the
 * calls in a forked child, to cover another process and another uid.
 */
#include "platform/fileapi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/kernel32.h"
#include "platform/tests/drive_root_fixture.h"

namespace tamrel::platform {
namespace {

using testing::DriveRootTest;
using testing::kNobody;
using testing::RunAsUser;
using testing::RunInChild;
using testing::ScopedHandle;

// Permits whatever the other handle asks for, so a refusal must come from the other handle's share
// mode or from this handle's access.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class FileApi : public DriveRootTest {
 protected:
  // EXPECT is used because the ASSERT macros cannot appear in a function that returns a value. If
  // the call fails, the test is marked failed and the caller still gets a structure that began as
  // zeros.
  BY_HANDLE_FILE_INFORMATION InfoOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(file, &info)) << GetLastError();
    return info;
  }

  std::vector<std::string> NamesIn(std::string_view windows_dir) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(LinuxPath(windows_dir))) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no particular order, so they are sorted to compare with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileApi, DispositionsCreateOpenAndTruncateAsWindowsDoes) {
  struct Case {
    DWORD disposition;
    bool exists;
    DWORD last_error;  // ERROR_SUCCESS or ERROR_ALREADY_EXISTS on success
    bool opens;
    std::string_view contents_after;
  } cases[] = {
      {CREATE_NEW, false, ERROR_SUCCESS, true, ""},
      {CREATE_NEW, true, ERROR_FILE_EXISTS, false, "old"},
      {CREATE_ALWAYS, false, ERROR_SUCCESS, true, ""},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, ""},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, ""},
      {OPEN_EXISTING, true, ERROR_SUCCESS, true, "old"},
      {OPEN_ALWAYS, false, ERROR_SUCCESS, true, ""},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, "old"},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, ""},
      {TRUNCATE_EXISTING, true, ERROR_SUCCESS, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << (c.exists ? ", exists" : ""));
    // Each case starts without the file left by the one before; remove reports no error when there
    // is nothing to remove.
    std::filesystem::remove(LinuxPath("C:\\file"));
    if (c.exists) WriteText("C:\\file", "old");
    // Wrapping the handle and asking valid() make no Windows call, so GetLastError below still
    // speaks of this open. That matters for successes too: OPEN_ALWAYS on an existing file
    // succeeds and reports ERROR_ALREADY_EXISTS.
    ScopedHandle file(Open("C:\\file", GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
    EXPECT_EQ(file.valid(), c.opens);
    EXPECT_EQ(GetLastError(), c.last_error);
    file.Close();
    // The file is there afterwards if it was there before or if the open succeeded. CREATE_NEW on
    // an existing file fails yet leaves it, with "old" inside.
    EXPECT_EQ(std::filesystem::exists(LinuxPath("C:\\file")), c.exists || c.opens);
    if (c.exists || c.opens) {
      EXPECT_EQ(ReadText("C:\\file"), c.contents_after);
    }
  }
}

TEST_F(FileApi, ShareModesDecideWhetherASecondHandleOpens) {
  // The rule works both ways: each handle's access must be covered by the other's share mode. In
  // the third row the second handle only reads, which the first allows, but it shares reading
  // alone while the first one writes, so it is refused.
  struct Case {
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, false},     // first does not share writing
      {GENERIC_WRITE, kShareAll, GENERIC_READ, FILE_SHARE_READ, false},     // second does not share writing
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE, kShareAll, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, kShareAll, true},
      // A handle with metadata rights only takes no part in sharing, either
      // way.
      {READ_CONTROL | FILE_READ_ATTRIBUTES, 0, GENERIC_READ, FILE_SHARE_READ, true},
      {READ_CONTROL | FILE_READ_ATTRIBUTES, 0, DELETE, 0, true},
      {GENERIC_READ | GENERIC_WRITE, 0, READ_CONTROL, kShareAll, true},
      {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, kShareAll, false},
  };
  WriteText("C:\\file", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.first_access << "/" << c.first_share << " then "
                                      << c.second_access << "/" << c.second_share);
    // Both handles close at the end of the iteration, so no case inherits sharing from an earlier
    // one.
    ScopedHandle first(Open("C:\\file", c.first_access, c.first_share, OPEN_EXISTING));
    ASSERT_TRUE(first.valid());
    ScopedHandle second(Open("C:\\file", c.second_access, c.second_share, OPEN_EXISTING));
    EXPECT_EQ(second.valid(), c.second_opens);
    if (!c.second_opens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      first.Close();
      // The same request succeeds once the first handle is gone, which shows that sharing alone
      // caused the refusal.
      ScopedHandle after_close(Open("C:\\file", c.second_access, c.second_share, OPEN_EXISTING));
      EXPECT_TRUE(after_close.valid());
    }
  }
}

TEST_F(FileApi, RefusedTruncationLeavesTheContents) {
  WriteText("C:\\file", "keep me");
  ScopedHandle reader(Open("C:\\file", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  ASSERT_TRUE(reader.valid());
  // Both dispositions would empty the file. The sharing check must therefore come before the
  // truncation, or a refused open would already have destroyed the contents.
  for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    ScopedHandle writer(Open("C:\\file", GENERIC_WRITE, kShareAll, disposition));
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(ReadText("C:\\file"), "keep me");
}

TEST_F(FileApi, NamesOfOpenFilesChangeOnlyWhenTheyShareDelete) {
  WriteText("C:\\held", "held");
  WriteText("C:\\other", "other");
  ASSERT_EQ(mkdir(LinuxPath("C:\\dir").c_str(), 0755), 0);
  {
    // Reading and writing are shared but deletion is not. Deleting and renaming both count as
    // deletion, so this handle must block them.
    ScopedHandle held(Open("C:\\held", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    // A directory listed through a handle that does not share deletion.
    ScopedHandle dir(Open("C:\\dir", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    ASSERT_TRUE(held.valid() && dir.valid());
    EXPECT_FALSE(DeleteFileW(u"C:\\held"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileExW(u"C:\\held", u"C:\\moved", 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Here the open file is the target, not the source. Replacing it would take its name away, so
    // the same rule applies.
    EXPECT_FALSE(MoveFileExW(u"C:\\other", u"C:\\held", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileExW(u"C:\\dir", u"C:\\dir2", 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadText("C:\\held"), "held");
    EXPECT_TRUE(std::filesystem::is_directory(LinuxPath("C:\\dir")));
  }
  // The block above has closed the handles that refused deletion. This one shares it and stays
  // open through the following calls, so the name must vanish at once and not when the last handle
  // closes. A second delete then finds no file.
  ScopedHandle shared(Open("C:\\held", GENERIC_READ, kShareAll, OPEN_EXISTING));
  EXPECT_TRUE(DeleteFileW(u"C:\\held")) << GetLastError();
  EXPECT_FALSE(std::filesystem::exists(LinuxPath("C:\\held")));
  EXPECT_FALSE(DeleteFileW(u"C:\\held"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // DeleteFileW does not remove directories: the code is access denied, although no handle holds
  // this one now.
  EXPECT_FALSE(DeleteFileW(u"C:\\dir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileApi, ReplacingMoveWithWriteThroughLeavesOnlyTheNewFile) {
  WriteText("C:\\state.json", "old");
  {
    // Opened with no sharing, so it must be closed before the moves below; the inner scope does
    // that. Left open, it would make them fail with a sharing violation.
    ScopedHandle temp(Open("C:\\state.json.tmp-1", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(temp.valid());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(temp.get(), "new", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    ASSERT_TRUE(FlushFileBuffers(temp.get()));
  }
  // Without replacing, an existing target stays and so does the source.
  EXPECT_FALSE(MoveFileExW(u"C:\\state.json.tmp-1", u"C:\\state.json", MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadText("C:\\state.json"), "old");

  ASSERT_TRUE(MoveFileExW(u"C:\\state.json.tmp-1", u"C:\\state.json",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      << GetLastError();
  EXPECT_EQ(ReadText("C:\\state.json"), "new");
  // The drive holds exactly one name, so the temporary file was renamed and not copied.
  EXPECT_EQ(NamesIn("C:\\"), std::vector<std::string>{"state.json"});

  // A missing source must fail even with replacement allowed, and the next case shows that a
  // directory is not a target that can be replaced.
  EXPECT_FALSE(MoveFileExW(u"C:\\missing", u"C:\\state.json", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(mkdir(LinuxPath("C:\\dir").c_str(), 0755), 0);
  EXPECT_FALSE(MoveFileExW(u"C:\\state.json", u"C:\\dir", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileApi, InformationGivesLinksSizeAndKind) {
  WriteText("C:\\file", "12345");
  // A second hard link gives the file two names, hence the link count of 2 expected below.
  ASSERT_EQ(link(LinuxPath("C:\\file").c_str(), LinuxPath("C:\\second-name").c_str()), 0);
  ASSERT_EQ(mkdir(LinuxPath("C:\\dir").c_str(), 0755), 0);

  // READ_CONTROL without any read access is enough to ask for the file information.
  ScopedHandle file(Open("C:\\file", READ_CONTROL, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
  ASSERT_TRUE(file.valid());
  BY_HANDLE_FILE_INFORMATION info = InfoOf(file.get());
  EXPECT_EQ(info.nNumberOfLinks, 2u);
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);

  // A directory opens only with backup semantics.
  ScopedHandle plain_dir(Open("C:\\dir", READ_CONTROL, kShareAll, OPEN_EXISTING));
  EXPECT_FALSE(plain_dir.valid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ScopedHandle dir(Open("C:\\dir", READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS));
  ASSERT_TRUE(dir.valid());
  EXPECT_EQ(InfoOf(dir.get()).dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);

  // A valid address that no open call returned: it must be answered with an error code, not
  // treated as a handle.
  int not_a_handle = 0;
  BY_HANDLE_FILE_INFORMATION ignored{};
  EXPECT_FALSE(GetFileInformationByHandle(&not_a_handle, &ignored));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Close resets the wrapper to INVALID_HANDLE_VALUE, so the old value is kept to show that
  // closing it a second time fails.
  HANDLE raw = file.get();
  file.Close();
  EXPECT_FALSE(CloseHandle(raw));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileApi, OpenReparsePointOpensTheLinkItself) {
  WriteText("C:\\target", "target");
  ASSERT_EQ(mkdir(LinuxPath("C:\\dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink(LinuxPath("C:\\target").c_str(), LinuxPath("C:\\link").c_str()), 0);
  ASSERT_EQ(symlink(LinuxPath("C:\\dir").c_str(), LinuxPath("C:\\dir-link").c_str()), 0);
  // Backup semantics appears in every row because some of them reach a directory.
  // FILE_FLAG_OPEN_REPARSE_POINT is what varies: with it the link is described, without it the
  // target.
  constexpr DWORD kOwnLink = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  struct Case {
    std::string_view path;
    DWORD flags;
    DWORD attributes;
  } cases[] = {
      {"C:\\link", kOwnLink, FILE_ATTRIBUTE_REPARSE_POINT},
      {"C:\\dir-link", kOwnLink, FILE_ATTRIBUTE_REPARSE_POINT},
      {"C:\\link", FILE_FLAG_BACKUP_SEMANTICS, FILE_ATTRIBUTE_NORMAL},
      {"C:\\dir-link", FILE_FLAG_BACKUP_SEMANTICS, FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const Case& c : cases) {
    ScopedHandle handle(Open(c.path, GENERIC_READ | READ_CONTROL, kShareAll, OPEN_EXISTING, c.flags));
    ASSERT_TRUE(handle.valid()) << c.path << " " << GetLastError();
    EXPECT_EQ(InfoOf(handle.get()).dwFileAttributes, c.attributes) << c.path << " flags " << std::hex << c.flags;
  }
  // The link itself holds no data to read, and a new file cannot be made
  // through it.
  ScopedHandle link(Open("C:\\link", GENERIC_READ, kShareAll, OPEN_EXISTING, kOwnLink));
  // The link was opened with GENERIC_READ, so the failed read is due to the kind of object and not
  // to missing access.
  char byte = 0;
  EXPECT_FALSE(ReadFile(link.get(), &byte, 1, nullptr, nullptr));
  ScopedHandle through(Open("C:\\link", GENERIC_WRITE, 0, CREATE_NEW, kOwnLink));
  EXPECT_FALSE(through.valid());
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST_F(FileApi, UnsupportedRequestsFailClearly) {
  // Each row has one fault in an otherwise acceptable request, so the code can be traced to it. In
  // the fourth row that is disposition 6, one past TRUNCATE_EXISTING.
  struct Case {
    std::u16string_view path;
    DWORD share, disposition, flags;
    DWORD error;
  } cases[] = {
      {u"C:\\file", 0, CREATE_ALWAYS, 0x40000000 /* overlapped */, ERROR_NOT_SUPPORTED},
      {u"C:\\file", 0, CREATE_ALWAYS, 0x4 /* system attribute */, ERROR_NOT_SUPPORTED},
      {u"C:\\file", 0x8, CREATE_ALWAYS, 0, ERROR_INVALID_PARAMETER},
      {u"C:\\file", 0, 6, 0, ERROR_INVALID_PARAMETER},
      {u"relative", 0, CREATE_ALWAYS, 0, ERROR_INVALID_NAME},
      {u"C:\\missing-dir\\file", 0, CREATE_ALWAYS, 0, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The view is copied into a string because CreateFileW needs a terminated one; the temporary
    // lives until the call returns.
    HANDLE file = CreateFileW(std::u16string(c.path).c_str(), GENERIC_WRITE, c.share, nullptr, c.disposition,
                              c.flags, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.flags;
  }
  // The first four rows name this path with a disposition that would normally create or could
  // touch it, so a refusal must come before anything is created.
  EXPECT_FALSE(std::filesystem::exists(LinuxPath("C:\\file")));
}

// Locks through one handle, for use in a child process as well.
DWORD TryLock(HANDLE file, DWORD offset, DWORD length) {
  // The start of the range travels in the OVERLAPPED structure; the braces zero its high half, so
  // offsets stay within 32 bits.
  OVERLAPPED at{};
  at.Offset = offset;
  // Failing at once is essential: several tests ask for a byte that the same thread has locked
  // through another handle, and a waiting call would never return.
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at)) return ERROR_SUCCESS;
  return GetLastError();
}

// Gives ERROR_SUCCESS or the error code, like TryLock, so that tests can compare both in the same
// way.
DWORD Unlock(HANDLE file, DWORD offset, DWORD length) {
  OVERLAPPED at{};
  at.Offset = offset;
  return UnlockFileEx(file, 0, length, 0, &at) ? ERROR_SUCCESS : GetLastError();
}

TEST_F(FileApi, ByteLocksBelongToOneOpenFile) {
  WriteText("C:\\lifecycle.lock", "");
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  // Both handles read and write, so both must share reading and writing, or the second open would
  // fail before any lock is tried.
  ScopedHandle first(Open("C:\\lifecycle.lock", kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ScopedHandle second(Open("C:\\lifecycle.lock", kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(first.valid() && second.valid());

  EXPECT_EQ(TryLock(first.get(), 0, 1), ERROR_SUCCESS);
  EXPECT_EQ(TryLock(second.get(), 0, 1), ERROR_LOCK_VIOLATION);  // same process, other open file
  EXPECT_EQ(TryLock(first.get(), 0, 1), ERROR_LOCK_VIOLATION);   // Windows locks do not stack
  EXPECT_EQ(TryLock(second.get(), 1, 1), ERROR_SUCCESS);        // a different byte
  // The second handle holds byte 1 and not byte 0, and it cannot release a lock that belongs to
  // the first.
  EXPECT_EQ(Unlock(second.get(), 0, 1), ERROR_NOT_LOCKED);
  EXPECT_EQ(Unlock(first.get(), 0, 2), ERROR_NOT_LOCKED);       // only the range that was locked
  EXPECT_EQ(Unlock(first.get(), 0, 1), ERROR_SUCCESS);
  EXPECT_EQ(TryLock(second.get(), 0, 1), ERROR_SUCCESS);
  // Closing a handle drops its locks.
  second.Close();
  // Byte 0 was last locked by the second handle and was not unlocked, so success here proves that
  // closing released it.
  EXPECT_EQ(TryLock(first.get(), 0, 1), ERROR_SUCCESS);

  // An exclusive lock needs a handle that may write.
  ScopedHandle reader(Open("C:\\lifecycle.lock", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  // Byte 8 is locked by nobody, so the refusal is about the handle's access and not about a
  // conflict.
  EXPECT_EQ(TryLock(reader.get(), 8, 1), ERROR_ACCESS_DENIED);
  // A range of zero bytes is refused as a parameter error, whatever locks are held.
  EXPECT_EQ(TryLock(first.get(), 0, 0), ERROR_INVALID_PARAMETER);
}

TEST_F(FileApi, ByteLocksHoldAgainstAnotherProcess) {
  WriteText("C:\\lifecycle.lock", "");
  // The child may run as nobody, who needs write permission to open the file. Without it the child
  // would return 100 and the lock would never be tried.
  ASSERT_EQ(chmod(LinuxPath("C:\\lifecycle.lock").c_str(), 0666), 0);
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  ScopedHandle holder(Open("C:\\lifecycle.lock", kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(TryLock(holder.get(), 0, 1), ERROR_SUCCESS);

  auto child_lock = [] {
    // The child opens the file itself because locks belong to an open file; the handle inherited
    // through fork would refer to the parent's.
    HANDLE own = CreateFileW(u"C:\\lifecycle.lock", kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE) return 100;
    // The code passes through the exit status, which has 8 bits. ERROR_LOCK_VIOLATION is 33, so it
    // fits and cannot be confused with 100 for a failed open.
    return static_cast<int>(TryLock(own, 0, 1));
  };
  // Another user where that is possible: the lock is not a matter of uids.
  auto in_child = [&] { return geteuid() == 0 ? RunAsUser(kNobody, child_lock) : RunInChild(child_lock); };
  EXPECT_EQ(in_child(), static_cast<int>(ERROR_LOCK_VIOLATION));
  // Releasing in the parent must be visible to a new child, which then gets the same byte.
  ASSERT_EQ(Unlock(holder.get(), 0, 1), ERROR_SUCCESS);
  EXPECT_EQ(in_child(), static_cast<int>(ERROR_SUCCESS));
}

TEST_F(FileApi, AnotherUidIsRefusedWhereLinuxPermissionsStopIt) {
  TAMREL_REQUIRE_ROOT();
  WriteText("C:\\private", "secret");
  ASSERT_EQ(chmod(LinuxPath("C:\\private").c_str(), 0600), 0);
  WriteText("C:\\public", "open");
  ASSERT_EQ(chmod(LinuxPath("C:\\public").c_str(), 0644), 0);
  int failed = RunAsUser(kNobody, [] {
    // Each step sets its own bit, so the exit code names the steps that failed: 5 means the first
    // and the third. The largest sum, 31, fits in an exit status and stays clear of the 100 that
    // RunAsUser gives.
    int failures = 0;
    HANDLE opened = CreateFileW(u"C:\\private", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) failures |= 1;
    opened = CreateFileW(u"C:\\public", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Closed before the next open, because this handle shares reading alone and could turn the
    // expected access error into a sharing violation.
    if (opened == INVALID_HANDLE_VALUE || !CloseHandle(opened)) failures |= 2;
    opened = CreateFileW(u"C:\\public", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) failures |= 4;
    opened = CreateFileW(u"C:\\planted", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (opened != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) failures |= 8;
    // On Linux, removing a name depends on write permission for the folder, not the file. The
    // drive's folder has mode 0755 and belongs to root, so nobody is refused.
    if (DeleteFileW(u"C:\\public") || GetLastError() != ERROR_ACCESS_DENIED) failures |= 16;
    return failures;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ReadText("C:\\public"), "open");
}

}  // namespace
}  // namespace tamrel::platform
