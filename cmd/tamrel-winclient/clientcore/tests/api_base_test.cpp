/*
 * Checks how an API base is trimmed, compared with another, recognised as the production one and
 * chosen from a flag, the environment or the built-in value. The fixture replaces the built-in
 * production base for the length of a test, so expectations rest on a known address and not on the
 * shipped setting. The environment belongs to the whole process, so the resolving test changes it
 * only through a scope object that puts the old value back.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"

namespace tamrel::winclient {
namespace {

constexpr const char* kTestProduction = "https://cp.test.example";

// Sets the API-base environment variable for one test and puts back what
// was there before.
class ScopedAPIBaseEnvironment {
 public:
  // A null value removes the variable, which is a different case from setting it to blank text.
  // The old value is copied into a string first, because the pointer from getenv may stop being
  // valid once the variable is changed.
  explicit ScopedAPIBaseEnvironment(const char* value) {
    const std::string name(apiBaseEnvironmentVariable);
    if (const char* old = std::getenv(name.c_str())) previous_ = old;
    if (value == nullptr) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value, 1);
    }
  }
  ~ScopedAPIBaseEnvironment() {
    const std::string name(apiBaseEnvironmentVariable);
    // An empty optional means the variable was absent. One that was set to an empty string has a
    // value here and comes back as an empty string.
    if (previous_) {
      setenv(name.c_str(), previous_->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::optional<std::string> previous_;
};

class APIBaseTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the override starts before the test body and
  // ends after it.
  scopedBuiltinOverride production_{builtinSetting::productionAPIBase, kTestProduction};
};

// This check is stricter than sameAPIBase: an explicit :443 is refused here, while sameAPIBase
// treats it as the same origin.
TEST_F(APIBaseTest, IsProductionAPIBaseIgnoresCaseSlashAndDefaultForms) {
  struct Case {
    const char* base;
    bool production;
  };
  const Case cases[] = {
      {"https://cp.test.example", true},
      {"HTTPS://CP.TEST.EXAMPLE", true},
      {"https://cp.test.example/", true},
      {"  cp.test.example \t", true},
      {"https://cp.test.example:443", false},  // written differently, so not recognised
      {"http://cp.test.example", false},
      {"https://cp.test.example/api", false},
      {"https://cp.test.example:8443", false},
      {"https://other.example", false},
      {"", false},
      {"ftp://cp.test.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isProductionAPIBase(c.base), c.production) << c.base;
}

TEST_F(APIBaseTest, IsProductionAPIBaseFollowsTheBuiltInValue) {
  EXPECT_TRUE(isProductionAPIBase(builtinValue(builtinSetting::productionAPIBase)));
  // The production base must itself be a usable web address: with an ftp value built in, even the
  // identical text is not recognised.
  scopedBuiltinOverride unusable(builtinSetting::productionAPIBase, "ftp://cp.test.example");
  EXPECT_FALSE(isProductionAPIBase("ftp://cp.test.example"));
}

// Host case, default ports and a trailing slash do not matter, but path case does. Escapes are
// compared as written, so %61pi differs from api, while a raw é is escaped first and equals
// %C3%A9. A base that is not usable equals nothing, not even itself.
TEST_F(APIBaseTest, SameAPIBaseComparesOriginAndEscapedPath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://cp.test.example", "cp.test.example/", true},
      {"https://cp.test.example", "https://CP.test.example:443", true},
      {"http://h", "http://h:80", true},
      {"https://h/api", "https://h/api/", true},
      {"https://h/api", "https://h/API", false},
      {"https://h/api", "https://h", false},
      {"https://h/%61pi", "https://h/api", false},
      {"https://h/caf\u00e9", "https://h/caf%C3%A9", true},
      {"https://h", "http://h", false},
      {"https://h", "https://h:8443", false},
      {"https://[::1]", "https://[::1]:443", true},
      {"https://h?x", "https://h?x", false},
      {"", "", false},
      {"ftp://h", "ftp://h", false},
  };
  for (const Case& c : cases) {
    // Both orders are checked because the comparison has to be symmetric.
    EXPECT_EQ(sameAPIBase(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(sameAPIBase(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST_F(APIBaseTest, EffectiveAPIBaseTrimsOrDefaults) {
  EXPECT_EQ(effectiveAPIBase(" https://h/x \n"), "https://h/x");
  // The ideographic space U+3000 counts as blank too, so nothing is left after trimming and the
  // default applies.
  EXPECT_EQ(effectiveAPIBase(" \u3000"), kTestProduction);
}

TEST_F(APIBaseTest, ResolveAPIBaseTakesFlagThenEnvironmentThenProduction) {
  {
    ScopedAPIBaseEnvironment environment(" https://env.example ");
    EXPECT_EQ(resolveAPIBase(" https://flag.example "), "https://flag.example");
    // A blank flag counts as not given and falls through to the environment.
    EXPECT_EQ(resolveAPIBase("  "), "https://env.example");
  }
  {
    ScopedAPIBaseEnvironment environment(" \t");
    EXPECT_EQ(resolveAPIBase(""), kTestProduction);
  }
  {
    ScopedAPIBaseEnvironment environment(nullptr);
    EXPECT_EQ(resolveAPIBase(""), kTestProduction);
  }
}

}  // namespace
}  // namespace tamrel::winclient
