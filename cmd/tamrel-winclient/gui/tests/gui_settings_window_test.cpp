// The Settings window on the simulated desktop, opened from a main window of
// the test's own on a GUI thread of its own: its controls and picture, Save
// and the Run value in the registry, the ways out, the two confirmations of
// the account deletion, the crash-reporting switch and the legal links.
#include "cmd/tamrel-winclient/gui/gui_settings_window.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/account/account_deletion.h"
#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/account/legal_pages.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_executable_path.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"
#include "cmd/tamrel-winclient/gui/tests/gui_host_thread.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "platform/standins/argument_record.h"
#include "platform/utf16.h"
#include "platform/winreg.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;
using base::testsupport::ScopedEnvironment;
using testsupport::clientPlace;
using testsupport::kGuiStepLimit;
using testsupport::pixelOf;

constexpr const char* hostClass = "TamrelWinclientSettingsTestHost";

// A message that carries a step posted by OnGui is used up by running that step here, on the GUI
// thread; everything else gets the default treatment, so the test's main window adds no behaviour
// of its own.
platform::LRESULT hostProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (testsupport::runPostedStep(message, second)) return 0;
  return win::DefWindowProcW(window, message, first, second);
}

// The Run value as the registry has it; none when the key or value is missing.
std::optional<std::string> RunValue() {
  auto runKey = platform::UTF16FromString(autostartRunKey);
  auto name = platform::UTF16FromString(autostartValueName);
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER, runKey->c_str(), 0, platform::KEY_QUERY_VALUE, &key) !=
      platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size passed to the query counts bytes, not characters: 1024 UTF-16 units are 2048 bytes.
  std::u16string data(1024, u'\0');
  platform::DWORD size = static_cast<platform::DWORD>(data.size() * sizeof(char16_t));
  platform::DWORD type = platform::REG_NONE;
  const platform::LSTATUS status = platform::RegQueryValueExW(key, name->c_str(), nullptr, &type,
                                                              reinterpret_cast<platform::BYTE*>(data.data()), &size);
  // Closed before the status is looked at, so a missing value does not leave the key open.
  platform::RegCloseKey(key);
  if (status != platform::ERROR_SUCCESS) return std::nullopt;
  // Going through c_str() stops at the first NUL, so the unused zero-filled rest of the buffer
  // stays out of the result.
  return platform::Utf16ToUtf8(data.c_str());
}

// A store that only counts what it is asked.
class countingStore final : public autostartStore {
 public:
  // Both calls report success, so a caller that reached the store would see no error; the count is
  // what gives it away.
  base::Error setRunValue(std::string_view, std::string_view) override {
    ++calls;
    return {};
  }
  base::Error deleteRunValue(std::string_view) override {
    ++calls;
    return {};
  }
  int calls = 0;
};

struct placeCase {
  int id;
  platform::RECT at96;  // left, top, right, bottom
};
// Client coordinates at 96 DPI. Every edge is an even number, so the factor 1.5 at 144 DPI gives
// whole pixels: the Save button's 24, 106, 180, 146 become 36, 159, 270, 219.
const placeCase placeCases[] = {
    {idDlgAutostart, {24, 18, 356, 44}},     {idDlgErr, {24, 54, 356, 98}},
    {idDlgSave, {24, 106, 180, 146}},        {idDlgCancel, {200, 106, 356, 146}},
    {idDlgDeleteAccount, {24, 156, 356, 192}}, {idDlgLegalPrivacy, {24, 202, 128, 234}},
    {idDlgLegalTerms, {138, 202, 242, 234}}, {idDlgLegalRefund, {252, 202, 356, 234}},
    {idDlgCrashToggle, {24, 242, 356, 274}}, {idDlgVersion, {24, 284, 356, 304}},
};

