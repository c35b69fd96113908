// The connect-request file as the bridge writes it: its exact bytes and
// limit, its descriptor, what is left behind when a write cannot finish, and
// that the background service itself claims it, trusts its writer and
// answers it.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fixtures/privileged_qt.h"
#include "gui/kernel_bridge.h"
#include "gui/win_state_poller.h"
#include "platform/winsvc.h"
#include "poller_drive.h"

using tamr::KernelBridge;
using tamr::testsupport::PollerDrive;

namespace {

namespace win = tamrel::platform;

// Accepts a random (version 4) UUID in lower case: the third group starts with 4 and the fourth
// with 8, 9, a or b.
const QRegularExpression kUuidForm("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// Captures the time, which must be UTC with exactly three millisecond digits, so that a test can
// put it into the expected text.
const QRegularExpression kCreatedAtForm("\"created_at\":\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z)\"");
// The request file and the bridge's temporary files, as names in the folder.
const QStringList kBridgeNames = {"connect-request.json", ".connect-*.tmp"};

// The descriptor text as the platform prints it, so that two spellings of
// one descriptor compare equal.
QString normalSddl(const QString& sddl) {
  // Goes from text to descriptor and back, limited to owner and DACL, the same parts keptSddl
  // prints.
  tamr::testsupport::SddlAttributes attributes(sddl);
  win::LPWSTR text = nullptr;
  if (!attributes.ok() ||
      !win::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          attributes.get()->lpSecurityDescriptor, win::SDDL_REVISION_1,
          win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "<unreadable>";
  }
  // Copies the text before LocalFree releases the buffer it came from.
  const QString result = QString::fromUtf16(text);
  win::LocalFree(text);
  return result;
}

// The owner and DACL kept with the file at a Windows path.
QString keptSddl(const QString& path) {
  // READ_CONTROL is the right needed to read the owner and DACL; the file's data isn't opened for
  // reading.
  const win::HANDLE file =
      win::CreateFileW(tamr::testsupport::wideText(path).c_str(), win::READ_CONTROL, win::FILE_SHARE_READ, nullptr,
                       win::OPEN_EXISTING, 0, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return "<no file>";
  win::PSECURITY_DESCRIPTOR descriptor = nullptr;
  const win::DWORD code =
      win::GetSecurityInfo(file, win::SE_FILE_OBJECT, win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, nullptr, nullptr, &descriptor);
  // GetSecurityInfo allocates the descriptor separately, so it outlives the handle and has to be
  // freed with LocalFree on both paths below.
  win::CloseHandle(file);
  win::LPWSTR text = nullptr;
  if (code != win::ERROR_SUCCESS ||
      !win::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, win::SDDL_REVISION_1, win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    win::LocalFree(descriptor);
    return "<unreadable>";
  }
  const QString result = QString::fromUtf16(text);
  win::LocalFree(text);
  win::LocalFree(descriptor);
  return result;
}

// The P flag protects the DACL from inherited entries. Full access goes to SYSTEM, administrators
// and the writer, with no entry for other users.
QString frontEndSddl(const QString& sid) {
  return "O:" + sid + "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + sid + ")";
}

// A file that can't be opened reads as empty, so a missing request fails the content checks
// instead of stopping the helper.
QByteArray readAll(const QString& linuxPath) {
  QFile file(linuxPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the service manager's record shows the service running.
bool serviceRunning() {
  // Asks for connect and query rights alone. A service that isn't registered yet counts as not
  // running, which lets a caller poll this during startup.
  win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  win::SC_HANDLE service = win::OpenServiceW(manager, u"TamrelTunnel", win::SERVICE_QUERY_STATUS);
  win::SERVICE_STATUS status{};
  const bool running =
      service != nullptr && win::QueryServiceStatus(service, &status) && status.dwCurrentState == win::SERVICE_RUNNING;
  if (service != nullptr) win::CloseServiceHandle(service);
  win::CloseServiceHandle(manager);
  return running;
}

// Hidden entries are included because the temporary names start with a dot. Folders are left out,
// so a folder named connect-request.json doesn't show up here.
QStringList bridgeFiles(const PollerDrive& drive) {
  return QDir(drive.linuxPath("")).entryList(kBridgeNames, QDir::Files | QDir::Hidden, QDir::Name);
}

// writeRequestFile in a child under the ordinary user; the ID comes back
// through a pipe, empty when the write failed.
QString writeAsUser(const QString& stateDir, const QString& action, const QString& base, const QString& token) {
  // The bridge runs in another process, so its return value can't be read directly. The child's
  // exit code says whether the ID was passed on, not whether the request was written: a refused
  // write sends zero bytes and still exits with 0.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "<no pipe>";
  const int code = PollerDrive::runAsUser([&] {
    KernelBridge bridge;
    bridge.setStateDir(stateDir);
    const QByteArray id = bridge.writeRequestFile(action, base, token).toLatin1();
    return write(pipeEnds[1], id.constData(), static_cast<size_t>(id.size())) == id.size() ? 0 : 1;
  });
  // Without this close, the read below would wait forever after a refused write, since the pipe
  // would hold no data and still have an open writer.
  close(pipeEnds[1]);
  char buffer[64] = {};
  const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer - 1);
  close(pipeEnds[0]);
  // A child that broke down gives a text that is neither empty nor a UUID, so it can't be mistaken
  // for a refusal or a success.
  if (code != 0) return QString("<child exit %1>").arg(code);
  return QString::fromLatin1(buffer, got < 0 ? 0 : got);
}

}  // namespace

// Drives KernelBridge against a fresh PollerDrive in each test that writes. Files are inspected
// through their Linux paths, while the bridge is given the state directory's Windows path. Cases
// that need a second uid or a mount check for root first and skip without it.
class KernelBridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void writesCompactSortedJson_data();
  void writesCompactSortedJson();
  void refusesARequestOverTheLimit();
  void keepsTheWriterAsOwnerWithAProtectedDacl();
  void failsWithoutLeavingFiles();
  void refusesAVolumeWithoutPersistentAcls();
  void reportsThroughItsSlotsAndSignals();
  void theServiceAnswersTheBridgesDisconnect();
};

void KernelBridgeTest::writesCompactSortedJson_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("base");
  QTest::addColumn<QString>("token");
  // %1 the creation time, %2 the request ID.
  QTest::addColumn<QString>("expected");
  // An empty base or token leaves its key out altogether, rather than writing an empty string.
  QTest::newRow("connect without base or token")
      << "connect" << "" << "" << "{\"action\":\"connect\",\"created_at\":\"%1\",\"request_id\":\"%2\"}";
  // The token holds a quote, a backslash and a non-ASCII letter: the first two must be escaped,
  // and the letter must stay as its two UTF-8 bytes.
  QTest::newRow("connect") << "connect" << "https://api.example/v1" << QString::fromUtf8("to\"k\\en\xc3\xa9")
                           << QString::fromUtf8("{\"action\":\"connect\",\"api_base\":\"https://api.example/v1\","
                                                "\"created_at\":\"%1\",\"request_id\":\"%2\","
                                                "\"session_token\":\"to\\\"k\\\\en\xc3\xa9\"}");
  QTest::newRow("disconnect") << "disconnect" << "" << ""
                              << "{\"action\":\"disconnect\",\"created_at\":\"%1\",\"request_id\":\"%2\"}";
}

