// Test support: the process's local time zone set for a scope, so that
// times written with the local offset are the same on every machine.
#pragma once

#include <time.h>

#include <string>

#include "base/testsupport/scoped_environment.h"

namespace tamrel::winclient::testsupport {

class ScopedTimeZone {
 public:
  // A POSIX TZ text: "UTC0", "XXX-05:30" (five and a half hours east).
  explicit ScopedTimeZone(std::string tz) : environment_("TZ", std::move(tz)) { tzset(); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Members end in reverse order: TZ is put back first, then re-read.
  struct rereadZone {
    ~rereadZone() { tzset(); }
  } rereadZone_;
  base::testsupport::ScopedEnvironment environment_;
};

}  // namespace tamrel::winclient::testsupport
