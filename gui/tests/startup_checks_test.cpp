/*
 * Exercises the checks the front end makes before it can work: is the background service running,
 * does the system's Wintun library load with what is needed, and can the state directory be
 * written. Before each test init() makes two fresh temporary folders and points environment
 * variables at them, which the code under test uses in place of the Windows host and system
 * directory. The table-driven tests set up one condition, choose a language, call the check, and
 * compare both the answer and the exact message. Environment and working directory belong to the
 * whole process, so a test that changes them undoes it through a scope guard or leaves it to the
 * next init().
 */
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "fixtures/language_scope.h"
#include "fixtures/privileged_qt.h"
#include "fixtures/read_only_mount.h"
#include "gui/startup_checks.h"
#include "platform/winsvc.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

// How the service's record looks when the front end asks.
enum class ServiceRecord { none, stopped, startPending, running, reporterDied, damaged, noHostFolder };

// Publishes a status on behalf of the calling process, so the caller's own lifetime matters: the
// test process outlives its report, while the child in reportRunningAndDie() does not.
bool reportStatus(win::DWORD state) {
  const win::SERVICE_STATUS status{.dwServiceType = win::SERVICE_WIN32_OWN_PROCESS,
                                   .dwCurrentState = state,
                                   .dwControlsAccepted = 0,
                                   .dwWin32ExitCode = 0,
                                   .dwServiceSpecificExitCode = 0,
                                   .dwCheckPoint = 0,
                                   .dwWaitHint = 0};
  return win::ReportConsoleServiceStatus(u"TamrelTunnel", status) == win::TRUE;
}