// Each test gets a temporary folder of its own for the state directory, the registry and the
// record of started browsers. The GUI thread starts only with Open, so a test can prepare the
// registry and app_ before it.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk::ResetDesktop();
    desk::ResetScript();
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-gui-settings-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, so pattern holds the real folder
    // name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "state");
    previousStateDir_ = winStateDir();
    setWinStateDir((root_ / "state").string());
    // Optional members, because the paths are known only once the folder exists. Both stay in
    // force through TearDown and end with the fixture object.
    registry_.emplace(platform::kRegistryDirectoryVariable, (root_ / "registry").string());
    rundll32_.emplace(platform::standins::kRundll32RecordVariable, (root_ / "rundll32.jsonl").string());
    // May wait for another test process. On success the settings file is gone, which is what lets
    // later checks take its absence as proof that nothing was saved.
    ASSERT_TRUE(settingsFile_.Take());
    SetLanguageFromFlag(langEnglish);
  }

  void TearDown() override {
    // TearDown also runs when SetUp failed or Open was not reached; then there is no thread to
    // stop.
    if (gui_.joinable()) {
      OnGui([this] {
        // The dialog goes before its owner, and the quit message comes last. All three run on the
        // GUI thread, since a window is destroyed by the thread that made it and PostQuitMessage
        // ends the loop of the calling thread.
        closeSettings(app_);
        win::DestroyWindow(app_.hwnd);
        win::PostQuitMessage(0);
      });
      gui_.join();
    }
    // Reset only after the join, when the GUI thread can no longer use them. app_ dies with the
    // fixture, and the scale would otherwise carry over into the next test of this process.
    globalApp.store(nullptr);
    dpiScale = 1.0;
    desk::ResetDesktop();
    desk::ResetScript();
    settingsFile_.Release();
    setWinStateDir(previousStateDir_);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The GUI thread with the test's main window in its message loop, and
  // the Settings window opened from it.
  void Open(platform::UINT dpi = 96) {
    // The desktop's DPI and the program's scale must agree before the first window is made: 144
    // DPI gives 144 / 96 = 1.5.
    desk::SetSystemDpi(dpi);
    dpiScale = dpi / 96.0;
    testsupport::startHostGui(gui_, app_, {hostClass, hostProc}, {{settingsWindowClass, dlgWndProc}});
    OnGui([this] { openSettings(app_); });
    dialog_ = desk::FindWindowOf(settingsWindowClass);
    // A failed ASSERT in a helper leaves only the helper; the test body goes on after it with the
    // failure recorded.
    ASSERT_NE(dialog_, nullptr);
    Idle();
  }

  // Runs task on the GUI thread and waits for it.
  void OnGui(const std::function<void()>& task) { testsupport::runOnHostGui(app_, task); }

  // Both windows belong to the one GUI thread.
  void Idle() { ASSERT_TRUE(desk::WaitForIdle(app_.hwnd)); }
  // Waits until the GUI thread has dealt with the click, so the caller can check its effects at
  // once.
  void Click(int id) {
    ASSERT_TRUE(desk::ClickControl(desk::FindControl(dialog_, id))) << id;
    Idle();
  }
  bool DialogOpen() { return desk::FindWindowOf(settingsWindowClass) != nullptr; }
  // Also false when the main window cannot be described, for instance because it is gone.
  bool MainEnabled() {
    desk::WindowInfo info;
    return desk::Describe(app_.hwnd, info) && info.enabled;
  }
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  std::string TextOf(int id) {
    desk::WindowInfo info;
    EXPECT_TRUE(desk::Describe(desk::FindControl(dialog_, id), info)) << id;
    return info.text;
  }
  // The GUI thread shares app_.settings, so the read is made under the app's mutex.
  bool Autostart() {
    std::lock_guard lock(app_.mu);
    return app_.settings.Autostart;
  }
  // The pixels of one control's rectangle in the window's picture.
  std::vector<std::uint32_t> PixelsOf(int id) {
    desk::Picture picture;
    EXPECT_TRUE(desk::CaptureWindow(dialog_, picture));
    const platform::RECT r = clientPlace(dialog_, desk::FindControl(dialog_, id));
    std::vector<std::uint32_t> pixels;
    // Row by row, with right and bottom exclusive: the crash switch at 96 DPI gives 332 x 32 =
    // 10624 pixels. The fixed order lets two results be compared directly.
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) pixels.push_back(picture.at(x, y));
    }
    return pixels;
  }

  guiApp app_;
  // Stays non-null after the window closes. Tests that loop use that to tell that the GUI thread
  // already runs, and must look the handle up again after each reopening.
  platform::HWND dialog_ = nullptr;
  std::filesystem::path root_;
  testsupport::settingsFileForTest settingsFile_;

 private:
  // Must be joined before the fixture is destroyed: destroying a joinable std::thread ends the
  // whole process.
  std::thread gui_;
  std::string previousStateDir_;
  std::optional<ScopedEnvironment> registry_;
  std::optional<ScopedEnvironment> rundll32_;
};

