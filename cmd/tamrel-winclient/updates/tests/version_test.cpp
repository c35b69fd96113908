/*
 * Tables of cases pin down how version texts are read, checked and compared, and which reason an
 * update offer gets. The version functions are tested directly, then through decideUpdateOffer,
 * which relies on them. Replies are built with updateReply; no server or key is needed, so these
 * are plain tests without the fixture class.
 */
#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/updates/update_offer.h"
#include "cmd/tamrel-winclient/updates/version.h"
#include "cmd/tamrel-winclient/updates/tests/update_fixture.h"

namespace tamrel::winclient {
namespace {

TEST(CompareTamrelVersions, ByTheFirstThreeNumbersWithoutBuildOrPreRelease) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"2026121300725", "2026121300724", 1},
      {"2026121300724", "2026121300725", -1},
      {"2026121300724", "2026121300724", 0},
      {"1.2", "1.2.0", 0},
      {"1.2.3-beta", "1.2.3", 0},
      {"1.2.3+build7", "1.2.3", 0},
      {"1.2.3.9", "1.2.3", 0},
      {"1.10", "1.9", 1},
      {" 2.0 ", "1.99.99", 1},
      {"1.2.4", "1.2.3.99", 1},
      {"", "0", 0},
      {"12345678901234567890", "0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareTamrelVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // With the arguments swapped the sign must flip, so each row also covers the opposite order.
    EXPECT_EQ(compareTamrelVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// "1.2-rc/1" fails although its core "1.2" is fine, because the character check covers the whole
// text. "-rc1" and "+7" fail because nothing is left in front of the sign.
TEST(IsPlausibleTamrelVersion, DottedDigitsBeforeAnyBuildOrPreReleasePart) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"2026121300724", true}, {"1.2", true},    {"1.2-rc1", true},  {"1.2+build7", true}, {" 1.2.3 ", true},
      {"1.2.3.4.5", true},     {"v1.2", false},  {"1..2", false},    {"", false},          {"  ", false},
      {"1.2.", false},         {".1", false},    {"-rc1", false},    {"+7", false},        {"1.2_3", false},
      {"1.2 3", false},        {"1.2/3", false}, {"1.2-rc/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlausibleTamrelVersion(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseVersionSeg, LeadingDigitsWithOverflowAndSignGuards) {
  struct Case {
    const char* segment;
    std::int64_t want;
  };
  // 461168601842738790 equals the overflow guard, so one more digit is still accepted and
  // 4611686018427387909 is read in full. 12345678901234567890 passes the guard after nineteen
  // digits, and its twentieth makes the result 0.
  const Case cases[] = {
      {"42", 42},
      {" 7 ", 7},
      {"+5", 5},
      {"-5", 0},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"461168601842738790", 461168601842738790},
      {"4611686018427387909", 4611686018427387909},
      {"12345678901234567890", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVersionSeg(c.segment), c.want) << '"' << c.segment << '"';
}

TEST(DecideUpdateOffer, FirstApplyingReasonWithTheReplyCopied) {
  // Force is true and Notes is filled in, both unlike their defaults, so an offer that failed to
  // copy them would show.
  bridge::UpdateInfo newer = testsupport::updateReply(
      true, "2026121300725", "https://api.tamrel.app/downloads/tamrel-setup-2026121300725.exe", "ab", "c2ln", true);
  newer.Notes = "notes";
  struct Case {
    const char* name;
    std::optional<bridge::UpdateInfo> info;
    const char* reason;
  };
  // Changes a copy, so every case starts from the same acceptable reply.
  auto with = [&](auto change) {
    bridge::UpdateInfo info = newer;
    change(info);
    return std::optional(info);
  };
  // Some rows carry two faults to fix the order of the checks: the "up to date" reply also lacks a
  // URL, the blank URL comes with a blank signature, and the blank signature with the implausible
  // version "v".
  const Case cases[] = {
      {"none", std::nullopt, "no_info"},
      {"up to date", with([](auto& i) { i.UpdateAvailable = false; i.URL = ""; }), "server_up_to_date"},
      {"blank url", with([](auto& i) { i.URL = " \t"; i.Signature = ""; }), "missing_url"},
      {"blank signature", with([](auto& i) { i.Signature = "  "; i.LatestVersion = "v"; }), "missing_signature"},
      {"implausible", with([](auto& i) { i.LatestVersion = "v2026121300725"; }), "latest_invalid"},
      {"same build", with([](auto& i) { i.LatestVersion = "2026121300724"; }), "not_newer"},
      {"older", with([](auto& i) { i.LatestVersion = "2026121300723"; }), "not_newer"},
      {"newer", std::optional(newer), "newer_available"},
  };
  for (const auto& c : cases) {
    updateOffer offer = decideUpdateOffer("2026121300724", c.info);
    EXPECT_EQ(offer.Reason, c.reason) << c.name;
    EXPECT_EQ(offer.Available, std::string(c.reason) == "newer_available") << c.name;
    if (c.info) {
      EXPECT_EQ(offer.Force, c.info->Force) << c.name;
      EXPECT_EQ(offer.LatestVersion, c.info->LatestVersion) << c.name;
      EXPECT_EQ(offer.URL, c.info->URL) << c.name;
      EXPECT_EQ(offer.Signature, c.info->Signature) << c.name;
      EXPECT_EQ(offer.Notes, c.info->Notes) << c.name;
    } else {
      // Without a reply the whole offer is compared, so no field but Reason may differ from its
      // default.
      updateOffer empty;
      empty.Reason = "no_info";
      EXPECT_EQ(offer, empty) << c.name;
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
