// The update tests' common ground: a healthy simulated host with the front
// end installed in its standard folder, the display in its first language,
// and a presenter that starts each case empty.
#pragma once

#include <QtTest>
#include <memory>
#include <optional>

#include "gui/display_language.h"
#include "gui/main_window.h"
#include "recording_presenter.h"
#include "simulated_host.h"
#include "update_installation.h"

namespace tamr::testing {

struct UpdateWindowFixture {
  std::unique_ptr<SimulatedHost> host = std::make_unique<SimulatedHost>();
  std::optional<SimulatedInstallation> install;
  RecordingPresenter presenter;

  // For a test's init(): QVERIFY records what could not be set up.
  void beginCase() {
    QVERIFY(host->makeHealthy());
    if (displayLanguage() != 0) toggleDisplayLanguage();
    presenter.clear();
    install.emplace(host->root() + "/drive");
    QVERIFY(install->registerLocation(kStandardInstallDir));
  }
  void endCase() { install.reset(); }

  // A window on the host; its start-up checks wait for the event loop.
  std::unique_ptr<MainWindow> openWindow() {
    return std::make_unique<MainWindow>(host->stateDir(), "https://api.example.test", "ignored.exe", presenter);
  }
};

}  // namespace tamr::testing
