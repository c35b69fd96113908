/*
 * Checks duration text from a table: smaller units stay after a larger one (60s gives 1m0s),
 * fractions lose trailing zeros, and below one second the unit becomes ms, µs or ns.
 */
#include "base/duration_text.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tamrel::base {
namespace {

using namespace std::chrono_literals;

TEST(DurationTextTest, ReadsLikeTheRestOfTheLogs) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  for (const Case& c : {Case{0s, "0s"}, Case{5s, "5s"}, Case{60s, "1m0s"}, Case{60500ms, "1m0.5s"},
                        Case{200ms, "200ms"}, Case{1500ns, "1.5µs"}, Case{7ns, "7ns"},
                        Case{3723s, "1h2m3s"}, Case{-5s, "-5s"}}) {
    EXPECT_EQ(DurationText(c.d), c.text);
  }
}

}  // namespace
}  // namespace tamrel::base
