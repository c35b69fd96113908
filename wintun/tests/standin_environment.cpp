#include "wintun/tests/standin_environment.h"

namespace tamrel::wintun {
namespace {

class StandInEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { system_ = std::make_unique<platform::testsupport::TempSystemDirectory>(true); }
  void TearDown() override { system_.reset(); }

 private:
  std::unique_ptr<platform::testsupport::TempSystemDirectory> system_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

}  // namespace

platform::wintun_standin::Control& StandIn() {
  static platform::wintun_standin::Control* control = platform::testsupport::StandInControl();
  if (control == nullptr) {
    ADD_FAILURE() << "the stand-in wintun.dll cannot be loaded from the system directory";
    std::abort();
  }
  return *control;
}

}  // namespace tamrel::wintun
