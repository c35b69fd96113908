#include "platform/user32.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/scoped_environment.h"
#include "platform/kernel32.h"
#include "platform/tests/drive_root_fixture.h"
#include "platform/winhost/host_state.h"

namespace tamrel::platform {
namespace {

namespace fs = std::filesystem;
using base::testsupport::ScopedEnvironment;

// A fresh simulated host per test.
class SystemParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamrel-user32-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    host_.emplace(winhost::kHostRootVariable, root_.string());
  }
  void TearDown() override {
    host_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path RecordPath(uid_t uid) const {
    return root_ / "users" / std::to_string(uid) / "system_parameters.json";
  }
  void WriteRecord(const std::string& text) const {
    fs::create_directories(RecordPath(getuid()).parent_path());
    std::ofstream(RecordPath(getuid()), std::ios::binary) << text;
  }
  nlohmann::json ReadRecord() const {
    std::ifstream file(RecordPath(getuid()), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
  }

  fs::path root_;
  std::optional<ScopedEnvironment> host_;
};

// The setting as read, or nothing (with the last error kept) when the read fails.
std::optional<bool> ReadClientAreaAnimation() {
  BOOL on = 7;  // neither TRUE nor FALSE, so an untouched value shows
  if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0) == FALSE) return std::nullopt;
  EXPECT_TRUE(on == TRUE || on == FALSE) << on;
  return on == TRUE;
}

BOOL SetClientAreaAnimation(bool on) {
  return SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<PVOID>(on ? TRUE : FALSE),
                               SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}

TEST_F(SystemParametersTest, ClientAreaAnimationIsOnUntilSetAndKeepsWhatIsSet) {
  EXPECT_EQ(ReadClientAreaAnimation(), true);
  {
    ScopedEnvironment no_host(winhost::kHostRootVariable, std::nullopt);
    EXPECT_EQ(ReadClientAreaAnimation(), true);
  }

  ASSERT_EQ(SetClientAreaAnimation(false), TRUE);
  EXPECT_EQ(ReadClientAreaAnimation(), false);
  ASSERT_EQ(SetClientAreaAnimation(true), TRUE);
  EXPECT_EQ(ReadClientAreaAnimation(), true);
  ASSERT_EQ(SetClientAreaAnimation(false), TRUE);
  EXPECT_EQ(ReadClientAreaAnimation(), false);
}

TEST_F(SystemParametersTest, AChangeKeepsTheRecordsOtherSettings) {
  WriteRecord(R"({"other_setting":"kept"})");
  ASSERT_EQ(SetClientAreaAnimation(false), TRUE);
  EXPECT_EQ(ReadRecord(), nlohmann::json::parse(R"({"other_setting":"kept","client_area_animation":false})"));
}

TEST_F(SystemParametersTest, EachUserHasTheirOwnSetting) {
  TAMREL_REQUIRE_ROOT();
  const uid_t other = testing::kNobody;
  fs::create_directories(RecordPath(other).parent_path());
  // The other user must reach the host's folder to find their own record in it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(chown(RecordPath(other).parent_path().c_str(), other, other), 0);

  EXPECT_EQ(testing::RunAsUser(other, [] {
              if (SetClientAreaAnimation(false) == FALSE) return 1;
              return ReadClientAreaAnimation() == false ? 0 : 2;
            }),
            0);
  EXPECT_EQ(ReadClientAreaAnimation(), true);
}

struct FailureCase {
  const char* name;
  std::optional<std::string> record;  // the user's record as found, if any
  bool withHost;
  UINT action;
  bool nullValue;  // a get form without a place for the value
  DWORD error;
};

class SystemParametersFailureTest : public SystemParametersTest,
                                    public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SystemParametersFailureTest, FailsWithTheWindowsCode) {
  const FailureCase& c = GetParam();
  if (c.record) WriteRecord(*c.record);
  std::optional<ScopedEnvironment> no_host;
  if (!c.withHost) no_host.emplace(winhost::kHostRootVariable, std::nullopt);

  BOOL value = TRUE;
  PVOID parameter = c.nullValue ? nullptr : &value;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(SystemParametersInfoW(c.action, 0, parameter, 0), FALSE);
  EXPECT_EQ(GetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemParametersFailureTest,
    ::testing::Values(
        FailureCase{"UnknownAction", std::nullopt, true, 0x1041, false, ERROR_INVALID_PARAMETER},
        FailureCase{"GetWithoutPlace", std::nullopt, true, SPI_GETCLIENTAREAANIMATION, true, ERROR_INVALID_PARAMETER},
        FailureCase{"RecordNotJson", std::string("{\"client_area"), true, SPI_GETCLIENTAREAANIMATION, false,
                    ERROR_INVALID_DATA},
        FailureCase{"RecordNotObject", std::string("[true]"), true, SPI_GETCLIENTAREAANIMATION, false,
                    ERROR_INVALID_DATA},
        FailureCase{"ValueNotBoolean", std::string(R"({"client_area_animation":"on"})"), true,
                    SPI_GETCLIENTAREAANIMATION, false, ERROR_INVALID_DATA},
        FailureCase{"SetOverDamagedRecord", std::string("{"), true, SPI_SETCLIENTAREAANIMATION, false,
                    ERROR_INVALID_DATA},
        FailureCase{"SetWithoutHost", std::nullopt, false, SPI_SETCLIENTAREAANIMATION, false, ERROR_PATH_NOT_FOUND}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel::platform