void KernelBridgeTest::writesCompactSortedJson() {
  QFETCH(QString, action);
  QFETCH(QString, base);
  QFETCH(QString, token);
  QFETCH(QString, expected);
  PollerDrive drive;
  QVERIFY(drive.ok());
  KernelBridge bridge;
  bridge.setStateDir(drive.stateDir());
  // One millisecond of slack, so that rounding can't make the written time look earlier than the
  // start of the test.
  const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
  const QString id = bridge.writeRequestFile(action, base, token);
  QVERIFY2(kUuidForm.match(id).hasMatch(), qPrintable(id));
  const QByteArray bytes = readAll(drive.linuxPath("connect-request.json"));
  const QString createdAt = kCreatedAtForm.match(QString::fromUtf8(bytes)).captured(1);
  // Comparing whole byte strings fixes the key order and the absence of spaces or a final newline.
  // If the time didn't match its pattern, createdAt is empty and this comparison fails.
  QCOMPARE(bytes, expected.arg(createdAt, id).toUtf8());
  const QDateTime created = QDateTime::fromString(createdAt, Qt::ISODateWithMs);
  QVERIFY(created >= before && created <= QDateTime::currentDateTimeUtc());
  // The temporary file must be gone as well, leaving just the finished request.
  QCOMPARE(bridgeFiles(drive), QStringList{"connect-request.json"});

  // The next request replaces this one, with its own ID.
  const QString second = bridge.writeRequestFile(action, base, token);
  QVERIFY(!second.isEmpty() && second != id);
  QVERIFY(readAll(drive.linuxPath("connect-request.json")).contains(second.toLatin1()));
  QCOMPARE(bridgeFiles(drive), QStringList{"connect-request.json"});
}

