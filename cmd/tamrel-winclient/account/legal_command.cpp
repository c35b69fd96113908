#include "cmd/tamrel-winclient/account/legal_command.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/legal_pages.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/output.h"

namespace tamrel::winclient {

namespace {

base::Error listLegalPages(bool wantJSON, std::FILE* out) {
  if (wantJSON) {
    nlohmann::json data = nlohmann::json::object();
    for (const legalPage& page : legalPages()) data[std::string(page.key)] = legalPageURL(page);
    emitJSON(out, data);
    return {};
  }
  std::string text;
  for (const legalPage& page : legalPages()) {
    text += legalPageTitle(page);
    text += ": ";
    text += legalPageURL(page);
    text += "\n";
  }
  return asInternalFailure(writeOutput(out, text));
}

}  // namespace

base::Error runLegal(std::string_view page, bool wantJSON, std::FILE* out, const browserOpener& open) {
  if (page.empty()) return listLegalPages(wantJSON, out);
  const legalPage* chosen = findLegalPage(page);
  if (chosen == nullptr) {
    return classifiedError{.Kind = guiFailTunPermission,
                           .Code = "config_error",
                           .Detail = "legal page must be privacy|terms|refund",
                           .En = "Page must be one of: privacy, terms, refund.",
                           .Zh = "頁面只能是：privacy、terms、refund。"}
        .AsError();
  }
  const std::string url = legalPageURL(*chosen);
  if (auto err = open(url)) return asInternalFailure(err);
  if (wantJSON) {
    emitJSON(out, {{"opened", chosen->key}, {"url", url}});
    return {};
  }
  return asInternalFailure(writeOutput(out, langIsTraditionalChinese() ? "已在瀏覽器打開。\n" : "Opened in your browser.\n"));
}

}  // namespace tamrel::winclient
