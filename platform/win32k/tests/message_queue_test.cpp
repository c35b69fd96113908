// The message queue across threads, WM_QUIT, paint coalescing, timers on the
// manual clock and waiting for a thread to go idle.
#include <atomic>
#include <latch>
#include <thread>

#include "platform/win32k/tests/window_test_support.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::window_test {
namespace {

using namespace win32k;

class MessageQueueTest : public WindowTest {};

// Every message carries its poster in wParam and its number in lParam, so the receiver can check
// each thread's order on its own, however the four streams mix.
TEST_F(MessageQueueTest, EachPostingThreadsMessagesArriveInItsOrderAndNoneIsLost) {
  constexpr int kPosters = 4;
  constexpr int kEach = 500;
  constexpr UINT kNumbered = WM_APP + 1;
  LoopThread gui([] { return TopLevel(WS_POPUP); });
  std::latch start(kPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      // Holds each thread until all four are here, so that their posts overlap.
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(gui.hwnd(), kNumbered, p, i));
    });
  }
  for (auto& t : posters) t.join();
  // The joins prove only that everything was posted. The window's thread still has to work through
  // its queue before the recorder is read.
  ASSERT_TRUE(WaitForIdle(gui.hwnd()));
  std::vector<int> next(kPosters, 0);
  int total = 0;
  for (const Received& r : Recorder::Get().Where(kNumbered)) {
    EXPECT_EQ(r.thread, gui.id());
    int poster = static_cast<int>(r.wParam);
    ASSERT_EQ(r.lParam, next[poster]) << "poster " << poster << " out of order";
    ++next[poster];
    ++total;
  }
  // Makes 2000. The order check catches a gap in a stream, but messages missing from its end show
  // up only in this total.
  EXPECT_EQ(total, kPosters * kEach);
}

TEST_F(MessageQueueTest, SendFromAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
  constexpr UINT kAsk = WM_APP + 2;
  // An answer given here becomes the window procedure's result; nullopt leaves the message to the
  // usual handling.
  Recorder::Get().SetAnswer([](HWND, UINT msg, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (msg == kAsk) return static_cast<LRESULT>(wparam * 2);
    return std::nullopt;
  });
  LoopThread gui([] { return TopLevel(WS_POPUP); });
  EXPECT_EQ(SendMessageW(gui.hwnd(), kAsk, 21, 0), 42);
  auto asked = Recorder::Get().Where(kAsk);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].thread, gui.id());
}

// The test thread owns one window and blocks in a send to the other thread, whose procedure sends
// back to it. Unless the blocked sender served that inner message, both would wait forever. The
// inner 10 plus 1 gives 11.
TEST_F(MessageQueueTest, SendersServeMessagesSentBackWhileTheyWait) {
  constexpr UINT kCallBack = WM_APP + 3;
  constexpr UINT kAnswerBack = WM_APP + 4;
  HWND mine = TopLevel(WS_POPUP);
  Recorder::Get().SetAnswer([mine](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg == kCallBack) return SendMessageW(mine, kAnswerBack, 0, 0) + 1;
    if (msg == kAnswerBack) return 10;
    return std::nullopt;
  });
  LoopThread gui([] { return TopLevel(WS_POPUP); });
  EXPECT_EQ(SendMessageW(gui.hwnd(), kCallBack, 0, 0), 11);
}

TEST_F(MessageQueueTest, ASendToAThreadThatEndsWithoutServingItGivesZeroAndItsWindowsGo) {
  constexpr UINT kNeverServed = WM_APP + 5;
  Recorder::Get().SetAnswer([](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Not zero, so that the 0 expected from the send can only mean that it was never served.
    if (msg == kNeverServed) return 7;
    return std::nullopt;
  });
  std::promise<std::pair<HWND, HWND>> made;
  std::thread target([&made] {
    HWND top = TopLevel(WS_POPUP);
    made.set_value({top, Child(top, 1, RECT{0, 0, 10, 10})});
    // Ends once the send is queued here, without taking it.
    wm::Desktop& d = wm::TheDesktop();
    std::unique_lock lock(d.lock);
    auto queue = wm::QueueLocked(GetCurrentThreadId());
    // Waiting releases the desktop lock, which lets the send be queued. The thread then ends with
    // the message still in its queue.
    queue->wake.wait(lock, [&] { return !queue->sent.empty(); });
  });
  auto [top, child] = made.get_future().get();
  // Belongs to the test thread but is owned by the other thread's window, and it has to go along
  // with its owner.
  HWND owned = TopLevel(WS_POPUP, 100, 100, top);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(SendMessageW(top, kNeverServed, 0, 0), 0);
  target.join();
  EXPECT_TRUE(Recorder::Get().Where(kNeverServed).empty());
  for (HWND gone : {top, child, owned}) EXPECT_FALSE(IsWindow(gone));
  // Nothing of the ended thread runs: its procedures saw no destruction.
  EXPECT_TRUE(Recorder::Get().Of({WM_DESTROY, WM_NCDESTROY}).empty());
}

