// The command line's output lines, byte for byte, in both modes and both
// languages, and the one log line a plain failure leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/testsupport/captured_file.h"
#include "base/testsupport/log_capture.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"

namespace tamrel::winclient {
namespace {




struct EmitCase {
  const char* name;
  const char* lang;
  bool json;
  base::Error err;
  std::string out;
  std::string errOut;
  std::vector<std::string> log;
};

TEST(EmitError, EveryModeAndLanguageByteForByte) {
  base::Error address = base::Wrap(failAddress("missing_port", "node").AsError(), "connect");
  const EmitCase cases[] = {
      {"plain error, JSON, English", "en", true, base::NewError("boom"),
       R"({"error":{"code":"internal_error","category":"local","message":"Internal error: boom"},"ok":false})"
       "\n",
       "",
       {}},
      {"plain error, JSON, Chinese", "zh-Hant", true, base::NewError("boom"),
       R"({"error":{"code":"internal_error","category":"local","message":"內部錯誤：boom"},"ok":false})"
       "\n",
       "",
       {}},
      {"wrapped classified, JSON", "en", true, address,
       R"({"error":{"code":"address_format_error","category":"address_format","message":"Address format error (missing_port): Address must be host:port (port required)."},"ok":false})"
       "\n",
       "",
       {}},
      {"wrapped classified, line, English", "en", false, address, "",
       "error: Address format error (missing_port): Address must be host:port (port required).\n",
       {"tamrel/winclient: address_format_error: 地址格式错误 issue=missing_port raw=\"node\"（明确拒绝，不落盘）"}},
      {"wrapped classified, line, Chinese", "zh-HK", false, address, "",
       "錯誤: 地址格式錯誤（missing_port）：地址須為 host:port（必須含端口）。\n",
       {"tamrel/winclient: address_format_error: 地址格式错误 issue=missing_port raw=\"node\"（明确拒绝，不落盘）"}},
      {"plain error scrubbed for the user, raw in the log", "en", false,
       base::NewError("dial tcp 10.1.2.3:443: refused"), "", "error: Internal error: dial tcp …: refused\n",
       {"tamrel/winclient: internal_error: dial tcp 10.1.2.3:443: refused"}},
  };
  for (const EmitCase& c : cases) {
    testsupport::LanguageScope language(c.lang);
    base::testsupport::CapturedFile out, errOut;
    base::testsupport::LogCapture log;
    emitError(out.get(), errOut.get(), c.json, c.err);
    EXPECT_EQ(out.Text(), c.out) << c.name;
    EXPECT_EQ(errOut.Text(), c.errOut) << c.name;
    EXPECT_EQ(log.Lines(), c.log) << c.name;
  }
}

TEST(EmitError, BytesThatAreNotUTF8BecomeReplacementCharactersNotACrash) {
  testsupport::LanguageScope language("en");
  base::testsupport::CapturedFile out, errOut;
  emitError(out.get(), errOut.get(), true, base::NewError("bad \xff byte"));
  EXPECT_EQ(out.Text(),
            "{\"error\":{\"code\":\"internal_error\",\"category\":\"local\",\"message\":\"Internal error: bad "
            "\xef\xbf\xbd byte\"},\"ok\":false}\n");
}

TEST(EmitJSON, EnvelopeAndDataKeysAreSorted) {
  base::testsupport::CapturedFile out;
  nlohmann::json data = {{"state", "connected"}, {"active", true}, {"nested", {{"z", 1}, {"a", "地址"}}}};
  emitJSON(out.get(), data);
  EXPECT_EQ(out.Text(), R"({"data":{"active":true,"nested":{"a":"地址","z":1},"state":"connected"},"ok":true})"
                        "\n");
}

TEST(RecoverOutcome, ShowsTheFailureAsAnInternalErrorInTheLanguage) {
  {
    testsupport::LanguageScope language("en");
    recoveredFailure got = recoverOutcome("index out of range at 10.0.0.1:53");
    EXPECT_EQ(got.line, "error: Internal error: panic: index out of range at …");
    EXPECT_EQ(got.exitCode, 1);
  }
  testsupport::LanguageScope language("zh-Hant");
  EXPECT_EQ(recoverOutcome("boom").line, "錯誤: 內部錯誤：panic: boom");
}

}  // namespace
}  // namespace tamrel::winclient
