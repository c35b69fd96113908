#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/updates/qt_update_offer.h"
#include "cmd/tamrel-winclient/updates/qt_update_url.h"
#include "cmd/tamrel-winclient/updates/tests/update_fixture.h"

namespace tamrel::winclient {
namespace {

constexpr const char* kBuild = "2026121300725";

TEST(QtUpdateArtifactURL, OnlyHttpsInstallersOfTheBuildOnTheProductionHosts) {
  scopedBuiltinOverride production(builtinSetting::productionAPIBase, "https://api.example.test");
  struct Case {
    const char* url;
    const char* want;  // "" when refused
  };
  const Case cases[] = {
      {"https://api.example.test/downloads/tamrel-setup-2026121300725.exe",
       "https://api.example.test/downloads/tamrel-setup-2026121300725.exe"},
      {"/downloads/tamrel-setup-2026121300725.exe", "https://api.example.test/downloads/tamrel-setup-2026121300725.exe"},
      {"https://tamrel.app/downloads/tamrel-setup-2026121300725.exe",
       "https://tamrel.app/downloads/tamrel-setup-2026121300725.exe"},
      {"https://api.example.test/api/tamrel/client/releases/download/rel_0123456789abcdef/tamrel-setup-2026121300725.exe",
       "https://api.example.test/api/tamrel/client/releases/download/rel_0123456789abcdef/tamrel-setup-2026121300725.exe"},
      {"https://api.example.test/downloads/tamrel-setup-2026121300725.exe?x=1", ""},
      {"https://api.example.test/downloads/tamrel-setup-2026121300725.exe?", ""},
      {"https://api.example.test/downloads/tamrel-setup-2026121300725.exe#top", ""},
      {"http://api.example.test/downloads/tamrel-setup-2026121300725.exe", ""},
      {"https://evil.example/downloads/tamrel-setup-2026121300725.exe", ""},
      {"https://api.example.test:8443/downloads/tamrel-setup-2026121300725.exe", ""},
      {"https://user@api.example.test/downloads/tamrel-setup-2026121300725.exe", ""},
      {"//evil.example/downloads/tamrel-setup-2026121300725.exe", ""},
      {"https://api.example.test/downloads/tamrel-setup-2026121300726.exe", ""},
      {"https://api.example.test/other/tamrel-setup-2026121300725.exe", ""},
      {"https://api.example.test/x/downloads/tamrel-setup-2026121300725.exe", ""},
      {"https://api.example.test/downloads/%74amrel-setup-2026121300725.exe", ""},
      {"https://api.example.test/downloads/../downloads/tamrel-setup-2026121300725.exe", ""},
      {"https://api.example.test/api/tamrel/client/releases/download/rel_0123456789ABCDEF/tamrel-setup-2026121300725.exe", ""},
      {"https://api.example.test/api/tamrel/client/releases/download/rel_0123/tamrel-setup-2026121300725.exe", ""},
      {"mailto:tamrel-setup-2026121300725.exe", ""},
  };
  for (const auto& c : cases) {
    auto got = qtUpdateArtifactURL(c.url, kBuild);
    EXPECT_EQ(got.value_or(""), c.want) << c.url;
  }
  EXPECT_FALSE(qtUpdateArtifactURL("/downloads/tamrel-setup-202612130072.exe", "202612130072"));
}

TEST(QtUpdateCurrentOffer, RefusesAnyOfferThatFailsTheStrictChecks) {
  scopedBuiltinOverride production(builtinSetting::productionAPIBase, "https://api.example.test");
  const std::string signature64(88, 'A');  // 64 zero bytes, padded
  const bridge::UpdateInfo good = testsupport::updateReply(true, kBuild, "/downloads/tamrel-setup-2026121300725.exe",
                                                           std::string(64, 'A'), signature64.substr(0, 86) + "==", true);
  auto with = [&](auto change) {
    bridge::UpdateInfo info = good;
    change(info);
    return info;
  };
  struct Case {
    const char* name;
    std::string current;
    std::optional<bridge::UpdateInfo> info;
    const char* code;
  };
  const Case cases[] = {
      {"good", "2026121300724", good, ""},
      {"no reply", "2026121300724", std::nullopt, "invalid_offer"},
      {"current not 13 digits", "1.2.3", good, "invalid_offer"},
      {"not newer", "2026121300725", good, "invalid_offer"},
      {"query", "2026121300724", with([](auto& i) { i.URL += "?a=1"; }), "invalid_offer"},
      {"http", "2026121300724",
       with([](auto& i) { i.URL = "http://api.example.test/downloads/tamrel-setup-2026121300725.exe"; }), "invalid_offer"},
      {"other host", "2026121300724",
       with([](auto& i) { i.URL = "https://cdn.example/downloads/tamrel-setup-2026121300725.exe"; }), "invalid_offer"},
      {"userinfo", "2026121300724",
       with([](auto& i) { i.URL = "https://a:b@api.example.test/downloads/tamrel-setup-2026121300725.exe"; }),
       "invalid_offer"},
      {"other build in name", "2026121300724",
       with([](auto& i) { i.URL = "/downloads/tamrel-setup-2026121300799.exe"; }), "invalid_offer"},
      {"short sha", "2026121300724", with([](auto& i) { i.Sha256 = std::string(62, 'a'); }), "invalid_offer"},
      {"non-hex sha", "2026121300724", with([](auto& i) { i.Sha256 = std::string(63, 'a') + "g"; }), "invalid_offer"},
      {"unpadded signature", "2026121300724", with([&](auto& i) { i.Signature = signature64.substr(0, 86); }),
       "invalid_offer"},
      {"63-byte signature", "2026121300724", with([](auto& i) { i.Signature = std::string(84, 'A'); }),
       "invalid_offer"},
      {"trailing bits", "2026121300724", with([&](auto& i) { i.Signature = signature64.substr(0, 85) + "B=="; }),
       "invalid_offer"},
      {"blank around", "2026121300724", with([&](auto& i) { i.Signature = " " + good.Signature; }), "invalid_offer"},
  };
  for (const auto& c : cases) {
    auto checked = qtUpdateCurrentOffer(c.current, c.info);
    EXPECT_EQ(checked.errorCode, c.code) << c.name;
    if (checked.errorCode.empty()) {
      EXPECT_TRUE(checked.offer.Available) << c.name;
      EXPECT_EQ(checked.offer.URL, "https://api.example.test/downloads/tamrel-setup-2026121300725.exe") << c.name;
      EXPECT_EQ(checked.offer.SHA256, std::string(64, 'a')) << c.name;
    }
  }
}

TEST(QtUpdateCurrentOffer, NothingAvailableIsAnEmptyOfferNotAnError) {
  auto checked = qtUpdateCurrentOffer("2026121300724", testsupport::updateReply(false, "2026121300725", "", "", "", true));
  EXPECT_EQ(checked.errorCode, "");
  EXPECT_EQ(checked.offer, updateOffer{});
}

}  // namespace
}  // namespace tamrel::winclient
