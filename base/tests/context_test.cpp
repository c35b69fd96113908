/*
 * Checks how contexts end: by cancel, by deadline or through a parent, with the first reason kept.
 * The descriptor is polled beside the state, since it must turn readable when the context ends.
 */
#include "base/context.h"

#include <poll.h>

#include <gtest/gtest.h>

namespace tamrel::base {
namespace {

using namespace std::chrono_literals;

// The zero timeout makes poll return at once, so this reads the present state without waiting.
bool Readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) == 1;
}

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_EQ(bg.Fd(), -1);
  EXPECT_FALSE(bg.Deadline());
}

TEST(Context, CancelReachesChildrenAndDescriptor) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  EXPECT_FALSE(Readable(child.Fd()));
  cancel_parent();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), ErrCanceled);
  EXPECT_TRUE(Readable(child.Fd()));
  cancel_child();  // a second cancel changes nothing
  EXPECT_EQ(child.Err(), ErrCanceled);
}

TEST(Context, ChildOfDoneParentIsDone) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // The parent has already ended, so the child takes over its reason at once and the hour never
  // matters.
  auto [child, unused] = Context::WithTimeout(parent, 1h);
  EXPECT_EQ(child.Err(), ErrCanceled);
  EXPECT_TRUE(Readable(child.Fd()));
}

TEST(Context, DeadlineEndsAndTakesTheEarlierOne) {
  auto [parent, cancel_parent] = Context::WithTimeout(Context::Background(), 30ms);
  auto [child, cancel_child] = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  // The child asks for 1h but gets the parent's 30ms deadline, so the 2s wait below ends well
  // before its limit.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_FALSE(child.Done());
  EXPECT_TRUE(child.WaitFor(2s));
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded);
  EXPECT_TRUE(Readable(child.Fd()));
  cancel_child();
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded) << "the first reason stays";
}

}  // namespace
}  // namespace tamrel::base
