#include <QApplication>
#include <QIcon>
#include <QSharedMemory>
#include <QSystemTrayIcon>
#include <cstdio>

#include "gui/front_end_options.h"
#include "gui/main_window.h"
#include "gui/modal_presenter.h"

namespace {

// A segment left by a copy that crashed outlives it here, unlike a named
// segment on Windows, and would keep every later start out. Attaching and
// detaching releases such a segment; one a running copy holds stays.
void releaseAbandonedSegment(const QString& key) {
  QSharedMemory abandoned(key);
  if (abandoned.attach()) abandoned.detach();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  QCoreApplication::setApplicationName("Tamrel");
  QCoreApplication::setOrganizationName("Tamrel");
  QApplication::setWindowIcon(QIcon(":/tamrel.png"));

  const tamr::FrontEndOptions options = tamr::parseFrontEndOptions(QCoreApplication::arguments());

  const QString key = "tamrel-gui-single-instance";
  releaseAbandonedSegment(key);
  QSharedMemory single_instance(key);
  if (!single_instance.create(1, QSharedMemory::ReadWrite)) {
    std::fprintf(stderr, "DBG single create err=%s\n", single_instance.errorString().toUtf8().constData());
    std::fflush(stderr);
    return 0;
  }

  tamr::MainWindow window(options.stateDir, options.apiBase, options.kernelPath, tamr::systemModalPresenter());
  // Minimised means in the tray only; without a notification area the
  // window is the only way in.
  if (options.minimized && QSystemTrayIcon::isSystemTrayAvailable()) {
    window.hide();
  } else {
    window.show();
  }
  return app.exec();
}
