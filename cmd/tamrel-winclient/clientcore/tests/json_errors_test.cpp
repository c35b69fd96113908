// Decoder failures name the kind of fault and where, never what was read.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/json_errors.h"

namespace tamrel::winclient {
namespace {

base::Error decodeFailure(const std::string& input, bool needString) {
  try {
    nlohmann::json parsed = nlohmann::json::parse(input);
    if (needString) static_cast<void>(parsed.at("psk").get<std::string>());
  } catch (const nlohmann::json::exception& failure) {
    return jsonDecodeError(failure);
  }
  return {};
}

TEST(JSONDecodeError, NamesKindAndPositionButNoInput) {
  constexpr const char* kSecret = "s3cr3t-psk-ABCDEF";
  struct Case {
    std::string input;
    bool needString;
    std::string want;
  };
  const Case cases[] = {
      {std::string(R"({"psk":")") + kSecret, false, "invalid JSON: parse error 101 at byte 26"},
      {std::string(R"({"psk":)") + kSecret + "}", false, "invalid JSON: parse error 101 at byte 8"},
      {std::string(R"({"psk":")") + kSecret + "\"}trailing", false, "invalid JSON: parse error 101 at byte 30"},
      {std::string(R"({"psk":[")") + kSecret + "\"]}", true, "invalid JSON: type error 302"},
      {std::string(R"({"token":")") + kSecret + "\"}", true, "invalid JSON: out of range 403"},
  };
  for (const Case& c : cases) {
    base::Error err = decodeFailure(c.input, c.needString);
    ASSERT_TRUE(err) << c.input;
    EXPECT_EQ(err.Message(), c.want) << c.input;
    EXPECT_EQ(err.Message().find("s3cr3t"), std::string::npos);
    EXPECT_TRUE(base::Is(err, ErrJSONDecode));
  }
}

}  // namespace
}  // namespace tamrel::winclient
