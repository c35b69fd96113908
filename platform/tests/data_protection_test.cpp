/*
 * Seals bytes with ProtectForCurrentUser, opens them with UnprotectForCurrentUser and checks both
 * results and errors. Where a case needs a particular outcome, a hooks object makes the next
 * Crypt32 call fail or give an output of a chosen size. It also counts calls, which tells an input
 * refused before the call from an output refused after it. A hooks object lasts for one case, so
 * counts start again at zero in the next.
 */
#include "platform/data_protection.h"

#include <string_view>

#include <gtest/gtest.h>

#include "platform/crypt32.h"
#include "platform/testsupport/crypt32_hooks.h"
#include "platform/tests/key_directory_fixture.h"
#include "platform/win_error.h"

namespace tamrel::platform {
namespace {

using testsupport::ScriptedCrypt32Hooks;

// The bounds of a lease reference and its protected form.
constexpr DataProtectionLimits kLeaseLimits{.maxInputBytes = 4096, .maxOutputBytes = 16384};
// The two bounds of kLeaseLimits, swapped: the largest protected form, 16384 bytes, may go in, and
// no more than the largest reference, 4096 bytes, may come out.
constexpr DataProtectionLimits kOpenLeaseLimits{.maxInputBytes = 16384, .maxOutputBytes = 4096};

base::Bytes BytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

class DataProtection : public testsupport::KeyDirectoryTest {};

TEST_F(DataProtection, RoundTripsWithAndWithoutEntropy) {
  const base::Bytes data = BytesOf("session token");
  // The length 11 (5 + 1 + 5) keeps the zero byte and what follows it. Without the length the view
  // would end after "label", and entropy with an embedded zero would go untested.
  for (const base::Bytes& entropy : {base::Bytes{}, BytesOf(std::string_view("label\0owner", 11))}) {
    auto sealed = ProtectForCurrentUser(data, entropy);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    auto opened = UnprotectForCurrentUser(*sealed, entropy);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, data);
  }
}

TEST_F(DataProtection, FailedCallsCarryTheWindowsCode) {
  const base::Bytes entropy = BytesOf("owner a");
  auto sealed = ProtectForCurrentUser(BytesOf("reference"), entropy);
  ASSERT_TRUE(sealed);

  auto other_entropy = UnprotectForCurrentUser(*sealed, BytesOf("owner b"));
  ASSERT_FALSE(other_entropy);
  EXPECT_EQ(other_entropy.error().Code(kWindowsErrorCategory), ERROR_INVALID_DATA);

  ScriptedCrypt32Hooks hooks;
  // Set after the first seal has succeeded, so the scripted failure meets the second one.
  hooks.FailNext(ERROR_NOT_ENOUGH_MEMORY);
  auto failed = ProtectForCurrentUser(BytesOf("reference"), entropy);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Code(kWindowsErrorCategory), ERROR_NOT_ENOUGH_MEMORY);
  // A call that failed must stay distinct from a call that succeeded with output of a bad size.
  EXPECT_FALSE(base::Is(failed.error(), ErrDataProtectionOutputInvalid));
}

TEST_F(DataProtection, SizeChecksFailBeforeAnyCall) {
  struct Case {
    const char* name;
    bool protect;
    std::size_t size;
  };
  const Case cases[] = {
      {"protect nothing", true, 0},
      {"protect one byte over", true, 4097},
      {"open nothing", false, 0},
      {"open one byte over", false, 16385},
  };
  for (const Case& c : cases) {
    ScriptedCrypt32Hooks hooks;
    const base::Bytes in(c.size, 0x5A);
    auto result = c.protect ? ProtectForCurrentUser(in, {}, kLeaseLimits)
                            : UnprotectForCurrentUser(in, {}, kOpenLeaseLimits);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(base::Is(result.error(), ErrDataProtectionInputSize)) << c.name << ": " << result.error().Message();
    EXPECT_EQ(hooks.Calls(Crypt32Function::kProtect), 0) << c.name;
    EXPECT_EQ(hooks.Calls(Crypt32Function::kUnprotect), 0) << c.name;
  }

  // At the bounds both calls are made and succeed.
  ScriptedCrypt32Hooks hooks;
  // 4096 bytes is the top of both ranges here: the most that may be sealed and the most that may
  // come out when opened.
  auto sealed = ProtectForCurrentUser(base::Bytes(4096, 0x5A), {}, kLeaseLimits);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  auto opened = UnprotectForCurrentUser(*sealed, {}, kOpenLeaseLimits);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, base::Bytes(4096, 0x5A));
  EXPECT_EQ(hooks.Calls(Crypt32Function::kProtect), 1);
  EXPECT_EQ(hooks.Calls(Crypt32Function::kUnprotect), 1);
}

TEST_F(DataProtection, OutputOutsideTheBoundsIsInvalid) {
  struct Case {
    const char* name;
    bool protect;
    DWORD outputBytes;
    bool valid;
  };
  const Case cases[] = {
      {"protect gives nothing", true, 0, false},
      {"protect gives one byte over", true, 16385, false},
      {"protect gives the most", true, 16384, true},
      {"open gives nothing", false, 0, false},
      {"open gives one byte over", false, 4097, false},
      {"open gives the most", false, 4096, true},
  };
  for (const Case& c : cases) {
    ScriptedCrypt32Hooks hooks;
    hooks.OutputNext(c.outputBytes);
    // Ten bytes pass both input bounds, so the scripted output size alone decides the result.
    const base::Bytes in = BytesOf("some input");
    auto result = c.protect ? ProtectForCurrentUser(in, {}, kLeaseLimits)
                            : UnprotectForCurrentUser(in, {}, kOpenLeaseLimits);
    // One call shows that a refusal came from checking the output. A refused input would leave the
    // count at zero.
    EXPECT_EQ(hooks.Calls(c.protect ? Crypt32Function::kProtect : Crypt32Function::kUnprotect), 1) << c.name;
    if (c.valid) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().Message();
      EXPECT_EQ(result->size(), c.outputBytes) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(base::Is(result.error(), ErrDataProtectionOutputInvalid)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tamrel::platform
