// Test support: what a test that needs root, a network namespace or a TUN
// device does when it cannot set itself up. On a developer's machine it
// skips; where TAMREL_REQUIRE_PRIVILEGED_TESTS=1 (CI, through scripts/test)
// it fails, since a skip counts as a pass and would hide that the test never
// ran.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace tamrel::platform::testsupport {

inline constexpr const char* kRequirePrivilegedTestsVariable = "TAMREL_REQUIRE_PRIVILEGED_TESTS";

// Whether a privileged test that cannot set itself up must fail.
inline bool PrivilegedTestsRequired() {
  const char* value = std::getenv(kRequirePrivilegedTestsVariable);
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace tamrel::platform::testsupport

// Ends the current test (or SetUp) for why, a text: a skip normally, a fatal
// failure under TAMREL_REQUIRE_PRIVILEGED_TESTS=1. The failure is fatal so
// that a fixture's test body never runs without the setup it needs.
#define TAMREL_SKIP_PRIVILEGED(why)                                                                      \
  do {                                                                                                   \
    if (::tamrel::platform::testsupport::PrivilegedTestsRequired()) {                                    \
      GTEST_FAIL() << "cannot set up a privileged test, and "                                           \
                   << ::tamrel::platform::testsupport::kRequirePrivilegedTestsVariable << "=1: " << (why); \
    }                                                                                                    \
    GTEST_SKIP() << (why);                                                                               \
  } while (false)