class SettingsWindowPlaceTest : public SettingsWindowTest, public ::testing::WithParamInterface<platform::UINT> {};

TEST_P(SettingsWindowPlaceTest, ItsControlsSitAtTheirPlacesOverTheThemeCanvas) {
  const platform::UINT dpi = GetParam();
  Open(dpi);
  desk::WindowInfo info;
  ASSERT_TRUE(desk::Describe(dialog_, info));
  EXPECT_EQ(info.text, "Settings");
  EXPECT_EQ(info.screenRect.right - info.screenRect.left, scaled(settingsWindowW));
  EXPECT_EQ(info.screenRect.bottom - info.screenRect.top, scaled(settingsWindowH));
  EXPECT_FALSE(MainEnabled()) << "the Settings window is modal";
  for (const placeCase& c : placeCases) {
    const platform::RECT want{scaled(c.at96.left), scaled(c.at96.top), scaled(c.at96.right), scaled(c.at96.bottom)};
    const platform::RECT got = clientPlace(dialog_, desk::FindControl(dialog_, c.id));
    EXPECT_EQ(std::tie(got.left, got.top, got.right, got.bottom), std::tie(want.left, want.top, want.right, want.bottom))
        << "control " << c.id << " at " << dpi << " DPI";
  }
  EXPECT_EQ(TextOf(idDlgAutostart), "Start with Windows");
  EXPECT_EQ(TextOf(idDlgVersion), std::string("Version ") + buildID);
  EXPECT_EQ(TextOf(idDlgErr), "");

  const std::filesystem::path folder = std::filesystem::path(TAMREL_BINARY_DIR) / "screens" / "gui";
  std::filesystem::create_directories(folder);
  // The DPI is part of the name, so the two parameter runs do not overwrite each other's picture.
  ASSERT_TRUE(desk::SaveWindowPng(dialog_, (folder / ("settings-" + std::to_string(dpi) + ".png")).string()));
  desk::Picture picture;
  ASSERT_TRUE(desk::CaptureWindow(dialog_, picture));
  // The point (8, 8) lies left of and above all controls in the table, whose smallest left is 24
  // and smallest top 18, so it shows bare canvas.
  EXPECT_EQ(picture.at(scaled(8), scaled(8)), pixelOf(themeFor(defaultThemeID).BgCanvas));

  // Opening it again only brings it forward.
  OnGui([this] { openSettings(app_); });
  // Adds one for each window of the Settings class; a second dialog would make it 2.
  int open = 0;
  for (const desk::WindowInfo& window : desk::ListWindows()) open += window.className == settingsWindowClass;
  EXPECT_EQ(open, 1);
}

INSTANTIATE_TEST_SUITE_P(Dpi, SettingsWindowPlaceTest, ::testing::Values(96u, 144u));

