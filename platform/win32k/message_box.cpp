// Message boxes, answered from the script at once instead of by a user.
#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/script_control.h"
#include "platform/win32k/script_reset.h"
#include "platform/win32k/script_text.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k {

namespace {

constexpr UINT kButtonsMask = 0x0000000F;
// The caption Windows gives a box whose caption is null.
constexpr char16_t kDefaultCaption[] = u"Error";

struct ButtonGroup {
  UINT buttons;
  std::vector<int> answers;
  // What the close box (or Escape) answers. A Yes/No box has its close box
  // disabled, so the program sees No only when it asks for it; a box left
  // unanswered by the script is closed that way all the same.
  int closeAnswer;
};

const ButtonGroup kButtonGroups[] = {
    {MB_OK, {IDOK}, IDOK},
    {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL},
    {MB_YESNO, {IDYES, IDNO}, IDNO},
};

const ButtonGroup* GroupOf(UINT type) {
  for (const auto& group : kButtonGroups) {
    if (group.buttons == (type & kButtonsMask)) return &group;
  }
  return nullptr;
}

struct MessageBoxes {
  std::mutex mu;
  std::deque<int> answers;
  std::vector<ShownMessageBox> shown;
};

MessageBoxes& TheMessageBoxes() {
  static MessageBoxes* boxes = new MessageBoxes;  // used until the process ends
  return *boxes;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const ButtonGroup* group = GroupOf(type);
  if (group == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (owner != nullptr && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ShownMessageBox record;
  record.owner = owner;
  record.caption = RecordedText(caption != nullptr ? caption : kDefaultCaption);
  record.text = RecordedText(text);
  record.type = type;
  record.answer = group->closeAnswer;
  MessageBoxes& boxes = TheMessageBoxes();
  std::lock_guard lock(boxes.mu);
  if (!boxes.answers.empty()) {
    const int wanted = boxes.answers.front();
    boxes.answers.pop_front();
    if (std::ranges::find(group->answers, wanted) != group->answers.end()) {
      record.answer = wanted;
    } else {
      record.unusableAnswer = wanted;
    }
  }
  boxes.shown.push_back(record);
  return record.answer;
}

void QueueMessageBoxAnswer(int answer) {
  MessageBoxes& boxes = TheMessageBoxes();
  std::lock_guard lock(boxes.mu);
  boxes.answers.push_back(answer);
}

std::vector<ShownMessageBox> MessageBoxesShown() {
  MessageBoxes& boxes = TheMessageBoxes();
  std::lock_guard lock(boxes.mu);
  return boxes.shown;
}

void ResetMessageBoxes() {
  MessageBoxes& boxes = TheMessageBoxes();
  std::lock_guard lock(boxes.mu);
  boxes.answers.clear();
  boxes.shown.clear();
}

}  // namespace tamrel::platform::win32k
