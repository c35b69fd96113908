#include "cmd/tamrel-winclient/cli/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/updates/qt_update_production.h"
#include "platform/utf16.h"
#include "platform/winreg.h"

namespace tamrel::winclient {
namespace {

namespace fs = std::filesystem;
using base::testsupport::ScopedEnvironment;
namespace win = platform;

constexpr std::string_view kUpdateCheckPath = "/api/tamrel/client/update-check";

// Remembers every call and answers with a chosen error.
class recordingStore : public autostartStore {
 public:
  base::Error setRunValue(std::string_view name, std::string_view data) override {
    calls.push_back("set " + std::string(name) + " = " + std::string(data));
    return failure;
  }
  base::Error deleteRunValue(std::string_view name) override {
    calls.push_back("delete " + std::string(name));
    return failure;
  }
  std::vector<std::string> calls;
  base::Error failure;
};

TEST(AutostartCommandTest, QuotesThePathOnceAndStartsMinimisedAgainstProduction) {
  const std::string url = productionUpdateCheckURL();
  ASSERT_TRUE(url.ends_with(kUpdateCheckPath)) << url;
  ASSERT_FALSE(url.ends_with(std::string("/") + std::string(kUpdateCheckPath))) << url;
  const std::string tail = " --start-minimized -update-check-url " + url;

  struct Case {
    std::string_view exePath;
    std::string_view quoted;
  };
  const std::vector<Case> cases = {
      {R"(C:\Program Files\Tamrel\tamrel-gui.exe)", R"("C:\Program Files\Tamrel\tamrel-gui.exe")"},
      {R"("C:\Program Files\Tamrel\tamrel-gui.exe")", R"("C:\Program Files\Tamrel\tamrel-gui.exe")"},
      {R"(  "C:\Program Files\Tamrel\tamrel-gui.exe"  )", R"("C:\Program Files\Tamrel\tamrel-gui.exe")"},
      {"\t\"\"C:\\Tamrel\\gui.exe\"\"\r\n", R"("C:\Tamrel\gui.exe")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(autostartCommand(c.exePath), std::string(c.quoted) + tail) << c.exePath;
  }
}

TEST(ApplyAutostartTest, EnableWritesTheCommandAndDisableDeletesTheValue) {
  recordingStore store;
  ASSERT_EQ(applyAutostart(store, true, R"("C:\Tamrel\gui.exe")").Message(), "");
  ASSERT_EQ(applyAutostart(store, false, R"(C:\Tamrel\gui.exe)").Message(), "");
  ASSERT_EQ(applyAutostart(store, false, "").Message(), "");
  EXPECT_EQ(store.calls, (std::vector<std::string>{
                             "set TamrelWinclient = " + autostartCommand(R"(C:\Tamrel\gui.exe)"),
                             "delete TamrelWinclient",
                             "delete TamrelWinclient",
                         }));
}

TEST(ApplyAutostartTest, EnableWithAnEmptyPathFailsWithoutTouchingTheStore) {
  for (std::string_view exePath : {"", "   ", "\"\"", " \" \" ", "\t\r\n"}) {
    recordingStore store;
    base::Error err = applyAutostart(store, true, exePath);
    ASSERT_TRUE(err) << "[" << exePath << "]";
    EXPECT_EQ(err.Message(), "autostart: exe 路径为空");
    EXPECT_TRUE(store.calls.empty()) << "[" << exePath << "]";
  }
}

TEST(ApplyAutostartTest, StoreFailuresAreReturned) {
  for (bool enable : {true, false}) {
    recordingStore store;
    store.failure = base::NewError("store refused");
    base::Error err = applyAutostart(store, enable, R"(C:\Tamrel\gui.exe)");
    EXPECT_TRUE(base::Is(err, store.failure)) << "enable " << enable;
  }
}

// The registry stand-in in a fresh directory of its own; the real home is
// never reached.
class RegistryAutostartStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamrel-autostart-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_.emplace("HOME", (root_ / "home").string());
    directory_.emplace(win::kRegistryDirectoryVariable, (root_ / "registry").string());
  }
  void TearDown() override {
    directory_.reset();
    home_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The Run key's value name as the registry has it; nullopt when the key or
  // the value is missing.
  static std::optional<std::string> RunValue(std::string_view name) {
    auto runKey = win::UTF16FromString(autostartRunKey);
    auto wideName = win::UTF16FromString(name);
    EXPECT_TRUE(runKey && wideName);
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_CURRENT_USER, runKey->c_str(), 0, win::KEY_QUERY_VALUE, &key) !=
        win::ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::u16string data(1024, u'\0');
    win::DWORD size = static_cast<win::DWORD>(data.size() * sizeof(char16_t));
    win::DWORD type = win::REG_NONE;
    win::LSTATUS status =
        win::RegQueryValueExW(key, wideName->c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(data.data()), &size);
    EXPECT_EQ(win::RegCloseKey(key), win::ERROR_SUCCESS);
    if (status != win::ERROR_SUCCESS) return std::nullopt;
    EXPECT_EQ(type, win::REG_SZ);
    return win::Utf16ToUtf8(data.c_str());
  }

