#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QTest>

namespace tamr {
namespace {

constexpr char kSegmentKey[] = "tamrel-gui-single-instance";
// Only a bound for a program that hangs instead of starting or ending.
constexpr int kProgramLimitMs = 30000;

// Whether the process has a System V shared-memory segment mapped.
bool holdsSegment(qint64 pid) {
  QFile maps(QString("/proc/%1/maps").arg(pid));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/SYSV");
}

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  QTemporaryDir segments_;
  QProcessEnvironment environment_;

  // The front end, minimized, on a simulated host of its own.
  void startFrontEnd(QProcess& program) {
    program.setProcessEnvironment(environment_);
    program.start(TAMREL_GUI_PROGRAM, {"--minimized", "--state-dir", home_.path() + "/state"});
    QVERIFY2(program.waitForStarted(kProgramLimitMs), qPrintable(program.errorString()));
  }

  // The text a second create of the held segment gets here.
  static QString secondCreateError() {
    QSharedMemory second(kSegmentKey);
    if (second.create(1, QSharedMemory::ReadWrite)) return "created";
    return second.errorString();
  }

  void expectRefusedStart() {
    QProcess second;
    startFrontEnd(second);
    QVERIFY(second.waitForFinished(kProgramLimitMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QList<QByteArray> lines = second.readAllStandardError().trimmed().split('\n');
    // The toolkit may warn about the environment first; the refusal is last.
    QCOMPARE(QString::fromUtf8(lines.last()), "DBG single create err=" + secondCreateError());
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid() && segments_.isValid());
    // The segment's key file lives in the temporary folder: a folder of its
    // own keeps these segments apart from any other copy's.
    qputenv("TMPDIR", QFile::encodeName(segments_.path()));
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("TMPDIR", segments_.path());
    environment_.insert("HOME", home_.path());
    environment_.insert("XDG_CONFIG_HOME", home_.path() + "/config");
    environment_.insert("TAMREL_DRIVE_ROOT", home_.path() + "/drive");
    environment_.insert("TAMREL_WINHOST_DIR", home_.path() + "/winhost");
    environment_.insert("TAMREL_SYSTEM_DIR", home_.path() + "/system32");
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
  }

  void secondCopyReportsAndEnds() {
    QSharedMemory held(kSegmentKey);
    QVERIFY2(held.create(1, QSharedMemory::ReadWrite), qPrintable(held.errorString()));
    static_cast<char*>(held.data())[0] = 'x';
    expectRefusedStart();
    // The holder's segment is untouched.
    QVERIFY(held.isAttached());
    QCOMPARE(static_cast<const char*>(held.constData())[0], 'x');
  }

  void segmentOfAKilledHolderDoesNotBlock() {
    const pid_t holder = fork();
    if (holder == 0) {
      QSharedMemory segment(kSegmentKey);
      if (!segment.create(1, QSharedMemory::ReadWrite)) _exit(1);
      raise(SIGKILL);
    }
    int status = 0;
    QCOMPARE(waitpid(holder, &status, 0), holder);
    QVERIFY(WIFSIGNALED(status));
    QVERIFY2(secondCreateError() != "created", "the killed holder's segment outlives it");

    QProcess first;
    startFrontEnd(first);
    const auto stop = qScopeGuard([&] {
      first.kill();
      first.waitForFinished(kProgramLimitMs);
      // Killed, it leaves its segment behind in turn.
      QSharedMemory left(kSegmentKey);
      if (left.attach()) left.detach();
    });
    QVERIFY(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning || holdsSegment(first.processId()); },
                            kProgramLimitMs));
    QVERIFY2(first.state() == QProcess::Running, first.readAllStandardError().constData());
    // It holds the guard now: a further copy is refused.
    expectRefusedStart();
  }
};

}  // namespace tamr

QTEST_GUILESS_MAIN(tamr::SingleInstanceTest)
#include "single_instance_test.moc"
