// Links reach the system's URL handler whole, as one argument, and only web
// links do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/browser.h"
#include "platform/standins/argument_record.h"
#include "platform/testsupport/standin.h"

namespace tamrel::winclient {
namespace {

class OpenBrowser : public ::testing::Test {
 protected:
  OpenBrowser() : record_(system_.Path() / "rundll32-record.jsonl") {
    system_.InstallStandInPrograms();
    setenv(platform::standins::kRundll32RecordVariable, record_.c_str(), 1);
  }
  ~OpenBrowser() override { unsetenv(platform::standins::kRundll32RecordVariable); }

  // Each run's arguments, as the stand-in recorded them.
  std::vector<nlohmann::json> Runs() const {
    std::vector<nlohmann::json> runs;
    // If the file was never created the stream does not open, the loop body never runs and the
    // list is empty. The refusal test relies on this.
    std::ifstream file(record_);
    for (std::string line; std::getline(file, line);) runs.push_back(nlohmann::json::parse(line));
    return runs;
  }

  // Must be declared before record_, whose initialiser asks it for its path; members are built in
  // declaration order.
  platform::testsupport::TempSystemDirectory system_{false};
  std::filesystem::path record_;
};

TEST_F(OpenBrowser, HandsAWebLinkOverAsOneArgument) {
  const std::string links[] = {
      "https://tamrel.example/account?next=/points&lang=zh-Hant#top",
      "HTTP://127.0.0.1:8080/pay",
  };
  // openBrowser returns an error that is false on success.
  for (const std::string& link : links) ASSERT_FALSE(openBrowser(link)) << link;
  std::vector<nlohmann::json> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The link must arrive unchanged in a single argument, with its query, ampersand and fragment
    // intact and the upper-case scheme as typed.
    EXPECT_EQ(runs[i], nlohmann::json::array({"url.dll,FileProtocolHandler", links[i]}));
  }
}

TEST_F(OpenBrowser, RefusesEverythingButWebLinksWithoutStartingTheHandler) {
  const char* refused[] = {
      "file:///C:/Windows/System32/calc.exe",
      "C:\\Windows\\System32\\calc.exe",
      "calc.exe",
      "javascript:alert(1)",
      "mailto:someone@tamrel.example",
      "ms-settings:network",
      "\\\\server\\share\\setup.exe",
      "https://",
      "http:/relative",
      "https://tamrel.example/\r\nsecond",
      "-e https://tamrel.example",
      "",
  };
  // The scheme alone is not enough: a link without a host, one holding a line break and one
  // preceded by an option are refused as well.
  for (const char* link : refused) EXPECT_TRUE(base::Is(openBrowser(link), ErrNotWebLink)) << link;
  EXPECT_TRUE(Runs().empty());
}

TEST_F(OpenBrowser, AHandlerThatCannotStartIsTheError) {
  std::filesystem::remove(system_.Path() / "rundll32.exe");
  // The link is a valid one, so the error comes from the missing program and not from the link
  // check.
  base::Error err = openBrowser("https://tamrel.example/");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("rundll32"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace tamrel::winclient
