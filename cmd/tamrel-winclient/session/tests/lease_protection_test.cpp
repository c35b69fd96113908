#include "cmd/tamrel-winclient/session/lease_protection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/session/run_state_codec.h"
#include "cmd/tamrel-winclient/session/tests/run_state_fixture.h"
#include "platform/testsupport/crypt32_hooks.h"
#include "platform/tests/key_directory_fixture.h"
#include "platform/win_error.h"

namespace tamrel::winclient {
namespace {

using platform::Crypt32Function;
using platform::testsupport::KeyDirectoryTest;
using platform::testsupport::ScriptedCrypt32Hooks;

constexpr std::string_view kOwner = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherOwner = "fedcba9876543210fedcba9876543210";

std::optional<std::int64_t> winCode(const base::Error& err) { return err.Code(base::kWindowsErrorCategory); }

class LeaseProtectionTest : public KeyDirectoryTest {};

// Blobs already in run-state files open only while the label is unchanged.
TEST(LeaseEntropy, IsTheFixedLabelThenTheOwnerToken) {
  const std::string label("tamrel-winclient-lease-v1\0", 26);
  const base::Bytes entropy = leaseEntropy(kOwner);
  EXPECT_EQ(std::string(entropy.begin(), entropy.end()), label + std::string(kOwner));
}

TEST_F(LeaseProtectionTest, ALongestReferenceOpensOnlyForItsOwnerToken) {
  const std::string reference(maxWinLeaseRefBytes, 'r');
  auto sealed = protectWinLease(kOwner, reference);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find(reference), std::string::npos);

  auto opened = unprotectWinLease(kOwner, *sealed);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, reference);

  auto refused = unprotectWinLease(kOtherOwner, *sealed);
  ASSERT_FALSE(refused);
  const base::Error system = platform::WinError(platform::ERROR_INVALID_DATA);
  EXPECT_EQ(refused.error().Message(),
            "Windows protected settlement reference could not be opened: " + system.Message());
  EXPECT_EQ(winCode(refused.error()), platform::ERROR_INVALID_DATA);
}

TEST_F(LeaseProtectionTest, InputsOutOfBoundsFailBeforeTheSystemIsCalled) {
  ScriptedCrypt32Hooks hooks;
  struct Case {
    const char* name;
    std::string reference;
  };
  for (const Case& c : std::vector<Case>{{"empty", ""}, {"one byte over", std::string(maxWinLeaseRefBytes + 1, 'r')}}) {
    auto sealed = protectWinLease(kOwner, c.reference);
    ASSERT_FALSE(sealed) << c.name;
    EXPECT_EQ(sealed.error(), errWinLeaseRefInvalid) << c.name;
  }
  for (std::size_t size : {std::size_t{0}, maxProtectedWinLeaseBytes + 1}) {
    auto opened = unprotectWinLease(kOwner, base::Bytes(size, 7));
    ASSERT_FALSE(opened) << size;
    EXPECT_EQ(opened.error(), errWinProtectedLeaseInvalid) << size;
  }
  EXPECT_EQ(hooks.Calls(Crypt32Function::kProtect), 0);
  EXPECT_EQ(hooks.Calls(Crypt32Function::kUnprotect), 0);
}