TEST_F(MessageQueueTest, AWindowOfAnEndedThreadFailsAsAStaleHandle) {
  HWND hwnd = nullptr;
  std::thread([&hwnd] {
    hwnd = TopLevel(WS_POPUP);
    // The timer exists, so the KillTimer below fails because of the dead window and not for want
    // of a timer.
    ASSERT_TRUE(SetTimer(hwnd, 1, 10, nullptr));
  }).join();
  SetLastError(0);
  EXPECT_EQ(SendMessageW(hwnd, WM_APP, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageW(hwnd, WM_APP, 0, 0));
  EXPECT_FALSE(KillTimer(hwnd, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// PostQuitMessage is called between two posts, yet both are delivered before WM_QUIT. The pending
// paint and the due timer come after it and are still there for the pump at the end.
TEST_F(MessageQueueTest, QuitComesAfterThePostedMessagesAndBeforePaintAndTimers) {
  UseManualClock();
  HWND hwnd = TopLevel(WS_POPUP | WS_VISIBLE);
  // Settles the first paint now, so the paint seen later comes from the InvalidateRect below.
  UpdateWindow(hwnd);
  ASSERT_TRUE(SetTimer(hwnd, 1, 10, nullptr));
  AdvanceClock(std::chrono::milliseconds(20));
  InvalidateRect(hwnd, nullptr, FALSE);
  PostMessageW(hwnd, WM_APP, 0, 0);
  PostQuitMessage(3);
  PostMessageW(hwnd, WM_APP + 1, 0, 0);
  std::vector<UINT> order;
  MSG msg{};
  BOOL got = 0;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) order.push_back(msg.message);
  // GetMessageW returns 0 for WM_QUIT and -1 for an error. The loop stops on both, so this tells
  // them apart.
  EXPECT_EQ(got, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(order, (std::vector<UINT>{WM_APP, WM_APP + 1}));
  std::vector<UINT> after;
  for (const MSG& m : Pump(hwnd)) after.push_back(m.message);
  EXPECT_EQ(after, (std::vector<UINT>{WM_PAINT, WM_TIMER}));
}

TEST_F(MessageQueueTest, InvalidationsCoalesceIntoOnePaintOfTheirBoundingRectangle) {
  HWND hwnd = TopLevel(WS_POPUP | WS_VISIBLE, 200, 100);
  UpdateWindow(hwnd);
  // Drops what creation and the first paint recorded, so the counts below belong to the three
  // invalidations.
  Recorder::Get().Reset();
  RECT painted{};
  BOOL erased = TRUE;
  Recorder::Get().SetAnswer([&](HWND h, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps{};
    EXPECT_NE(BeginPaint(h, &ps), nullptr);
    painted = ps.rcPaint;
    erased = ps.fErase;
    EndPaint(h, &ps);
    return 0;
  });
  RECT a{10, 10, 20, 20};
  RECT b{50, 5, 60, 15};
  // Reaches beyond the 200 by 100 client and is cut to {190, 90, 200, 100}. Joined with the other
  // two it gives {10, 5, 200, 100}.
  RECT outside{190, 90, 400, 400};
  ASSERT_TRUE(InvalidateRect(hwnd, &a, FALSE));
  // The only one of the three that asks for an erase; the later call with FALSE must not cancel
  // it.
  ASSERT_TRUE(InvalidateRect(hwnd, &b, TRUE));
  ASSERT_TRUE(InvalidateRect(hwnd, &outside, FALSE));
  Pump(hwnd);
  EXPECT_EQ(Recorder::Get().Where(WM_PAINT).size(), 1u);
  EXPECT_EQ(painted.left, 10);
  EXPECT_EQ(painted.top, 5);
  EXPECT_EQ(painted.right, 200) << "cut to the client";
  EXPECT_EQ(painted.bottom, 100);
  EXPECT_EQ(Recorder::Get().Where(WM_ERASEBKGND).size(), 1u) << "one erase asked for is remembered";
  EXPECT_TRUE(erased) << "nobody erased: the class has no brush";
  Recorder::Get().Reset();
  Pump(hwnd);
  EXPECT_TRUE(Recorder::Get().Where(WM_PAINT).empty()) << "BeginPaint validated it";
}

// The invalid area of a hidden window is kept but gives no WM_PAINT; showing the window then
// brings one.
TEST_F(MessageQueueTest, HiddenWindowsDoNotPaintUntilShown) {
  HWND hwnd = TopLevel(WS_POPUP, 50, 50);
  InvalidateRect(hwnd, nullptr, TRUE);
  Pump(hwnd);
  EXPECT_TRUE(Recorder::Get().Where(WM_PAINT).empty());
  ShowWindow(hwnd, SW_SHOW);
  Pump(hwnd);
  EXPECT_EQ(Recorder::Get().Where(WM_PAINT).size(), 1u);
}

TEST_F(MessageQueueTest, TimersFollowTheManualClock) {
  UseManualClock();
  HWND hwnd = TopLevel(WS_POPUP);
  // Pumps the queue and keeps the timer ids. They are sorted because the order among timers due
  // together is not under test.
  auto timerIds = [hwnd] {
    std::vector<WPARAM> ids;
    for (const MSG& m : Pump(hwnd)) {
      if (m.message == WM_TIMER) ids.push_back(m.wParam);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  ASSERT_EQ(SetTimer(hwnd, 1, 100, nullptr), 1u);
  // The 3 ms are raised to the minimum of 10, so nothing fires at 9 ms and timer 2 fires at 10.
  ASSERT_EQ(SetTimer(hwnd, 2, 3, nullptr), 2u);  // counts as USER_TIMER_MINIMUM
  EXPECT_TRUE(timerIds().empty()) << "nothing is due before the clock moves";
  AdvanceClock(std::chrono::milliseconds(9));
  EXPECT_TRUE(timerIds().empty());
  AdvanceClock(std::chrono::milliseconds(1));
  EXPECT_EQ(timerIds(), (std::vector<WPARAM>{2}));
  // The clock is now at 510 ms. Timer 1 has passed five periods and timer 2 fifty more, but each
  // gives a single message.
  AdvanceClock(std::chrono::milliseconds(500));
  EXPECT_EQ(timerIds(), (std::vector<WPARAM>{1, 2})) << "one WM_TIMER however many periods passed";
  ASSERT_EQ(SetTimer(hwnd, 1, 1000, nullptr), 1u) << "replaces timer 1 and restarts its period";
  ASSERT_TRUE(KillTimer(hwnd, 2));
  EXPECT_EQ(KillTimer(hwnd, 2), FALSE);
  // Timer 1 was set anew at 510 ms for 1000 ms, so it is due at 1510: one millisecond after this
  // step and not at its old pace.
  AdvanceClock(std::chrono::milliseconds(999));
  EXPECT_TRUE(timerIds().empty());
  AdvanceClock(std::chrono::milliseconds(1));
  EXPECT_EQ(timerIds(), (std::vector<WPARAM>{1}));
}

// Atomic because the window's thread counts while the test thread reads.
std::atomic<int> callbackCalls{0};
void CountCall(HWND, UINT msg, UINT_PTR, DWORD) {
  if (msg == WM_TIMER) ++callbackCalls;
}

TEST_F(MessageQueueTest, AWaitingLoopWakesForADueTimerAndDispatchesItsCallback) {
  UseManualClock();
  callbackCalls = 0;
  LoopThread gui([] {
    HWND hwnd = TopLevel(WS_POPUP);
    SetTimer(hwnd, 9, 50, &CountCall);
    return hwnd;
  });
  // Lets the loop run dry and wait first, so that moving the clock has to wake it.
  ASSERT_TRUE(WaitForIdle(gui.hwnd()));
  EXPECT_EQ(callbackCalls.load(), 0);
  AdvanceClock(std::chrono::milliseconds(50));
  ASSERT_TRUE(WaitForIdle(gui.hwnd()));
  EXPECT_EQ(callbackCalls.load(), 1);
  EXPECT_TRUE(Recorder::Get().Where(WM_TIMER).empty()) << "the callback takes it, not the procedure";
}

TEST_F(MessageQueueTest, WaitForIdleWaitsOutABusyThreadAndGivesUpAtItsLimit) {
  constexpr UINT kHold = WM_APP + 5;
  // The first latch tells the test that the procedure has been entered, the second keeps it there.
  // Both are declared before the window's thread and so are destroyed after it.
  std::latch entered(1);
  std::latch release(1);
  Recorder::Get().SetAnswer([&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg != kHold) return std::nullopt;
    entered.count_down();
    release.wait();
    return 0;
  });
  LoopThread gui([] { return TopLevel(WS_POPUP); });
  EXPECT_TRUE(WaitForIdle(gui.hwnd())) << "an idle thread is idle at once";
  ASSERT_TRUE(PostMessageW(gui.hwnd(), kHold, 0, 0));
  // Without this the short wait below could look at the thread before it had taken the message.
  entered.wait();
  EXPECT_FALSE(WaitForIdle(gui.hwnd(), std::chrono::milliseconds(20))) << "busy inside its procedure";
  release.count_down();
  EXPECT_TRUE(WaitForIdle(gui.hwnd()));
}

// Messages are taken out of posting order: first by window, then by range. The one passed over
// stays queued and comes last, when nothing is filtered.
TEST_F(MessageQueueTest, GetMessageFiltersByWindowAndRange) {
  HWND a = TopLevel(WS_POPUP);
  HWND b = TopLevel(WS_POPUP);
  PostMessageW(a, WM_APP + 1, 0, 0);
  PostMessageW(b, WM_APP + 2, 0, 0);
  PostMessageW(a, WM_APP + 3, 0, 0);
  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, b, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP + 2);
  ASSERT_EQ(GetMessageW(&msg, nullptr, WM_APP + 3, WM_APP + 3), TRUE);
  EXPECT_EQ(msg.message, WM_APP + 3);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP + 1);
  // FALSE because the message is not a key message and there is nothing to translate.
  EXPECT_EQ(TranslateMessage(&msg), FALSE);
}

}  // namespace
}  // namespace tamrel::platform::window_test
