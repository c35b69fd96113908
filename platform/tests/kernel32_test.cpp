#include "platform/kernel32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tamrel::platform {
namespace {

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 1;
  std::jthread([&] {
    other = GetLastError();
    SetLastError(ERROR_NO_MORE_ITEMS);
  }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Event, ManualResetStaysSignalledAndLowestIndexWins) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  HANDLE both[] = {first, second};

  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(second));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(SetEvent(first));
  // Signalled events stay signalled, and the lowest index is reported.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);

  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::jthread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST(Event, UnsupportedKindsAndBadHandles) {
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\named"), nullptr);

  int junk = 0;
  HANDLE bogus = &junk;
  EXPECT_FALSE(SetEvent(bogus));
  EXPECT_FALSE(CloseHandle(nullptr));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(DescriptorWaitHandle, SignalledWhileReadable) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  HANDLE readable = NewDescriptorWaitHandle(fds[0]);
  ASSERT_NE(readable, nullptr);
  EXPECT_EQ(WaitForSingleObject(readable, 0), WAIT_TIMEOUT);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(WaitForSingleObject(readable, 0), WAIT_OBJECT_0);
  // Its creator owns it: CloseHandle is for events only.
  EXPECT_FALSE(CloseHandle(readable));
  FreeDescriptorWaitHandle(readable);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tamrel::platform
