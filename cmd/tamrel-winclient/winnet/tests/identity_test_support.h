// Shared by the identity, snapshot, restoration and route-owner tests: the
// failure class a script error carries, and the golden script texts.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient::identitytest {

// The class word of a "... (class=X hint=Y)" script failure; empty for any
// other error.
inline std::string scriptFailureClass(const base::Error& err) {
  if (!err) return "";
  const std::string& text = err.Message();
  std::size_t start = text.find("(class=");
  if (start == std::string::npos) return "";
  start += 7;
  return text.substr(start, text.find(' ', start) - start);
}

// A golden script of testdata/.
inline std::string goldenScript(std::string_view name) {
  std::ifstream file(std::string(TAMREL_SOURCE_DIR) + "/cmd/tamrel-winclient/winnet/tests/testdata/" + std::string(name),
                     std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace tamrel::winclient::identitytest