// A service process that reported running and then died without a word.
bool reportRunningAndDie() {
  // The report has to come from a process that is really gone by the time of the query, which the
  // test process itself cannot be. Hence a child that reports and exits.
  const pid_t child = fork();
  // _exit skips the exit handlers and static destructors the child inherited from the test, which
  // would otherwise run a second time. The exit code carries the result of the report back to the
  // parent.
  if (child == 0) _exit(reportStatus(win::SERVICE_RUNNING) ? 0 : 1);
  int status = 0;
  // Waiting makes sure the child has ended before the query. A failed fork gives -1 and stops at
  // the first condition, before waitpid, where -1 would mean any child.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lists hidden entries too, so a probe file left behind under a dot name would still show up in
// the comparisons with an empty list.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

// The test functions share nothing but the two folders and the process environment, both set up
// again by init(), so they do not depend on the order in which they run.
class StartupChecksTest : public QObject {
  Q_OBJECT

 private:
  // Replacing the pointer in init() deletes the previous test's folder with its contents, so no
  // service record or library is carried over to the next row.
  std::unique_ptr<QTemporaryDir> host_;
  std::unique_ptr<QTemporaryDir> system_;

 private slots:
  void init() {
    host_ = std::make_unique<QTemporaryDir>();
    system_ = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the test function, so no check runs against folders that
    // do not exist.
    QVERIFY(host_->isValid() && system_->isValid());
    // Set again for each row, which also brings the variable back after the row that removes it.
    qputenv("TAMREL_WINHOST_DIR", QFile::encodeName(host_->path()));
    qputenv("TAMREL_SYSTEM_DIR", QFile::encodeName(system_->path()));
  }

  void helperIsTheClientNextToTheProgram() {
    QCOMPARE(helperProgramPath(), QCoreApplication::applicationDirPath() + "/tamrel-winclient.exe");
    QVERIFY2(QFileInfo(helperProgramPath()).isFile(), "the build places the client next to the front end");
  }

  void serviceStates_data() {
    // The enum travels as an int because it is not registered as a meta type; serviceStates()
    // casts it back.
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("message");
    QTest::newRow("running") << int(ServiceRecord::running) << 0 << true << QString();
    QTest::newRow("not installed")
        << int(ServiceRecord::none) << 0 << false
        << "Background component is not installed (service query failed, code 1060). Reinstall Tamrel.";
    QTest::newRow("not installed, Chinese")
        << int(ServiceRecord::none) << 1 << false << "後台組件未安裝（服務查詢失敗，碼 1060）。請重新安裝 Tamrel。";
    QTest::newRow("stopped") << int(ServiceRecord::stopped) << 0 << false
                             << "Background component is not running (state 1). Start the Tamrel services or "
                                "reinstall.";
    QTest::newRow("stopped, Chinese") << int(ServiceRecord::stopped) << 1 << false
                                      << "後台組件未運行（狀態 1）。請啟動 Tamrel 服務或重新安裝。";
    QTest::newRow("start pending") << int(ServiceRecord::startPending) << 0 << false
                                   << "Background component is not running (state 2). Start the Tamrel services or "
                                      "reinstall.";
    // The last report said running, yet the expected message is that of a stopped service, state
    // 1: a report counts only as long as the process that made it lives.
    QTest::newRow("service process died") << int(ServiceRecord::reporterDied) << 0 << false
                                          << "Background component is not running (state 1). Start the Tamrel "
                                             "services or reinstall.";
    // A record that cannot be read has a message of its own, so it is not mistaken for a stopped
    // or an absent service.
    QTest::newRow("damaged record") << int(ServiceRecord::damaged) << 0 << false
                                    << "Background component status query failed (code 13).";
    QTest::newRow("damaged record, Chinese")
        << int(ServiceRecord::damaged) << 1 << false << "後台組件狀態查詢失敗（碼 13）。";
    QTest::newRow("no service manager") << int(ServiceRecord::noHostFolder) << 0 << false
                                        << "Cannot query Windows services (OpenSCManager failed, code 3).";
    QTest::newRow("no service manager, Chinese")
        << int(ServiceRecord::noHostFolder) << 1 << false << "無法查詢 Windows 服務（OpenSCManager 失敗，碼 3）。";
  }

  void serviceStates() {
    QFETCH(int, record);
    QFETCH(int, language);
    QFETCH(bool, running);
    QFETCH(QString, message);
    switch (static_cast<ServiceRecord>(record)) {
      // Nothing is reported, and the fresh host folder holds no record, which is what an
      // uninstalled service looks like.
      case ServiceRecord::none: break;
      case ServiceRecord::stopped: QVERIFY(reportStatus(win::SERVICE_STOPPED)); break;
      case ServiceRecord::startPending: QVERIFY(reportStatus(win::SERVICE_START_PENDING)); break;
      case ServiceRecord::running: QVERIFY(reportStatus(win::SERVICE_RUNNING)); break;
      case ServiceRecord::reporterDied: QVERIFY(reportRunningAndDie()); break;
      case ServiceRecord::damaged: {
        // A valid report comes first so that the services folder and the record exist; opening the
        // file for writing would not create a missing folder.
        QVERIFY(reportStatus(win::SERVICE_RUNNING));
        QFile file(host_->path() + "/services/tamreltunnel.json");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The closing brace is left out, so the text is not valid JSON although it names a running
        // state. An answer of true would mean the reader accepted half a record.
        file.write("{\"current_state\": 4");
        break;
      }
      case ServiceRecord::noHostFolder: qunsetenv("TAMREL_WINHOST_DIR"); break;
    }
    const testsupport::LanguageScope scope(language);
    // A marker rather than an empty string: it shows that a successful query leaves the caller's
    // message alone instead of clearing it.
    QString got = "untouched";
    QCOMPARE(queryServiceRunning(kServiceName, &got), running);
    QCOMPARE(got, running ? QString("untouched") : message);
    // The gates ask without a message slot and only need the answer.
    QCOMPARE(queryServiceRunning(kServiceName), running);
  }

  void wintunLibraries_data() {
    QTest::addColumn<QString>("library");  // copied into the system directory as wintun.dll; empty: none
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("message");
    QTest::newRow("complete") << TAMREL_WINTUN_DLL << 0 << true << QString();
    QTest::newRow("lacks the driver version") << TAMREL_GUI_WINTUN_FIXTURE << 0 << false
                                              << "The system Wintun library is missing "
                                                 "WintunGetRunningDriverVersion. Reinstall Tamrel.";
    QTest::newRow("lacks the driver version, Chinese") << TAMREL_GUI_WINTUN_FIXTURE << 1 << false
                                                       << "系統 Wintun 程式庫缺少 WintunGetRunningDriverVersion。"
                                                          "請重新安裝 Tamrel。";
    QTest::newRow("none") << QString() << 0 << false
                          << "Could not load the system Wintun library (code 126). Reinstall Tamrel.";
    QTest::newRow("none, Chinese") << QString() << 1 << false
                                   << "無法載入系統 Wintun 程式庫（碼 126）。請重新安裝 Tamrel。";
    QTest::newRow("not a library") << QString(TAMREL_SOURCE_DIR "/gui/tests/fixtures/wintun_without_driver_version.cpp")
                                   << 0 << false
                                   << "Could not load the system Wintun library (code 193). Reinstall Tamrel.";
  }

  void wintunLibraries() {
    QFETCH(QString, library);
    QFETCH(int, language);
    QFETCH(bool, complete);
    QFETCH(QString, message);
    // The row without a library copies nothing, so the system directory stays empty. The copy is
    // named wintun.dll whatever the source is called, which is how a source text can stand in for
    // a broken library.
    if (!library.isEmpty()) QVERIFY(QFile::copy(library, system_->path() + "/wintun.dll"));
    const testsupport::LanguageScope scope(language);
    QString got = "untouched";
    QCOMPARE(checkWintunLibrary(got), complete);
    QCOMPARE(got, complete ? QString("untouched") : message);
  }

  // The program's own folder and the working directory are never searched.
  void wintunNextToTheProgramIsNotTaken() {
    const QString beside = QCoreApplication::applicationDirPath() + "/wintun.dll";
    // The copy would fail on an existing file, and the guard below would then have deleted a
    // library this test did not put there.
    QVERIFY(!QFile::exists(beside));
    QVERIFY(QFile::copy(TAMREL_WINTUN_DLL, beside));
    const auto remove = qScopeGuard([&] { QFile::remove(beside); });
    const QString working = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    // Guards run in reverse order, so the working directory is restored first and the copied
    // library is removed after that, also when a check below returns early.
    const auto back = qScopeGuard([&] { QDir::setCurrent(working); });
    QString got;
    // A complete library now lies both beside the program and in the working directory, while the
    // system directory is empty. The expected message is the one for no library at all.
    QVERIFY(!checkWintunLibrary(got));
    QCOMPARE(got, QString("Could not load the system Wintun library (code 126). Reinstall Tamrel."));
  }

  void unverifiedServiceStatus_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("English") << 0 << "Could not verify the background service status.";
    QTest::newRow("Traditional Chinese") << 1 << "無法確認後台服務狀態。";
  }

  void unverifiedServiceStatus() {
    QFETCH(int, language);
    QFETCH(QString, text);
    const testsupport::LanguageScope scope(language);
    QCOMPARE(unverifiedServiceStatusText(), text);
  }

  void writableStateDirectoryKeepsNoProbe() {
    QTemporaryDir state;
    QCOMPARE(stateDirectoryProbeError(state.path()), std::nullopt);
    // The check has to write something to find out whether it can; this makes sure that nothing of
    // it remains.
    QCOMPARE(entries(state.path()), QStringList());
  }

  void missingStateDirectoryIsCreated_data() {
    QTest::addColumn<QString>("stateDir");  // relative to the drive root's folder
    QTest::addColumn<QString>("created");
    QTest::newRow("folder of this host") << "@/deep/state"
                                         << "@/deep/state";
    QTest::newRow("drive path") << "C:/ProgramData/Tamrel/winclient"
                                << "@/c/ProgramData/Tamrel/winclient";
  }

  void missingStateDirectoryIsCreated() {
    QFETCH(QString, stateDir);
    QFETCH(QString, created);
    QTemporaryDir root;
    // Drive letters are resolved below this folder: C:/ProgramData/Tamrel/winclient ends up as
    // c/ProgramData/Tamrel/winclient in it. Without the variable the drive row would not land in
    // the temporary folder.
    qputenv("TAMREL_DRIVE_ROOT", QFile::encodeName(root.path()));
    const auto restore = qScopeGuard([] { qunsetenv("TAMREL_DRIVE_ROOT"); });
    // The temporary path is known only now, so the rows carry a placeholder. The drive path has
    // none and passes unchanged.
    stateDir.replace("@", root.path());
    created.replace("@", root.path());
    QCOMPARE(stateDirectoryProbeError(stateDir), std::nullopt);
    QVERIFY(QFileInfo(created).isDir());
    QCOMPARE(entries(created), QStringList());
  }

  void readOnlyStateDirectoryGivesTheSaveFileError() {
    if (geteuid() != 0) TAMR_SKIP_PRIVILEGED("a read-only bind mount needs root");
    QTemporaryDir state;
    QTemporaryDir report;
    const QString report_file = report.path() + "/message";
    // The message is handed over through a file in a second folder, since the first one is
    // read-only while the function runs. The returned number tells only whether there was an error
    // to record.
    const int outcome = testsupport::runWithReadOnlyFolder(QFile::encodeName(state.path()), [&] {
      const std::optional<QString> error = stateDirectoryProbeError(state.path());
      QFile out(report_file);
      if (!error || !out.open(QIODevice::WriteOnly)) return 1;
      out.write(error->toUtf8());
      return 0;
    });
    // Tested before the comparison with 0, so a machine that cannot make the mount skips the test
    // instead of failing it.
    if (outcome == testsupport::kReadOnlySetupFailed) TAMR_SKIP_PRIVILEGED("no private mount namespace here");
    QCOMPARE(outcome, 0);
    QFile message(report_file);
    QVERIFY(message.open(QIODevice::ReadOnly));
    // What the save-file says about the refused temporary file, as is.
    QCOMPARE(QString::fromUtf8(message.readAll()), QString::fromLocal8Bit(strerror(EROFS)));
    QCOMPARE(entries(state.path()), QStringList());
  }
};

}  // namespace tamr

// The checks need no windows, but applicationDirPath() needs an application object, which this
// main provides without a display.
QTEST_GUILESS_MAIN(tamr::StartupChecksTest)
#include "startup_checks_test.moc"
