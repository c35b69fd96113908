// Drawing from several threads at once: every thread's picture comes out as
// it does alone, and every object made is freed again.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32k/gdi_probe.h"
#include "platform/win32k/tests/gdi_fixture.h"

namespace tamrel::platform::win32k::testing {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 32;

// A double-buffered picture made with objects of its own, all deleted after.
std::vector<COLORREF> DrawBuffered(int seed) {
  TestSurface target(kWidth, kHeight);
  HDC memory = CreateCompatibleDC(target.dc());
  HBITMAP bitmap = CreateCompatibleBitmap(target.dc(), kWidth, kHeight);
  // The DC's first bitmap is kept so that it can be put back, since a bitmap cannot be deleted
  // while a DC has it selected.
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  // Seeds 0 to 3 give red 0 to 120 and blue 255 to 135. Both stay within a byte, and each thread
  // gets a background of its own.
  HBRUSH background = CreateSolidBrush(RGB(seed * 40, 200, 255 - seed * 40));
  RECT all{0, 0, kWidth, kHeight};
  FillRect(memory, &all, background);
  DeleteObject(background);
  {
    // Pen widths run 1, 2, 3, 1 over the seeds. The inner scope ends the use of pen and brush
    // while the memory DC still exists.
    PenAndBrush tools(memory, CreatePen(PS_SOLID, 1 + seed % 3, kBlue), CreateSolidBrush(kGreen));
    RoundRect(memory, seed, 2, 40 + seed, 28, 8, 8);
    Ellipse(memory, 44, 4, 60, 20);
  }
  HFONT font = CreateFontW(-12 - seed, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, u"Segoe UI");
  HGDIOBJ oldFont = SelectObject(memory, font);
  SetBkMode(memory, TRANSPARENT);
  DrawTextW(memory, u"Tamrel \u9023\u7DDA", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The inner call puts the old font back and returns the one made here.
  DeleteObject(SelectObject(memory, oldFont));
  BitBlt(target.dc(), 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return target.Pixels();
}

TEST(GdiThreads, ConcurrentDrawingGivesEachThreadItsOwnPicture) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<std::vector<COLORREF>> expected;
  // The reference pictures are drawn one after another, before a second thread exists.
  for (int seed = 0; seed < kThreads; ++seed) expected.push_back(DrawBuffered(seed));
  std::size_t start = LiveGdiObjectCount();

  // One slot per thread and written by that thread alone, so no lock is needed; the expected
  // pictures are only read.
  std::vector<int> mismatches(kThreads, 0);
  {
    // The jthreads join when this scope closes, so the counts are final before they are checked.
    std::vector<std::jthread> threads;
    for (int seed = 0; seed < kThreads; ++seed) {
      threads.emplace_back([seed, &expected, &mismatches] {
        for (int round = 0; round < kRounds; ++round) {
          if (DrawBuffered(seed) != expected[static_cast<std::size_t>(seed)])
            ++mismatches[static_cast<std::size_t>(seed)];
        }
      });
    }
  }
  for (int seed = 0; seed < kThreads; ++seed) EXPECT_EQ(mismatches[static_cast<std::size_t>(seed)], 0) << seed;
  // Each DrawBuffered frees what it made, so 160 concurrent pictures leave the count where it was.
  EXPECT_EQ(LiveGdiObjectCount(), start);
}

}  // namespace
}  // namespace tamrel::platform::win32k::testing
