// The exported functions of the stand-in "user32.dll": each forwards to the window
// system's implementation in platform/win32k/user.h.

#include "platform/win32k/user.h"
#include "platform/winuser.h"

#pragma GCC visibility push(default)
namespace tamrel::platform::win32 {

ATOM RegisterClassExW(const WNDCLASSEXW* wc) { return win32k::RegisterClassExW(wc); }
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) { return win32k::UnregisterClassW(class_name, instance); }
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, PVOID param) {
  return win32k::CreateWindowExW(ex_style, class_name, window_name, style, x, y, width, height, parent, menu, instance,
                                 param);
}
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return win32k::DefWindowProcW(hwnd, msg, wparam, lparam);
}
BOOL DestroyWindow(HWND hwnd) { return win32k::DestroyWindow(hwnd); }
BOOL IsWindow(HWND hwnd) { return win32k::IsWindow(hwnd); }
BOOL IsWindowVisible(HWND hwnd) { return win32k::IsWindowVisible(hwnd); }
BOOL IsWindowEnabled(HWND hwnd) { return win32k::IsWindowEnabled(hwnd); }
BOOL ShowWindow(HWND hwnd, int cmd_show) { return win32k::ShowWindow(hwnd, cmd_show); }
BOOL UpdateWindow(HWND hwnd) { return win32k::UpdateWindow(hwnd); }
BOOL EnableWindow(HWND hwnd, BOOL enable) { return win32k::EnableWindow(hwnd, enable); }
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return win32k::MoveWindow(hwnd, x, y, width, height, repaint);
}
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  return win32k::SetWindowPos(hwnd, insert_after, x, y, cx, cy, flags);
}
BOOL GetClientRect(HWND hwnd, RECT* rect) { return win32k::GetClientRect(hwnd, rect); }
BOOL GetWindowRect(HWND hwnd, RECT* rect) { return win32k::GetWindowRect(hwnd, rect); }
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) { return win32k::AdjustWindowRect(rect, style, menu); }
HWND GetParent(HWND hwnd) { return win32k::GetParent(hwnd); }
HWND GetDlgItem(HWND dialog, int id) { return win32k::GetDlgItem(dialog, id); }
int GetDlgCtrlID(HWND hwnd) { return win32k::GetDlgCtrlID(hwnd); }
int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count) { return win32k::GetWindowTextW(hwnd, text, max_count); }
int GetWindowTextLengthW(HWND hwnd) { return win32k::GetWindowTextLengthW(hwnd); }
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) { return win32k::SetWindowTextW(hwnd, text); }
HWND SetFocus(HWND hwnd) { return win32k::SetFocus(hwnd); }
HWND GetFocus() { return win32k::GetFocus(); }
BOOL SetForegroundWindow(HWND hwnd) { return win32k::SetForegroundWindow(hwnd); }
HWND GetForegroundWindow() { return win32k::GetForegroundWindow(); }
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  return win32k::GetWindowThreadProcessId(hwnd, process_id);
}
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) {
  return win32k::AttachThreadInput(attach, attach_to, do_attach);
}
int GetSystemMetrics(int index) { return win32k::GetSystemMetrics(index); }
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  return win32k::GetMessageW(msg, hwnd, filter_min, filter_max);
}
BOOL TranslateMessage(const MSG* msg) { return win32k::TranslateMessage(msg); }
LRESULT DispatchMessageW(const MSG* msg) { return win32k::DispatchMessageW(msg); }
void PostQuitMessage(int exit_code) { win32k::PostQuitMessage(exit_code); }
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return win32k::PostMessageW(hwnd, msg, wparam, lparam);
}
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return win32k::SendMessageW(hwnd, msg, wparam, lparam);
}
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC callback) {
  return win32k::SetTimer(hwnd, id, elapse_ms, callback);
}
BOOL KillTimer(HWND hwnd, UINT_PTR id) { return win32k::KillTimer(hwnd, id); }
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) { return win32k::InvalidateRect(hwnd, rect, erase); }
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) { return win32k::BeginPaint(hwnd, paint); }
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) { return win32k::EndPaint(hwnd, paint); }
HDC GetDC(HWND hwnd) { return win32k::GetDC(hwnd); }
int ReleaseDC(HWND hwnd, HDC dc) { return win32k::ReleaseDC(hwnd, dc); }
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) { return win32k::FillRect(dc, rect, brush); }
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  return win32k::DrawTextW(dc, text, count, rect, format);
}
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return win32k::LoadCursorW(instance, name); }
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return win32k::LoadIconW(instance, name); }
HCURSOR SetCursor(HCURSOR cursor) { return win32k::SetCursor(cursor); }
BOOL GetCursorPos(POINT* point) { return win32k::GetCursorPos(point); }
BOOL ScreenToClient(HWND hwnd, POINT* point) { return win32k::ScreenToClient(hwnd, point); }
BOOL ClientToScreen(HWND hwnd, POINT* point) { return win32k::ClientToScreen(hwnd, point); }
HICON CreateIconIndirect(ICONINFO* info) { return win32k::CreateIconIndirect(info); }
BOOL DestroyIcon(HICON icon) { return win32k::DestroyIcon(icon); }
BOOL GetIconInfo(HICON icon, ICONINFO* info) { return win32k::GetIconInfo(icon, info); }
HMENU CreatePopupMenu() { return win32k::CreatePopupMenu(); }
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  return win32k::AppendMenuW(menu, flags, id, text);
}
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* reserved_rect) {
  return win32k::TrackPopupMenu(menu, flags, x, y, reserved, owner, reserved_rect);
}
BOOL DestroyMenu(HMENU menu) { return win32k::DestroyMenu(menu); }
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return win32k::MessageBoxW(owner, text, caption, type);
}
BOOL OpenClipboard(HWND owner) { return win32k::OpenClipboard(owner); }
BOOL CloseClipboard() { return win32k::CloseClipboard(); }
BOOL EmptyClipboard() { return win32k::EmptyClipboard(); }
HANDLE SetClipboardData(UINT format, HANDLE memory) { return win32k::SetClipboardData(format, memory); }
HANDLE GetClipboardData(UINT format) { return win32k::GetClipboardData(format); }
BOOL IsClipboardFormatAvailable(UINT format) { return win32k::IsClipboardFormatAvailable(format); }
BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
  return win32k::SetProcessDpiAwarenessContext(context);
}
BOOL SetProcessDPIAware() { return win32k::SetProcessDPIAware(); }
UINT GetDpiForSystem() { return win32k::GetDpiForSystem(); }

}  // namespace tamrel::platform::win32
#pragma GCC visibility pop
