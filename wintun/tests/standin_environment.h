// Every test of this binary binds the stand-in driver library from one
// temporary system directory, set up before the first test and removed after
// the last; the library, once loaded, stays loaded for the process.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/testsupport/standin.h"

namespace tamrel::wintun {

platform::wintun_standin::Control& StandIn();

// Tests on the memory backend: a fresh backend with no adapters, faults or
// counted calls.
class MemoryBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StandIn().Reset();
    StandIn().UseBackend(platform::wintun_standin::Backend::kMemory);
  }
  void TearDown() override {
    StandIn().Reset();
    StandIn().UseBackend(platform::wintun_standin::Backend::kTun);
  }
};

}  // namespace tamrel::wintun
