#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

#include <cmath>
#include <vector>

#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {


HMENU controlID(int id) { return reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)); }

}  // namespace

int scaled(int value) {
  if (dpiScale == 1.0) return value;
  return static_cast<int>(std::floor(value * dpiScale + 0.5));
}

std::u16string utf16Ptr(std::string_view text) { return platform::Utf8ToUtf16(text).value_or(std::u16string{}); }

base::Error registerWindowClass(std::string_view className, windowProcedure procedure) {
  const std::u16string name = utf16Ptr(className);
  const platform::HICON icon = win::LoadIconW(nullptr, platform::IDI_APPLICATION);
  platform::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = 0;
  wc.lpfnWndProc = procedure;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.hIcon = icon;
  wc.hCursor = win::LoadCursorW(nullptr, platform::IDC_ARROW);
  wc.lpszClassName = name.c_str();
  wc.hIconSm = icon;
  if (win::RegisterClassExW(&wc) == 0) return platform::LastWinError();
  return {};
}

base::Result<HWND> createWindow(platform::DWORD exStyle, std::string_view className, std::string_view title,
                                platform::DWORD style, int x, int y, int width, int height, HWND parent, int id) {
  const std::u16string name = utf16Ptr(className);
  const std::u16string text = utf16Ptr(title);
  HWND window = win::CreateWindowExW(exStyle, name.c_str(), text.c_str(), style, x, y, width, height, parent,
                                     controlID(id), win::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return base::Fail(platform::LastWinError());
  return window;
}

void messageLoop() {
  platform::MSG message{};
  for (;;) {
    const platform::BOOL got = win::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) return;
    win::TranslateMessage(&message);
    win::DispatchMessageW(&message);
  }
}

void deleteObject(platform::HGDIOBJ object) { win::DeleteObject(object); }

void deleteDC(HDC dc) { win::DeleteDC(dc); }

void setProcessDPIAware() {
  if (win::SetProcessDpiAwarenessContext(platform::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) == 0) {
    win::SetProcessDPIAware();
  }
}

HFONT createFont(int height, int weight) {
  return win::CreateFontW(-scaled(height), 0, 0, 0, weight, 0, 0, 0, platform::ANSI_CHARSET,
                          platform::OUT_DEFAULT_PRECIS, platform::CLIP_DEFAULT_PRECIS, platform::CLEARTYPE_QUALITY,
                          platform::DEFAULT_PITCH | platform::FF_DONTCARE, u"Segoe UI");
}

void fillRectSolid(HDC dc, const RECT& rect, COLORREF color) {
  platform::HBRUSH brush = win::CreateSolidBrush(color);
  win::FillRect(dc, &rect, brush);
  win::DeleteObject(brush);
}

void drawTextFmt(HDC dc, std::string_view text, RECT& rect, UINT format) {
  const std::u16string wide = utf16Ptr(text);
  win::DrawTextW(dc, wide.c_str(), -1, &rect, format);
}

std::string getText(HWND window) {
  const int length = win::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1, u'\0');
  win::GetWindowTextW(window, buffer.data(), length + 1);
  // The buffer ends in a zero whatever the call copied, so the text stops at
  // its first zero.
  return platform::Utf16ToUtf8(buffer.data()).value_or(std::string{});
}

void setText(HWND window, std::string_view text) {
  const std::u16string wide = utf16Ptr(text);
  win::SetWindowTextW(window, wide.c_str());
}

void centerOnScreen(HWND window, int width, int height) {
  const int screenWidth = win::GetSystemMetrics(platform::SM_CXSCREEN);
  const int screenHeight = win::GetSystemMetrics(platform::SM_CYSCREEN);
  win::SetWindowPos(window, platform::HWND_TOP, (screenWidth - width) / 2, (screenHeight - height) / 2, width, height,
                    0);
}

void messageBox(HWND owner, std::string_view title, std::string_view text) {
  const std::u16string wideTitle = utf16Ptr(title);
  const std::u16string wideText = utf16Ptr(text);
  win::MessageBoxW(owner, wideText.c_str(), wideTitle.c_str(), platform::MB_OK | platform::MB_ICONERROR);
}

bool messageBoxYesNo(HWND owner, std::string_view title, std::string_view text) {
  const std::u16string wideTitle = utf16Ptr(title);
  const std::u16string wideText = utf16Ptr(text);
  return win::MessageBoxW(owner, wideText.c_str(), wideTitle.c_str(), platform::MB_YESNO | platform::MB_ICONINFORMATION) ==
         platform::IDYES;
}

memoryCanvas doubleBuffer(HDC dc, int width, int height) {
  memoryCanvas canvas{.dc = win::CreateCompatibleDC(dc), .bitmap = win::CreateCompatibleBitmap(dc, width, height)};
  win::SelectObject(canvas.dc, canvas.bitmap);
  return canvas;
}

void blitAndRelease(HDC dc, const memoryCanvas& canvas, int width, int height) {
  win::BitBlt(dc, 0, 0, width, height, canvas.dc, 0, 0, platform::SRCCOPY);
  win::DeleteDC(canvas.dc);
  win::DeleteObject(canvas.bitmap);
}

void forceForeground(HWND window) {
  if (win::SetForegroundWindow(window) == 0) {
    HWND foreground = win::GetForegroundWindow();
    if (foreground != nullptr) {
      const platform::DWORD foregroundThread = win::GetWindowThreadProcessId(foreground, nullptr);
      const platform::DWORD thisThread = win::GetCurrentThreadId();
      if (foregroundThread != 0 && foregroundThread != thisThread) {
        win::AttachThreadInput(thisThread, foregroundThread, 1);
        win::SetForegroundWindow(window);
        win::AttachThreadInput(thisThread, foregroundThread, 0);
      }
    }
  }
  win::SetWindowPos(window, platform::HWND_TOP, 0, 0, 0, 0,
                    platform::SWP_NOSIZE | platform::SWP_NOMOVE | platform::SWP_SHOWWINDOW);
}

void appendMenuString(HMENU menu, UINT_PTR id, std::string_view text) {
  const std::u16string wide = utf16Ptr(text);
  win::AppendMenuW(menu, platform::MF_STRING, id, wide.c_str());
}

void destroyMenu(HMENU menu) { win::DestroyMenu(menu); }

HBITMAP createBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  return win::CreateBitmap(width, height, planes, bitsPerPixel, bits);
}

}  // namespace tamrel::winclient