 private:
  fs::path root_;
  std::optional<ScopedEnvironment> home_;
  std::optional<ScopedEnvironment> directory_;
};

TEST_F(RegistryAutostartStoreTest, EnableWritesTheValueQuotedOnceBesideOthers) {
  registryAutostartStore store;
  ASSERT_EQ(store.setRunValue("OtherProgram", R"("C:\Other\other.exe")").Message(), "");
  ASSERT_EQ(applyAutostart(store, true, R"(  "C:\Program Files\Tamrel\tamrel-gui.exe" )").Message(), "");
  EXPECT_EQ(RunValue(autostartValueName), R"("C:\Program Files\Tamrel\tamrel-gui.exe" --start-minimized)"
                                          " -update-check-url " +
                                              productionUpdateCheckURL());
  // Enabling again replaces the value rather than adding one.
  ASSERT_EQ(applyAutostart(store, true, R"(C:\Tamrel\gui.exe)").Message(), "");
  EXPECT_EQ(RunValue(autostartValueName), autostartCommand(R"(C:\Tamrel\gui.exe)"));
  EXPECT_EQ(RunValue("OtherProgram"), R"("C:\Other\other.exe")");
}

TEST_F(RegistryAutostartStoreTest, DisableSucceedsWithoutAKeyAndTwiceOver) {
  registryAutostartStore store;
  EXPECT_EQ(applyAutostart(store, false, "").Message(), "") << "no Run key at all";

  ASSERT_EQ(store.setRunValue("OtherProgram", "other.exe").Message(), "");
  EXPECT_EQ(applyAutostart(store, false, "").Message(), "") << "a Run key without the value";

  ASSERT_EQ(applyAutostart(store, true, R"(C:\Tamrel\gui.exe)").Message(), "");
  EXPECT_EQ(applyAutostart(store, false, "").Message(), "");
  EXPECT_EQ(applyAutostart(store, false, "").Message(), "");
  EXPECT_EQ(RunValue(autostartValueName), std::nullopt);
  EXPECT_EQ(RunValue("OtherProgram"), "other.exe");
}

TEST_F(RegistryAutostartStoreTest, ValueNameMatchesWithoutLetterCase) {
  registryAutostartStore store;
  ASSERT_EQ(store.setRunValue("TAMRELWINCLIENT", "old data").Message(), "");
  ASSERT_EQ(applyAutostart(store, true, R"(C:\Tamrel\gui.exe)").Message(), "");
  EXPECT_EQ(RunValue("tamrelwinclient"), autostartCommand(R"(C:\Tamrel\gui.exe)"));
  ASSERT_EQ(applyAutostart(store, false, "").Message(), "");
  EXPECT_EQ(RunValue("TAMRELWINCLIENT"), std::nullopt);
}

}  // namespace
}  // namespace tamrel::winclient
