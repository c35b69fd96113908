#include "bridge/update_check.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/tests/fake_http_transport.h"

namespace tamrel::bridge {
namespace {

using testsupport::FakeHTTPTransport;

constexpr const char* kBuild = "2026123100001";
constexpr const char* kCheckURL = "https://127.0.0.1:8443/api/tamrel/client/update-check";

// Cuts the reply body at the cap the client asked for, as the libcurl
// transport does by not reading further.
class BodyCappingTransport : public http::Transport {
 public:
  explicit BodyCappingTransport(std::shared_ptr<FakeHTTPTransport> inner) : inner_(std::move(inner)) {}
  base::Result<http::Response> RoundTrip(const http::Request& request,
                                         const http::RoundTripOptions& options) override {
    auto result = inner_->RoundTrip(request, options);
    if (result && options.bodyCap != 0 && result->body.size() > options.bodyCap) {
      result->body.resize(options.bodyCap);
      result->bodyTruncated = true;
    }
    return result;
  }

 private:
  std::shared_ptr<FakeHTTPTransport> inner_;
};

class UpdateCheck : public ::testing::Test {
 protected:
  base::Result<UpdateInfo> Check(base::Result<http::Response> reply, const std::string& url = kCheckURL) {
    fake_->Script(std::move(reply));
    return CheckForUpdate(url, "windows", kBuild, std::make_shared<BodyCappingTransport>(fake_));
  }

  std::shared_ptr<FakeHTTPTransport> fake_ = std::make_shared<FakeHTTPTransport>();
};

const char* kOffer = R"({"ok":true,"data":{
  "update_available":true,"latest_version":"2027010100002","url":"https://127.0.0.1/u.exe",
  "sha256":"ab12","signature":"c2ln","notes":"fixes","force":true,"public_key_fingerprint":"fp",
  "channel":"beta"}})";

TEST_F(UpdateCheck, DecodesTheOffer) {
  auto info = Check(FakeHTTPTransport::Reply(200, kOffer));
  ASSERT_TRUE(info) << info.error().Message();
  const UpdateInfo want{true, "2027010100002", "https://127.0.0.1/u.exe", "ab12", "c2ln", "fixes", true, "fp"};
  EXPECT_EQ(*info, want);
}

TEST_F(UpdateCheck, MissingOrNullKeysLeaveTheirFieldsEmpty) {
  struct Case {
    std::string body;
    UpdateInfo want;
  };
  UpdateInfo available;
  available.UpdateAvailable = true;
  UpdateInfo version2;
  version2.LatestVersion = "2";
  const Case cases[] = {
      {R"({"ok":true,"data":{}})", {}},
      {R"({"ok":true,"data":{"latest_version":null,"force":null,"update_available":false}})", {}},
      {R"({"ok":true,"data":{"update_available":true}})", available},
      // Keys are matched without regard to case; the later spelling wins.
      {R"({"OK":true,"Data":{"Latest_Version":"1","latest_version":"2"}})", version2},
  };
  for (const Case& c : cases) {
    auto info = Check(FakeHTTPTransport::Reply(200, c.body));
    ASSERT_TRUE(info) << c.body << ": " << info.error().Message();
    EXPECT_EQ(*info, c.want) << c.body;
  }
}

TEST_F(UpdateCheck, SetsPlatformAndCurrentVersionInASortedQuery) {
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443/u?platform=x&a=1",
       "https://127.0.0.1:8443/u?a=1&current_version=2026123100001&platform=windows"},
      {"https://127.0.0.1:8443/u", "https://127.0.0.1:8443/u?current_version=2026123100001&platform=windows"},
      {"https://127.0.0.1/u?current_version=1&platform=a&platform=b&z=2&b=x+y",
       "https://127.0.0.1/u?b=x+y&current_version=2026123100001&platform=windows&z=2"},
  };
  for (const Case& c : cases) {
    auto info = Check(FakeHTTPTransport::Reply(200, kOffer), c.url);
    ASSERT_TRUE(info) << c.url << ": " << info.error().Message();
  }
  const std::vector<http::Request> sent = fake_->Requests();
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].method, "GET") << cases[i].url;
    EXPECT_EQ(sent[i].url, cases[i].want) << cases[i].url;
  }
}

TEST_F(UpdateCheck, LimitsTheRequestTo5SecondsAnd1MiB) {
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(Check(FakeHTTPTransport::Reply(200, kOffer)));
  const auto after = std::chrono::steady_clock::now();
  const std::vector<http::RoundTripOptions> options = fake_->Options();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].bodyCap, 1048576u);
  EXPECT_GE(options[0].deadline, before + std::chrono::seconds(5));
  EXPECT_LE(options[0].deadline, after + std::chrono::seconds(5));
}