// The four cases share one GUI thread, one registry and one settings file, so each sets up its own
// starting point before it opens the window.
TEST_F(SettingsWindowTest, SaveWritesOrDeletesTheRunValueEveryTimeThenClosesAndStores) {
  const std::string command = autostartCommand(runningExecutablePath().value_or(""));
  struct Case {
    const char* name;
    bool stored;        // settings.Autostart when the window opens
    bool clickBox;      // whether the user changes the box
    bool valueBefore;   // a Run value left from before
    bool want;
  };
  const Case cases[] = {
      {"unchanged unchecked box deletes a stale value", false, false, true, false},
      {"unchanged checked box writes a missing value", true, false, false, true},
      {"checking the box writes the value", false, true, false, true},
      {"clearing the box deletes the value", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.settings.Autostart = c.stored;
    registryAutostartStore registry;
    if (c.valueBefore) {
      // An Error converts to true when something failed, hence ASSERT_FALSE for success.
      ASSERT_FALSE(registry.setRunValue(autostartValueName, "stale"));
    } else {
      // Deleting a value that is not there must succeed too: the second case asks for it after the
      // first has already removed the value.
      ASSERT_FALSE(registry.deleteRunValue(autostartValueName));
    }
    // Only the first case starts the GUI thread; the later ones reopen the window on it and fetch
    // the new handle.
    if (dialog_ == nullptr) {
      Open();
    } else {
      OnGui([this] { openSettings(app_); });
      dialog_ = desk::FindWindowOf(settingsWindowClass);
      Idle();
    }
    if (c.clickBox) Click(idDlgAutostart);
    Click(idDlgSave);

    EXPECT_EQ(RunValue(), c.want ? std::optional<std::string>(command) : std::nullopt);
    EXPECT_FALSE(DialogOpen());
    EXPECT_TRUE(MainEnabled());
    EXPECT_EQ(Autostart(), c.want);
    // The file carries over between cases, so the last one shows that a stored true is overwritten
    // with false.
    EXPECT_EQ(loadSettingsFile(settingsFile_.path()).Autostart, c.want);
  }
}

TEST_F(SettingsWindowTest, AFailedRunValueShowsTheErrorLineAndKeepsEverything) {
  Open();
  // The registry's folder cannot be made under a file.
  {
    std::ofstream blocker(root_ / "blocker");
  }
  {
    // Limited to this block: once it ends, the registry variable no longer points below the
    // blocker file.
    ScopedEnvironment blocked(platform::kRegistryDirectoryVariable, (root_ / "blocker" / "registry").string());
    Click(idDlgAutostart);
    Click(idDlgSave);
  }
  const std::string errorText =
      "Could not update the startup entry in the Windows registry. Retry, or clear “Start with Windows”.";
  EXPECT_EQ(TextOf(idDlgErr), errorText);
  // One pixel of exactly the danger colour is enough; the shape of the text is not compared.
  const auto line = PixelsOf(idDlgErr);
  EXPECT_NE(std::find(line.begin(), line.end(), pixelOf(themeFor(defaultThemeID).Danger)), line.end())
      << "the error line is drawn in the theme's danger colour";
  const std::filesystem::path folder = std::filesystem::path(TAMREL_BINARY_DIR) / "screens" / "gui";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(desk::SaveWindowPng(dialog_, (folder / "settings-save-failed.png").string()));
  EXPECT_TRUE(DialogOpen());
  EXPECT_FALSE(MainEnabled());
  // The box was clicked, but the setting behind it must not change when the registry write fails.
  EXPECT_FALSE(Autostart());
  EXPECT_FALSE(std::filesystem::exists(settingsFile_.path()));

  // Without the program's own path nothing is written at all.
  countingStore store;
  // Switched before the second attempt so that its text differs from the English line still on
  // display; otherwise a call that did nothing would pass.
  SetLanguageFromFlag(langTraditionalChinese);
  OnGui([this, &store] { dlgSave(app_, autostartTarget{store, [] { return std::optional<std::string>(); }}); });
  // The text was fixed when the error was set, so switching back here does not alter what the next
  // checks read.
  SetLanguageFromFlag(langEnglish);
  EXPECT_EQ(store.calls, 0);
  EXPECT_EQ(TextOf(idDlgErr), "無法寫入開機啟動的登錄項。請重試，或取消勾選「開機自動啟動」。");
  EXPECT_TRUE(DialogOpen());
  // Taken last, after the remaining window checks, and released when the body ends, before
  // TearDown needs the GUI thread.
  std::lock_guard lock(app_.mu);
  EXPECT_EQ(app_.dlgErr, "無法寫入開機啟動的登錄項。請重試，或取消勾選「開機自動啟動」。");
}

TEST_F(SettingsWindowTest, CancelAndTheCloseBoxDiscardTheBox) {
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Cancel");
    if (dialog_ == nullptr) {
      Open();
    } else {
      OnGui([this] { openSettings(app_); });
      dialog_ = desk::FindWindowOf(settingsWindowClass);
      Idle();
    }
    // Changes the box first, so that there is something to discard.
    Click(idDlgAutostart);
    if (closeBox) {
      // Posted into the window's queue, so the GUI thread handles it; Idle then waits for that.
      ASSERT_TRUE(desk::PostMessageW(dialog_, platform::WM_CLOSE, 0, 0));
      Idle();
    } else {
      Click(idDlgCancel);
    }
    EXPECT_FALSE(DialogOpen());
    EXPECT_TRUE(MainEnabled());
    // The handles must be cleared on both ways out, or the app would keep pointing at destroyed
    // windows.
    EXPECT_EQ(app_.hwndDlg, nullptr);
    EXPECT_EQ(app_.hwndErrStatic, nullptr);
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(Autostart());
    EXPECT_FALSE(std::filesystem::exists(settingsFile_.path()));
  }
}

