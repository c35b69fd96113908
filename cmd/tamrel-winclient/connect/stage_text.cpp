/*
 * Maps a bootstrap stage to its display text, reading the language on every call, so a language
 * change shows from the next call on; anything but Traditional Chinese gets English.
 */
#include "cmd/tamrel-winclient/connect/stage_text.h"

#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {

std::string stageText(wintun::Stage stage) {
  const bool chinese = lang() == langTraditionalChinese;
  switch (stage) {
    case wintun::StageRunning:
      return chinese ? "運行中" : "running";
    case wintun::StageStopped:
      return chinese ? "已停止" : "stopped";
    case wintun::StageFailed:
      return chinese ? "失敗" : "failed";
    default:
      return wintun::String(stage);
  }
}

}  // namespace tamrel::winclient