// The offer padded with blanks to a given length.
std::string PaddedOffer(std::size_t length) {
  std::string body = R"({"ok":true,"data":{"update_available":true})";
  body.append(length - body.size() - 1, ' ');
  return body + "}";
}

TEST_F(UpdateCheck, ReadsAtMost1MiBOfTheBody) {
  auto atCap = Check(FakeHTTPTransport::Reply(200, PaddedOffer(1048576)));
  ASSERT_TRUE(atCap) << atCap.error().Message();
  EXPECT_TRUE(atCap->UpdateAvailable);

  // The closing brace lies beyond the cap, so what was read does not decode.
  auto overCap = Check(FakeHTTPTransport::Reply(200, PaddedOffer(1048577)));
  ASSERT_FALSE(overCap);
  EXPECT_TRUE(overCap.error().Message().starts_with("解析更新检查响应失败: ")) << overCap.error().Message();
}

// Each failure with its text, checked in the order status, decoding, "ok",
// "data".
TEST_F(UpdateCheck, FailsWithTheTextOfTheFirstFault) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want;  // the whole text, or its start when it ends with ": "
  };
  const Case cases[] = {
      {"503 with a valid offer", 503, kOffer, "更新检查服务端返回 503"},
      {"redirect given back", 302, "", "更新检查服务端返回 302"},
      {"500 with garbage", 500, "<html>", "更新检查服务端返回 500"},
      {"not JSON", 200, "<html>", "解析更新检查响应失败: "},
      {"empty body", 200, "", "解析更新检查响应失败: "},
      {"a list", 200, "[]", "解析更新检查响应失败: "},
      {"ok not a boolean", 200, R"({"ok":"true","data":{}})", "解析更新检查响应失败: "},
      {"data not an object", 200, R"({"ok":true,"data":"x"})", "解析更新检查响应失败: "},
      {"force not a boolean", 200, R"({"ok":true,"data":{"force":"yes"}})", "解析更新检查响应失败: "},
      {"url not a string", 200, R"({"ok":true,"data":{"url":1}})", "解析更新检查响应失败: "},
      {"wrong type with ok false", 200, R"({"ok":false,"data":{"notes":[]}})", "解析更新检查响应失败: "},
      {"ok false", 200, R"({"ok":false,"data":{"update_available":true}})", "更新检查被服务端拒绝（ok=false）"},
      {"ok missing", 200, R"({"data":{}})", "更新检查被服务端拒绝（ok=false）"},
      {"null body", 200, "null", "更新检查被服务端拒绝（ok=false）"},
      {"ok false without data", 200, R"({"ok":false})", "更新检查被服务端拒绝（ok=false）"},
      {"data missing", 200, R"({"ok":true})", "更新检查响应缺少 data"},
      {"data null", 200, R"({"ok":true,"data":null})", "更新检查响应缺少 data"},
      {"data dropped by a later null", 200, R"({"ok":true,"data":{},"data":null})", "更新检查响应缺少 data"},
  };
  for (const Case& c : cases) {
    auto info = Check(FakeHTTPTransport::Reply(c.status, c.body));
    ASSERT_FALSE(info) << c.name;
    const std::string& text = info.error().Message();
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.want)) << c.name << ": " << text;
      EXPECT_GT(text.size(), c.want.size()) << c.name << ": the cause is missing";
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
  }
}

TEST_F(UpdateCheck, WrapsATransportFailure) {
  const base::Error refused = base::NewError("connection refused");
  auto info = Check(base::Fail(refused));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Message(), "更新检查请求失败: connection refused");
  EXPECT_TRUE(base::Is(info.error(), refused));
}

TEST_F(UpdateCheck, RefusesAnInvalidURLWithoutSendingAnything) {
  for (const std::string url : {"", "not a url", "ftp://127.0.0.1/u", "https:///u", "https://127.0.0.1/u?a=%zz"}) {
    auto info = CheckForUpdate(url, "windows", kBuild, fake_);
    ASSERT_FALSE(info) << url;
    const std::string& text = info.error().Message();
    EXPECT_TRUE(text.starts_with("更新检查 URL 非法: ")) << url << ": " << text;
    EXPECT_FALSE(info.error().Causes().empty()) << url << ": the parse error is kept";
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

}  // namespace
}  // namespace tamrel::bridge