void KernelBridgeTest::refusesARequestOverTheLimit() {
  PollerDrive drive;
  QVERIFY(drive.ok());
  KernelBridge bridge;
  bridge.setStateDir(drive.stateDir());
  QVERIFY(!bridge.writeRequestFile("connect", "", "x").isEmpty());
  // Everything but the token. The time (24 characters) and the ID (36) have fixed widths, so this
  // size holds for later writes too: a one-letter token gives 132 bytes, hence a frame of 131.
  const qsizetype frame = readAll(drive.linuxPath("connect-request.json")).size() - 1;
  QVERIFY(QFile::remove(drive.linuxPath("connect-request.json")));

  // The letter x needs no escaping and takes one byte, so the token's length fills the file to
  // exactly the limit.
  const QString atLimit(tamr::kRequestFileLimit - frame, u'x');
  QVERIFY(!bridge.writeRequestFile("connect", "", atLimit).isEmpty());
  QCOMPARE(readAll(drive.linuxPath("connect-request.json")).size(), tamr::kRequestFileLimit);
  // Removed so that the empty listing at the end proves the refused request wrote nothing, instead
  // of finding the file accepted before it.
  QVERIFY(QFile::remove(drive.linuxPath("connect-request.json")));
  QVERIFY(bridge.writeRequestFile("connect", "", atLimit + "x").isEmpty());
  QCOMPARE(bridgeFiles(drive), QStringList{});
}

void KernelBridgeTest::keepsTheWriterAsOwnerWithAProtectedDacl() {
  PollerDrive drive;
  QVERIFY(drive.ok());
  KernelBridge bridge;
  bridge.setStateDir(drive.stateDir());
  QVERIFY(!bridge.writeRequestFile("disconnect", "", "").isEmpty());
  // S-1-5-18 is SYSTEM, the identity expected for the test process's own write; the writer's entry
  // then repeats the SYSTEM one.
  QCOMPARE(keptSddl(drive.path("connect-request.json")), normalSddl(frontEndSddl("S-1-5-18")));

  if (geteuid() != 0) TAMR_SKIP_PRIVILEGED("needs root to write as another uid");
  // This request replaces the one above, so the check that follows also shows that the descriptor
  // comes from the new writer and isn't carried over from the old file.
  QVERIFY(kUuidForm.match(writeAsUser(drive.stateDir(), "disconnect", "", "")).hasMatch());
  QCOMPARE(keptSddl(drive.path("connect-request.json")), normalSddl(frontEndSddl("S-1-5-21-0-0-0-1000")));
}