TEST_F(SettingsWindowTest, TheAccountIsDeletedOnlyAfterTwoYesAnswers) {
  // Nobody is signed in here, so a deletion that is reached fails with the
  // text of its own error: a third box.
  auto unsigned_ = performAccountDeletion("", (root_ / "state").string());
  ASSERT_FALSE(unsigned_.has_value());
  // The expected text of the last box is taken from this error rather than written out, so the
  // test follows the wording of the deletion code.
  const classifiedError* classified = FindClassified(unsigned_.error());
  ASSERT_NE(classified, nullptr);
  struct Case {
    const char* name;
    std::vector<int> answers;
    std::size_t boxes;
  };
  // Two Yes answers give three boxes: both questions, then the box with the failure. That third
  // box gets no queued answer.
  const Case cases[] = {
      {"No at the first", {platform::IDNO}, 1},
      {"No at the second", {platform::IDYES, platform::IDNO}, 2},
      {"Yes at both", {platform::IDYES, platform::IDYES}, 3},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the boxes recorded by the previous case, so each count starts at zero.
    desk::ResetScript();
    for (int answer : c.answers) desk::QueueMessageBoxAnswer(answer);
    Click(idDlgDeleteAccount);
    const auto boxes = desk::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), c.boxes);
    EXPECT_EQ(boxes[0].owner, dialog_);
    EXPECT_EQ(boxes[0].caption, "Delete Account");
    EXPECT_EQ(boxes[0].text, deleteAccountConsequencesText() + "\r\nContinue?");
    if (c.boxes >= 2) {
      EXPECT_EQ(boxes[1].text, "This cannot be undone. Delete my account?");
    }
    if (c.boxes == 3) {
      EXPECT_EQ(boxes[2].caption, "Delete Account");
      EXPECT_EQ(boxes[2].text, classified->En);
    }
    // The window survives a refusal and a failed deletion alike.
    EXPECT_TRUE(DialogOpen());
  }
}

TEST_F(SettingsWindowTest, TheCrashSwitchLabelFollowsThePreferenceFile) {
  const std::string dir = (root_ / "state").string();
  Open();
  // The state folder is new and empty here, so reporting counts as on when no preference was ever
  // stored.
  ASSERT_TRUE(crashReportingEnabled(dir));
  const auto on = PixelsOf(idDlgCrashToggle);
  Click(idDlgCrashToggle);
  EXPECT_FALSE(crashReportingEnabled(dir));
  const auto off = PixelsOf(idDlgCrashToggle);
  // Without this difference the later comparisons with on and off would prove nothing.
  EXPECT_NE(on, off);
  // Written by someone else: the next paint reads it again.
  ASSERT_FALSE(saveCrashReportingPrefs(dir, true));
  OnGui([this] { win::InvalidateRect(dialog_, nullptr, platform::TRUE); });
  EXPECT_EQ(PixelsOf(idDlgCrashToggle), on);
  // The file now says on while the last click had set off. Ending at off shows that the switch
  // starts from the file and not from a remembered state.
  Click(idDlgCrashToggle);
  EXPECT_EQ(PixelsOf(idDlgCrashToggle), off);
  EXPECT_TRUE(desk::MessageBoxesShown().empty());

  // A preference that cannot be stored: the box, and the file as it was.
  {
    std::ofstream blocker(root_ / "blocker");
  }
  // A folder below a plain file cannot be made, so the save must fail. TearDown puts the earlier
  // state directory back.
  setWinStateDir((root_ / "blocker" / "state").string());
  Click(idDlgCrashToggle);
  const auto boxes = desk::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, dialog_);
  EXPECT_EQ(boxes[0].caption, "Crash reporting");
  EXPECT_EQ(boxes[0].text, "Could not save the crash reporting setting. Free up disk space and try again.");
  EXPECT_FALSE(crashReportingEnabled(dir));
  EXPECT_TRUE(DialogOpen());
}

