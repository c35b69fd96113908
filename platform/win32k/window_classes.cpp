// Window classes: the process's registered classes and the built-in control
// classes, found by name (in any letter case) or by atom.
#include <algorithm>

#include "platform/kernel32.h"
#include "platform/win32k/user.h"
#include "platform/win32k/window_state.h"

namespace tamrel::platform::win32k {
namespace wm {
namespace {

// Atoms of registered classes count up from here, as Windows' string atoms do.
constexpr ATOM kFirstClassAtom = 0xC000;
// Below this, a class "name" is an atom (MAKEINTATOM).
constexpr std::uintptr_t kAtomLimit = 0x10000;

std::u16string FoldCase(std::u16string_view name) {
  std::u16string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; });
  return folded;
}

bool IsAtom(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) < kAtomLimit; }

void AddClassLocked(Desktop& d, std::shared_ptr<WindowClass> wc) {
  if (d.nextAtom < kFirstClassAtom) d.nextAtom = kFirstClassAtom;
  wc->atom = d.nextAtom++;
  wc->key = FoldCase(wc->name);
  d.classes.push_back(std::move(wc));
}

}  // namespace

void RegisterSystemClassesLocked(Desktop& d) {
  struct Builtin {
    const char16_t* name;
    WNDPROC proc;
  };
  for (const Builtin& b : {Builtin{u"Button", ButtonProc}, Builtin{u"Edit", EditProc}, Builtin{u"Static", StaticProc}}) {
    auto wc = std::make_shared<WindowClass>();
    wc->name = b.name;
    wc->proc = b.proc;
    wc->system = true;
    wc->cursor = LoadCursorW(nullptr, b.proc == EditProc ? IDC_IBEAM : IDC_ARROW);
    AddClassLocked(d, std::move(wc));
  }
}

std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  auto& classes = TheDesktop().classes;
  if (name == nullptr) return nullptr;
  if (IsAtom(name)) {
    auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    for (auto& wc : classes) {
      if (wc->atom == atom) return wc;
    }
    return nullptr;
  }
  std::u16string key = FoldCase(name);
  for (auto& wc : classes) {
    if (wc->key == key) return wc;
  }
  return nullptr;
}

}  // namespace wm

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr ||
      wc->lpszClassName == nullptr || wm::IsAtom(wc->lpszClassName) || wc->lpszClassName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(wm::TheDesktop().lock);
  if (wm::FindClassLocked(wc->lpszClassName) != nullptr) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto entry = std::make_shared<wm::WindowClass>();
  entry->name = wc->lpszClassName;
  entry->style = wc->style;
  entry->proc = wc->lpfnWndProc;
  entry->instance = wc->hInstance;
  entry->cursor = wc->hCursor;
  entry->background = wc->hbrBackground;
  wm::AddClassLocked(wm::TheDesktop(), entry);
  return entry->atom;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  wm::Desktop& d = wm::TheDesktop();
  std::lock_guard lock(d.lock);
  auto wc = wm::FindClassLocked(class_name);
  if (wc == nullptr || wc->system) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& [key, w] : d.windows) {
    if (w->windowClass == wc) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  std::erase(d.classes, wc);
  return TRUE;
}

}  // namespace tamrel::platform::win32k