void KernelBridgeTest::failsWithoutLeavingFiles() {
  PollerDrive drive;
  QVERIFY(drive.ok());
  KernelBridge bridge;
  // With no folder to write into, the call must report failure through an empty ID.
  bridge.setStateDir(drive.stateDir() + "/missing");
  QVERIFY(bridge.writeRequestFile("connect", "", "").isEmpty());

  // The move cannot replace a folder: the temporary file is deleted and the
  // folder in the request's place stays as it was.
  bridge.setStateDir(drive.stateDir());
  QVERIFY(PollerDrive::makeDirectory(drive.path("connect-request.json"), tamr::testsupport::kPublishedSddl));
  QVERIFY(bridge.writeRequestFile("connect", "", "").isEmpty());
  QVERIFY(QFileInfo(drive.linuxPath("connect-request.json")).isDir());
  QCOMPARE(bridgeFiles(drive), QStringList{});

  // A user who may not add files to the folder gets nothing written.
  if (geteuid() != 0) TAMR_SKIP_PRIVILEGED("needs root to write as another uid");
  // Ordinary users get generic read here and no right to add files.
  QVERIFY(PollerDrive::makeDirectory(drive.path("closed"), "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)"));
  // An empty result means the child ran to its end and the bridge refused; a child that failed
  // would give its exit code as text.
  QCOMPARE(writeAsUser(drive.path("closed"), "connect", "", ""), QString());
  // Lists every kind of entry, so a leftover under an unexpected name would be found too.
  QCOMPARE(QDir(drive.linuxPath("closed")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList{});
}

void KernelBridgeTest::refusesAVolumeWithoutPersistentAcls() {
  if (geteuid() != 0) TAMR_SKIP_PRIVILEGED("needs root for a private mount namespace");
  PollerDrive drive;
  QVERIFY(drive.ok());
  const QByteArray folder = drive.linuxPath("").toUtf8();
  const QString stateDir = drive.stateDir();
  // A file system that keeps no descriptors, as a FAT drive keeps none,
  // mounted over the state directory in a child of its own.
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    // The child gets its own mount namespace, and MS_PRIVATE keeps its mounts from spreading back
    // to the parent's. Exit code 100 marks a setup that isn't available, which the parent turns
    // into a skip, apart from 1 for a failed check.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", folder.constData(), "ramfs", 0, nullptr) != 0) {
      _exit(100);
    }
    KernelBridge bridge;
    bridge.setStateDir(stateDir);
    const bool refused = bridge.writeRequestFile("connect", "", "").isEmpty();
    // The folder has to be examined here, because the ramfs is visible in this child alone. _exit
    // skips the destructors, so the drive is left for the parent to clean up.
    _exit(refused && QDir(QString::fromUtf8(folder)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
              ? 0
              : 1);
  }
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QVERIFY(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) TAMR_SKIP_PRIVILEGED("no private mount namespace with ramfs");
  QCOMPARE(WEXITSTATUS(status), 0);
}