TEST_F(SettingsWindowTest, LegalLinksGoToTheBrowserAndAFailureIsABox) {
  Open();
  // The order of the ids must match that of legalPages(), because the records are compared by
  // index below.
  for (int id : {idDlgLegalPrivacy, idDlgLegalTerms, idDlgLegalRefund}) Click(id);
  std::vector<nlohmann::json> runs;
  {
    std::ifstream record(root_ / "rundll32.jsonl");
    for (std::string line; std::getline(record, line);) runs.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i], nlohmann::json::array({"url.dll,FileProtocolHandler", legalPageURL(legalPages()[i])}));
  }
  EXPECT_TRUE(desk::MessageBoxesShown().empty());

  // A base the browser may not be handed: nothing starts, the user is told.
  scopedBuiltinOverride notWeb(builtinSetting::legalPageBase, "file:///C:/Windows");
  // The override lasts until the test ends, so this click builds its address from a base that is
  // not a web address.
  Click(idDlgLegalTerms);
  const auto boxes = desk::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  // This box has no owner, unlike those of the account deletion and the crash switch, which belong
  // to the dialog.
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].caption, "Legal links");
  EXPECT_EQ(boxes[0].text, "Could not open the browser. Please open the legal page from the site.");
  EXPECT_TRUE(DialogOpen());
}

// The three ways the running GUI opens the window, each closed again by Cancel.
class SettingsOpeningTest : public testsupport::GuiWindowTest {};

TEST_F(SettingsOpeningTest, TheSettingsButtonTheAddressBarAndABlankKeyOpenIt) {
  StartGUI();
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  // An ASSERT inside one of these functions leaves only that function; the check for the dialog in
  // the loop then stops the test.
  const Case cases[] = {
      {"Settings button", [this] { ASSERT_TRUE(desk::ClickControl(Button(idBtnSettings))); }},
      {"address bar", [this] { ASSERT_TRUE(desk::ClickAt(hwnd_, {scaled(30), scaled(70)})); }},
      {"a named server without its key",
       [this] {
         // The key is a single space rather than empty: blanks alone must count as no key, and
         // Connect then leads to the settings instead of a run.
         Share([](guiApp& app) {
           app.cfg.Server = "vpn.example:443";
           app.cfg.PSK = " ";
         });
         ASSERT_TRUE(desk::ClickControl(Button(idBtnConnect)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    Idle();
    const platform::HWND dialog = desk::FindWindowOf(settingsWindowClass);
    ASSERT_NE(dialog, nullptr);
    desk::WindowInfo main;
    ASSERT_TRUE(desk::Describe(hwnd_, main));
    EXPECT_FALSE(main.enabled);
    ASSERT_TRUE(desk::ClickControl(desk::FindControl(dialog, idDlgCancel)));
    Idle();
    EXPECT_EQ(desk::FindWindowOf(settingsWindowClass), nullptr);
    ASSERT_TRUE(desk::Describe(hwnd_, main));
    EXPECT_TRUE(main.enabled);
  }
  // The GUI thread is still running, so the phase is read under the mutex.
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->fsm.phase, guiPhaseReady) << "a blank key starts no run";
}

}  // namespace
}  // namespace tamrel::winclient
