/*
 * Checks that a scoped override changes one built-in setting, nests, and gives back the previous
 * value when it ends, and that the production base ignores the environment. Expected values are
 * read before anything is overridden, so the tests do not depend on what the shipped addresses
 * are.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"

namespace tamrel::winclient {
namespace {

TEST(BuiltinSettings, OverridesNestAndRestoreOnlyTheirOwnSetting) {
  const std::string production = builtinValue(builtinSetting::productionAPIBase);
  const std::string legal = builtinValue(builtinSetting::legalPageBase);
  EXPECT_TRUE(production.starts_with("https://")) << production;
  EXPECT_TRUE(legal.starts_with("https://")) << legal;
  {
    scopedBuiltinOverride outer(builtinSetting::productionAPIBase, "https://127.0.0.1:1");
    {
      scopedBuiltinOverride inner(builtinSetting::productionAPIBase, "https://127.0.0.1:2");
      // The innermost override wins; when it ends, the outer value returns, not the built-in one.
      EXPECT_EQ(builtinValue(builtinSetting::productionAPIBase), "https://127.0.0.1:2");
    }
    EXPECT_EQ(builtinValue(builtinSetting::productionAPIBase), "https://127.0.0.1:1");
    EXPECT_EQ(builtinValue(builtinSetting::legalPageBase), legal);
  }
  EXPECT_EQ(builtinValue(builtinSetting::productionAPIBase), production);
}

TEST(BuiltinSettings, TheEnvironmentDoesNotRedirectTheProductionBase) {
  const std::string production = builtinValue(builtinSetting::productionAPIBase);
  ASSERT_EQ(setenv("TAMREL_API_BASE", "https://127.0.0.1:9", 1), 0);
  // The environment is consulted when a base is resolved, not when the built-in value is read.
  EXPECT_EQ(builtinValue(builtinSetting::productionAPIBase), production);
  ASSERT_EQ(unsetenv("TAMREL_API_BASE"), 0);
}

}  // namespace
}  // namespace tamrel::winclient