void KernelBridgeTest::reportsThroughItsSlotsAndSignals() {
  PollerDrive drive;
  QVERIFY(drive.ok());
  KernelBridge bridge;
  QSignalSpy started(&bridge, &KernelBridge::started);
  QSignalSpy log(&bridge, &KernelBridge::kernelLog);
  bridge.setStateDir(drive.stateDir());

  // Called by name through the meta-object, so this also fails if the slot is renamed or its
  // parameter types change.
  QVERIFY(QMetaObject::invokeMethod(&bridge, "requestConnect", Q_ARG(QString, "https://api.example"),
                                    Q_ARG(QString, "token")));
  QCOMPARE(started.count(), 1);
  QCOMPARE(log.count(), 0);
  QVERIFY(bridge.requestDisconnect());
  const QString written = bridge.lastDisconnectRequestId();
  QVERIFY(readAll(drive.linuxPath("connect-request.json")).contains(written.toLatin1()));

  // A failed disconnect forgets the last ID, so an old completion record
  // cannot pass for its answer.
  bridge.setStateDir(drive.stateDir() + "/missing");
  // The bridge still holds the ID of the disconnect that succeeded above, which gives this failure
  // something to clear.
  QVERIFY(!bridge.requestDisconnect());
  QCOMPARE(bridge.lastDisconnectRequestId(), QString());
  QVERIFY(!bridge.requestConnect("https://api.example", "token"));
  // Still 1 from the first connect: neither the successful disconnect nor the two failures emitted
  // started.
  QCOMPARE(started.count(), 1);
  // Counts the whole test, so the failed disconnect and the failed connect produced one log line
  // between them.
  QCOMPARE(log.count(), 1);
  QCOMPARE(log.at(0).at(0).toString(), QString("request write failed"));

  // Signatures and parameter names are looked up as text at run time, where the compiler wouldn't
  // notice a change.
  const QMetaObject& meta = KernelBridge::staticMetaObject;
  QCOMPARE(meta.method(meta.indexOfSlot("requestConnect(QString,QString)")).parameterNames(),
           (QList<QByteArray>{"apiBase", "sessionToken"}));
  QCOMPARE(meta.method(meta.indexOfSignal("kernelLog(QString)")).parameterNames(), QList<QByteArray>{"line"});
  QVERIFY(meta.indexOfSlot("requestDisconnect()") >= 0);
  QVERIFY(meta.indexOfSignal("started()") >= 0);
}

// The service program claims the request an ordinary user's bridge wrote,
// checks its writer and content, and publishes a completion record that the
// poller accepts.
void KernelBridgeTest::theServiceAnswersTheBridgesDisconnect() {
  if (geteuid() != 0) TAMR_SKIP_PRIVILEGED("needs root to write as another uid");
  const QString program = QCoreApplication::applicationDirPath() + "/tamrel-winclient.exe";
  QVERIFY2(QFileInfo(program).isExecutable(), "the client is built beside the front end's tests");
  PollerDrive drive;
  QVERIFY(drive.ok());
  QTemporaryDir host;
  QVERIFY(host.isValid());
  // Must come before the environment is copied below, so that this process and the service both
  // get the same folder.
  QVERIFY(qputenv("TAMREL_WINHOST_DIR", host.path().toUtf8()));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("ProgramData");
  QProcess service;
  service.setProcessEnvironment(env);
  service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  service.start(program, {"-service", "-state-dir", "C:\\ProgramData\\Tamrel\\winclient"});
  QVERIFY(service.waitForStarted());
  // The request is written once the service reports itself running, so the wait for an answer
  // doesn't include its startup.
  QTRY_VERIFY_WITH_TIMEOUT(serviceRunning(), 10000);

  const QString id = writeAsUser(drive.stateDir(), "disconnect", "", "");
  QVERIFY2(kUuidForm.match(id).hasMatch(), qPrintable(id));
  tamr::WinStatePoller poller(drive.stateDir());
  // Each try reads the state again until the record carries this request's ID, so a record for
  // another request isn't taken as the answer.
  QTRY_COMPARE_WITH_TIMEOUT(poller.readTunnelState().request_id, id, 10000);
  const tamr::TunnelState answered = poller.lastState();
  // The outcome is "restored" although no connect came before this disconnect.
  QCOMPARE(answered.outcome, QString("restored"));
  QVERIFY(qAbs(answered.completed_at.secsTo(QDateTime::currentDateTimeUtc())) < 60);
  // Together these two checks show the claim: the receipt is there and the request no longer waits
  // under its own name.
  QVERIFY(QFile::exists(drive.linuxPath("connect-request.json.done")));
  QVERIFY(!QFile::exists(drive.linuxPath("connect-request.json")));

  service.terminate();
  QVERIFY(service.waitForFinished(10000));
  // An exit code of 0 shows that the service handled the termination request and shut down by
  // itself.
  QCOMPARE(service.exitCode(), 0);
  qunsetenv("TAMREL_WINHOST_DIR");
}

QTEST_MAIN(KernelBridgeTest)
#include "kernel_bridge_test.moc"