// What the system hands back is checked against the reference's bounds on
// each side: a blob too large for the run-state file, a reference too long
// to be one.
TEST_F(LeaseProtectionTest, SystemOutcomesBecomeTheirOwnErrors) {
  struct Case {
    const char* name;
    Crypt32Function call;
    std::optional<platform::DWORD> failWith;
    platform::DWORD outputBytes;
    // Empty: the call succeeds.
    std::optional<base::Error> sentinel;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"protect fails", Crypt32Function::kProtect, platform::ERROR_ACCESS_DENIED, 0, std::nullopt,
       "Windows settlement reference protection failed: "},
      {"protect gives nothing", Crypt32Function::kProtect, std::nullopt, 0, errWinLeaseProtectionOutputInvalid, ""},
      {"protect gives too much", Crypt32Function::kProtect, std::nullopt, maxProtectedWinLeaseBytes + 1,
       errWinLeaseProtectionOutputInvalid, ""},
      {"protect gives the most", Crypt32Function::kProtect, std::nullopt, maxProtectedWinLeaseBytes, std::nullopt,
       ""},
      {"open fails", Crypt32Function::kUnprotect, platform::ERROR_ACCESS_DENIED, 0, std::nullopt,
       "Windows protected settlement reference could not be opened: "},
      {"open gives nothing", Crypt32Function::kUnprotect, std::nullopt, 0, errWinProtectedLeaseOutputInvalid, ""},
      {"open gives too much", Crypt32Function::kUnprotect, std::nullopt, maxWinLeaseRefBytes + 1,
       errWinProtectedLeaseOutputInvalid, ""},
      {"open gives the most", Crypt32Function::kUnprotect, std::nullopt, maxWinLeaseRefBytes, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ScriptedCrypt32Hooks hooks;
    if (c.failWith) {
      hooks.FailNext(*c.failWith);
    } else {
      hooks.OutputNext(c.outputBytes);
    }
    base::Error err;
    std::size_t size = 0;
    if (c.call == Crypt32Function::kProtect) {
      auto sealed = protectWinLease(kOwner, "lease_1");
      if (sealed) size = sealed->size();
      if (!sealed) err = sealed.error();
    } else {
      auto opened = unprotectWinLease(kOwner, base::Bytes(40, 1));
      if (opened) size = opened->size();
      if (!opened) err = opened.error();
    }
    EXPECT_EQ(hooks.Calls(c.call), 1) << c.name;
    if (c.failWith) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message(), c.prefix + platform::WinError(*c.failWith).Message()) << c.name;
      EXPECT_EQ(winCode(err), *c.failWith) << c.name;
    } else if (c.sentinel) {
      EXPECT_EQ(err, *c.sentinel) << c.name << ": " << err.Message();
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(size, c.outputBytes) << c.name;
    }
  }
}

// The run-state writer protects with protectWinLease; the next run must get
// the reference back from the file it wrote.
TEST_F(LeaseProtectionTest, AReferenceWrittenToTheSharedDirectoryIsReadBack) {
  WinRunState state = testsupport::runningRecord();
  auto written = marshalWinRunState("C:\\ProgramData\\Tamrel\\winclient\\state.json", state, protectWinLease);
  ASSERT_TRUE(written) << written.error().Message();
  auto read = parseWinRunState(*written);
  ASSERT_TRUE(read) << read.error().Message();
  ASSERT_TRUE(read->LeaseRef.empty());

  auto reference = residualWinLeaseRef(*read, unprotectWinLease);
  ASSERT_TRUE(reference) << reference.error().Message();
  EXPECT_EQ(*reference, state.LeaseRef);
}

TEST(ResidualWinLeaseRef, TakesThePlainFormOrOpensTheProtectedOneWithTheOwnerToken) {
  const base::Error openFailure = base::NewError("open failed");
  struct Case {
    const char* name;
    std::string plain;
    base::Bytes sealed;
    base::Result<std::string> opened;
    base::Result<std::string> want;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"nothing recorded", "", {}, "unused", std::string(), false},
      {"plain only", "lease_p", {}, "unused", std::string("lease_p"), false},
      {"protected only", "", base::Bytes{1, 2, 3}, std::string("lease_s"), std::string("lease_s"), true},
      {"protected that does not open", "", base::Bytes{1, 2, 3}, base::Fail(openFailure), base::Fail(openFailure),
       true},
      {"both forms", "lease_p", base::Bytes{1, 2, 3}, "unused", base::Fail(errWinLeaseRefFormat), false},
      {"protected too long", "", base::Bytes(maxProtectedWinLeaseBytes + 1, 1), "unused",
       base::Fail(errWinLeaseRefFormat), false},
  };
  for (const Case& c : cases) {
    WinRunState state;
    state.OwnerToken = std::string(kOwner);
    state.LeaseRef = c.plain;
    state.LeaseRefDPAPIV1 = c.sealed;
    int opens = 0;
    auto open = [&](std::string_view owner, std::span<const std::uint8_t> sealed) -> base::Result<std::string> {
      ++opens;
      EXPECT_EQ(owner, kOwner) << c.name;
      EXPECT_EQ(base::Bytes(sealed.begin(), sealed.end()), c.sealed) << c.name;
      return c.opened;
    };
    auto got = residualWinLeaseRef(state, open);
    EXPECT_EQ(opens, c.opens ? 1 : 0) << c.name;
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.want.error()) << c.name << ": " << got.error().Message();
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
