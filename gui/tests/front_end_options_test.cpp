/*
 * Checks how the front end's command line turns into settings. Parses that should succeed run in
 * the test process and are compared field by field with a table of expected values. Parses that
 * should end the process run in a forked child, whose exit code and printed text come back to the
 * test through a pipe and waitpid.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "gui/front_end_options.h"

namespace tamr {
namespace {

// A code of -1 means no exit status was obtained: the pipe or fork failed, or a signal ended the
// child.
struct ParserExit {
  int code = -1;
  QString output;  // standard output and standard error together
};

// Parses in a child, since the parser ends the process for help and for
// errors the way the program's own start does.
ParserExit parseInChild(const QStringList& arguments) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    parseFrontEndOptions(arguments);
    // Reached when the parser returns instead of ending the process; 99 keeps that apart from the
    // expected 0 and 1. _exit also stops the child from carrying on with the parent's test run.
    _exit(99);
  }
  // The parent must drop its own write end, or read would never see end of file. Draining the pipe
  // before waitpid keeps a child with long output from blocking on a full pipe.
  close(pipe_fds[1]);
  QByteArray output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {};
  return {WEXITSTATUS(status), QString::fromUtf8(output)};
}

}  // namespace

class FrontEndOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void resolvedValues_data() {
    const QString production =
        QString::fromStdString(tamrel::winclient::builtinValue(tamrel::winclient::builtinSetting::productionAPIBase));
    const QString kernel = QCoreApplication::applicationDirPath() + "/tamrel-winclient.exe";
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stateDir");
    QTest::addColumn<QString>("apiBase");
    QTest::addColumn<QString>("kernelPath");
    QTest::addColumn<bool>("minimized");
    QTest::newRow("defaults") << QStringList{} << "C:/ProgramData/Tamrel/winclient" << production << kernel << false;
    // Covers both spellings of an empty value, joined by an equals sign and passed as a separate
    // argument.
    QTest::newRow("empty values take the defaults")
        << QStringList{"--state-dir=", "--api-base", "", "--kernel="} << "C:/ProgramData/Tamrel/winclient" << production
        << kernel << false;
    QTest::newRow("given values") << QStringList{"--state-dir", "D:/state", "--api-base=https://cp.test:8443/v1",
                                                 "--kernel", "/opt/elsewhere.exe"}
                                  << "D:/state"
                                  << "https://cp.test:8443/v1"
                                  << "/opt/elsewhere.exe" << false;
    QTest::newRow("minimized") << QStringList{"--minimized"} << "C:/ProgramData/Tamrel/winclient" << production
                               << kernel << true;
    QTest::newRow("legacy options accepted and ignored")
        << QStringList{"--update-check-url", "https://updates.test/", "--elevated-session"}
        << "C:/ProgramData/Tamrel/winclient" << production << kernel << false;
  }

  void resolvedValues() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, stateDir);
    QFETCH(QString, apiBase);
    QFETCH(QString, kernelPath);
    QFETCH(bool, minimized);
    // The parser takes a full argument list, so the program name has to come first.
    arguments.prepend("tamrel-gui");
    const FrontEndOptions options = parseFrontEndOptions(arguments);
    QCOMPARE(options.stateDir, stateDir);
    QCOMPARE(options.apiBase, apiBase);
    QCOMPARE(options.kernelPath, kernelPath);
    QCOMPARE(options.minimized, minimized);
  }

  void helpListsTheOptionsInOrder() {
    const ParserExit exit = parseInChild({"tamrel-gui", "--help"});
    QCOMPARE(exit.code, 0);
    // Collapses each run of spaces and line breaks to one space, so column widths and wrapping
    // don't affect the matches.
    const QString help = exit.output.simplified();
    QVERIFY2(help.contains("Tamrel desktop client"), qPrintable(help));
    const QStringList lines{"--state-dir <dir> state dir",
                            "--api-base <url> control-plane base",
                            "--kernel <exe> kernel exe path",
                            "--minimized start minimized to tray",
                            "--update-check-url <url> legacy option (the update service is fixed by Tamrel)",
                            "--elevated-session internal: launched elevated"};
    // Each search starts where the last match ended, so an option printed too early gives -1 even
    // though its text is present.
    qsizetype after = 0;
    for (const QString& line : lines) {
      const qsizetype at = help.indexOf(line, after);
      QVERIFY2(at >= 0, qPrintable(line + " in order, in: " + help));
      after = at + line.size();
    }
  }

  void unknownOptionEndsTheStart() {
    const ParserExit exit = parseInChild({"tamrel-gui", "--state-dri", "x"});
    // A parser that accepted the misspelling would return and give 99 here.
    QCOMPARE(exit.code, 1);
    QVERIFY2(exit.output.contains("state-dri"), qPrintable(exit.output));
  }
};

}  // namespace tamr

QTEST_GUILESS_MAIN(tamr::FrontEndOptionsTest)
#include "front_end_options_test.moc"
