// The saved member session in the file both programs share: what the front
// end writes (its own keys, the token protected for the user), what it reads
// of files the tunnel client wrote, and sessions passed both ways through
// the tunnel client's real sign-in program and its session file code.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>
#include <span>

#include "cmd/tamrel-winclient/control/member_session.h"
#include "fixtures/read_only_mount.h"
#include "gui/saved_session.h"
#include "member_fake_control.h"
#include "platform/crypt32.h"
#include "platform/data_protection.h"

namespace tamr {
namespace {

using testing::envelope;
using testing::FakeControl;
using testing::jsonReply;

// Adjacent literals are joined at compile time, so TAMREL_BINARY_DIR has to be a string literal.
constexpr char kHelperProgram[] = TAMREL_BINARY_DIR "/gui/tamrel-winclient.exe";

// A file that cannot be opened, bytes that are not JSON and JSON that is not an object all come
// back as an empty object, so a caller sees them as missing keys and not as a separate error.
QJsonObject readObject(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Parent folders are made first because a test starts with an empty data folder. The result is
// true only when the file opened and the write took every byte.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The span only borrows the bytes, so the array must outlive it; the callers below keep theirs in
// a named local for that reason.
std::span<const std::uint8_t> byteSpan(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// The token inside a "token_dpapi_v1" value, opened the way the platform
// opens it for this user.
std::optional<QString> openProtected(const QString& value) {
  const QByteArray blob = QByteArray::fromBase64(value.toLatin1());
  auto opened = tamrel::platform::UnprotectForCurrentUser(byteSpan(blob), {});
  // An absent value means the blob could not be opened, which stays distinct from a token that
  // opened as an empty string.
  if (!opened) return std::nullopt;
  return QString::fromUtf8(reinterpret_cast<const char*>(opened->data()), static_cast<qsizetype>(opened->size()));
}

// Seals with the key of whichever folder the data protection variable names at the time of the
// call, so a test chooses the user by setting that variable first. An empty string means sealing
// failed, and callers check for it before putting the value in a file.
QString protectWithCurrentKey(const QString& token) {
  const QByteArray plain = token.toUtf8();
  auto sealed = tamrel::platform::ProtectForCurrentUser(byteSpan(plain), {});
  if (!sealed) return QString();
  return QByteArray(reinterpret_cast<const char*>(sealed->data()), static_cast<qsizetype>(sealed->size())).toBase64();
}

}  // namespace

// Qt Test runs each private slot as a test and calls init() before it, and again before each data
// row. Every run therefore starts with no session file and a new key folder. The tests then go
// through saveSession, loadSession and deleteSavedSession, and look at the file itself with the
// helpers above so that a mistake shared by saving and loading still shows.
class SavedSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void savesOnlyItsOwnKeysWithTheTokenProtected();
  void readsTheTokenFromTheRightKey_data();
  void readsTheTokenFromTheRightKey();
  void anotherUsersTokenReadsEmpty();
  void blankTokenIsNotSaved();
  void symbolicLinkIsNeitherReadNorWritten();
  void deletingWithoutAFileSucceeds();
  void readOnlyFolderKeepsThePreviousFile();
  void sessionOfTheTunnelClientsSignInIsRead();
  void sessionSavedHereIsReadByTheTunnelClient();

 private:
  QString dataDir() const { return data_->path(); }
  QString stateDir() const { return dataDir() + "/Tamrel/winclient"; }

  // Held as optionals so that emplace() in init() destroys the previous test's folder, which
  // removes it from disk, before making the next.
  std::optional<QTemporaryDir> data_;
  // Kept apart from the data folder so that a test can change the key while the session file stays
  // where it is.
  std::optional<QTemporaryDir> keys_;
};

void SavedSessionTest::init() {
  // Both programs find the user's local application data through the host.
  data_.emplace();
  keys_.emplace();
  // These variables belong to the whole process, so the sign-in program started by a test inherits
  // the same two folders.
  qputenv("LOCALAPPDATA", dataDir().toUtf8());
  qputenv(tamrel::platform::kDataProtectionDirectoryVariable, keys_->path().toUtf8());
  // A failure here makes Qt Test skip the test function, so no test writes a session to some other
  // path.
  QCOMPARE(sessionFilePath(), stateDir() + "/member-session.json");
}

void SavedSessionTest::savesOnlyItsOwnKeysWithTheTokenProtected() {
  // The older file holds a plain token and "issued_at". Neither may survive, which shows that
  // saving replaces the file instead of merging into it.
  QVERIFY(writeBytes(sessionFilePath(), R"({"token":"old","issued_at":"2026-01-01T00:00:00Z","email":"o@x"})"));
  // The outer blanks and the non-ASCII letter would expose trimming or a wrong encoding on the way
  // to the file and back.
  const MemberSession session{" s3cr3t ü ", "member@fake.test", "https://cp.test", "usr_1", "Nick"};
  QVERIFY(saveSession(session));

  QFile file(sessionFilePath());
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QVERIFY(bytes.startsWith("{\n    \"api_base\""));
  QVERIFY(bytes.endsWith("}\n"));
  const QJsonObject root = QJsonDocument::fromJson(bytes).object();
  // QJsonObject returns its keys sorted, so the expected list must be alphabetical. The nickname
  // has no key, which is why it loads back empty below.
  QCOMPARE(root.keys(), (QStringList{"api_base", "email", "token_dpapi_v1", "user_ref"}));
  QCOMPARE(root["api_base"].toString(), QString("https://cp.test"));
  QCOMPARE(root["email"].toString(), QString("member@fake.test"));
  QCOMPARE(root["user_ref"].toString(), QString("usr_1"));
  // This searches the raw bytes, so the readable token would be found under whatever key it had
  // been written.
  QVERIFY(!bytes.contains("s3cr3t"));
  QCOMPARE(openProtected(root["token_dpapi_v1"].toString()), std::optional<QString>(" s3cr3t ü "));

  const MemberSession loaded = loadSession();
  QCOMPARE(loaded.token, session.token);
  QCOMPARE(loaded.email, session.email);
  QCOMPARE(loaded.apiBase, session.apiBase);
  QCOMPARE(loaded.userRef, session.userRef);
  QVERIFY(loaded.nickname.isEmpty());
}

void SavedSessionTest::readsTheTokenFromTheRightKey_data() {
  QTest::addColumn<QString>("content");  // %1: "ptok" protected for this user
  QTest::addColumn<QString>("token");
  QTest::addColumn<QString>("email");
  QTest::addColumn<QString>("userRef");
  QTest::newRow("plain token of an older file, unknown keys ignored")
      << "{\"token\":\"plain\",\"email\":\"a@b\",\"api_base\":\"https://cp.test\",\"issued_at\":\"2026-01-01\"}"
      << "plain" << "a@b" << "";
  QTest::newRow("protected wins over plain") << R"({"token_dpapi_v1":"%1","token":"plain","user_ref":"u"})" << "ptok"
                                             << "" << "u";
  // "@" is not a base64 character, so nothing usable can be decoded. The plain token must still
  // not be used: the presence of the protected key settles which one counts.
  QTest::newRow("damaged protected value hides the plain one") << R"({"token_dpapi_v1":"@@@","token":"plain"})" << ""
                                                               << "" << "";
  // Each value has a wrong type (number, array, null), and each reads as empty without making the
  // load fail.
  QTest::newRow("values of other types read as empty") << R"({"token":7,"email":["a"],"user_ref":null})" << "" << ""
                                                       << "";
  QTest::newRow("not an object") << "[1,2]" << "" << "" << "";
  QTest::newRow("not JSON") << "{" << "" << "" << "";
}

void SavedSessionTest::readsTheTokenFromTheRightKey() {
  QFETCH(QString, content);
  QFETCH(QString, token);
  QFETCH(QString, email);
  QFETCH(QString, userRef);
  // Sealed here and not in the data function, which runs before init() has set this row's key
  // folder; a value sealed there would belong to a different key.
  const QString protected_token = protectWithCurrentKey("ptok");
  QVERIFY(!protected_token.isEmpty());
  // QString::arg() prints a warning when there is no placeholder, so only rows with "%1" go
  // through it.
  QVERIFY(writeBytes(sessionFilePath(), (content.contains("%1") ? content.arg(protected_token) : content).toUtf8()));
  const MemberSession loaded = loadSession();
  QCOMPARE(loaded.token, token);
  QCOMPARE(loaded.email, email);
  QCOMPARE(loaded.userRef, userRef);
}

void SavedSessionTest::anotherUsersTokenReadsEmpty() {
  // Each user's data protection key lives in that user's own folder: a
  // value sealed with another folder's key is another user's.
  QTemporaryDir other_user;
  qputenv(tamrel::platform::kDataProtectionDirectoryVariable, other_user.path().toUtf8());
  const QString foreign = protectWithCurrentKey("theirs");
  QVERIFY(!foreign.isEmpty());
  // Back to this user's own folder before saving, so that the foreign value is later read with a
  // key that has already been used to seal a session.
  qputenv(tamrel::platform::kDataProtectionDirectoryVariable, keys_->path().toUtf8());
  QVERIFY(saveSession(MemberSession{"mine", "e", "https://cp.test", "u", ""}));

  QVERIFY(writeBytes(sessionFilePath(),
                     QString("{\"token_dpapi_v1\":\"%1\",\"token\":\"plain\",\"api_base\":\"https://cp.test\"}")
                         .arg(foreign)
                         .toUtf8()));
  const MemberSession loaded = loadSession();
  // The plain token beside the foreign value is not used as a fallback, and only the token is
  // lost: the address in the same file is still read.
  QVERIFY(loaded.token.isEmpty());
  QCOMPARE(loaded.apiBase, QString("https://cp.test"));
}

void SavedSessionTest::blankTokenIsNotSaved() {
  QVERIFY(saveSession(MemberSession{"tok", "e", "https://cp.test", "u", ""}));
  const QJsonObject before = readObject(sessionFilePath());
  // Space, tab, space counts as blank. The save reports failure and must leave the earlier file as
  // it was, so neither the token nor the e-mail "other" may appear in it.
  QVERIFY(!saveSession(MemberSession{" \t ", "other", "https://cp.test", "u", ""}));
  QCOMPARE(readObject(sessionFilePath()), before);
}

void SavedSessionTest::symbolicLinkIsNeitherReadNorWritten() {
  const QString target = dataDir() + "/elsewhere.json";
  QVERIFY(writeBytes(target, R"({"token":"linked","email":"a@b"})"));
  // Creating the link needs its parent folder, which nothing has made yet in this test.
  QVERIFY(QDir().mkpath(stateDir()));
  QVERIFY(QFile::link(target, sessionFilePath()));

  QVERIFY(loadSession().token.isEmpty());
  QVERIFY(!saveSession(MemberSession{"tok", "e", "https://cp.test", "u", ""}));
  // The target is read directly, past the session code, to show that the refused save did not
  // write through the link.
  QCOMPARE(readObject(target)["token"].toString(), QString("linked"));
  QVERIFY(deleteSavedSession());
  // QFile::exists() follows links and would report false for one with a missing target, so the
  // link itself is asked for.
  QVERIFY(!QFileInfo(sessionFilePath()).isSymLink());
  QVERIFY(QFile::exists(target));

  // A link whose target is gone is removed all the same.
  QVERIFY(QFile::link(dataDir() + "/missing.json", sessionFilePath()));
  QVERIFY(deleteSavedSession());
  QVERIFY(!QFileInfo(sessionFilePath()).isSymLink());
}

void SavedSessionTest::deletingWithoutAFileSucceeds() {
  QVERIFY(!QFile::exists(sessionFilePath()));
  QVERIFY(deleteSavedSession());
  QVERIFY(saveSession(MemberSession{"tok", "e", "https://cp.test", "u", ""}));
  QVERIFY(deleteSavedSession());
  QVERIFY(!QFile::exists(sessionFilePath()));
}

void SavedSessionTest::readOnlyFolderKeepsThePreviousFile() {
  QVERIFY(saveSession(MemberSession{"first", "e", "https://cp.test", "u", ""}));
  // The callback reports by number: 1 if the save went through, 2 if the delete did, 3 if the
  // first token could no longer be read, 0 if all went as expected.
  const int code = testsupport::runWithReadOnlyFolder(stateDir().toUtf8(), [] {
    if (saveSession(MemberSession{"second", "e", "https://cp.test", "u", ""})) return 1;
    if (deleteSavedSession()) return 2;
    return loadSession().token == "first" ? 0 : 3;
  });
  // A failed setup says nothing about the session code, so the test is skipped, unless the
  // environment demands the privileged tests; then it fails.
  if (code == testsupport::kReadOnlySetupFailed) {
    if (qEnvironmentVariable("TAMREL_REQUIRE_PRIVILEGED_TESTS") == "1") QFAIL("no read-only mount");
    QSKIP("needs root for a read-only mount in a private mount namespace");
  }
  QCOMPARE(code, 0);
  QCOMPARE(loadSession().token, QString("first"));
}

void SavedSessionTest::sessionOfTheTunnelClientsSignInIsRead() {
  // The cookie value is percent-encoded: "client%2Ftoken" must be saved and loaded as
  // "client/token".
  QJsonArray cookie{QJsonArray{"Set-Cookie", "tamrel_member_session=client%2Ftoken; Path=/"}};
  auto fake = FakeControl::Start(
      {{"/api/tamrel/member/auth/login",
        jsonReply(envelope(true, {{"authenticated", true}, {"member", QJsonObject{{"email", "member@fake.test"}}}}),
                  200, cookie)}});
  QVERIFY(fake);
  QProcess login;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TAMREL_CA_FILE", fake->caFile());
  login.setProcessEnvironment(environment);
  // The address is passed with a trailing slash, yet the loaded one is compared with the base
  // without it.
  login.start(kHelperProgram, {"login", "--api-base", fake->base() + "/", "--email", "member@fake.test",
                               "--password", "long enough pw"});
  QVERIFY(login.waitForFinished(30000));
  QVERIFY2(login.exitCode() == 0, login.readAllStandardError().constData());

  const MemberSession loaded = loadSession();
  QCOMPARE(loaded.token, QString("client/token"));
  QCOMPARE(loaded.email, QString("member@fake.test"));
  QCOMPARE(loaded.apiBase, fake->base());
  // The fake reply names only an e-mail for the member, so there is no user reference to load
  // until the code below fills it in.
  QVERIFY(loaded.userRef.isEmpty());

  // The first save here keeps this program's keys only.
  MemberSession completed = loaded;
  completed.userRef = "usr_1";
  QVERIFY(saveSession(completed));
  QCOMPARE(readObject(sessionFilePath()).keys(), (QStringList{"api_base", "email", "token_dpapi_v1", "user_ref"}));
}

void SavedSessionTest::sessionSavedHereIsReadByTheTunnelClient() {
  QVERIFY(saveSession(MemberSession{"front/end token", "member@fake.test", "https://cp.test/base", "usr_1", "N"}));
  auto loaded = tamrel::winclient::LoadMemberSession(stateDir().toStdString());
  // The result has two layers: the outer one carries an error, the inner one says whether there
  // was a session at all. The error is asked for only when the outer layer failed.
  QVERIFY2(loaded, loaded ? "" : loaded.error().Message().c_str());
  QVERIFY(loaded->has_value());
  QCOMPARE(QString::fromStdString((*loaded)->Token), QString("front/end token"));
  QCOMPARE(QString::fromStdString((*loaded)->Email), QString("member@fake.test"));
  QCOMPARE(QString::fromStdString((*loaded)->APIBase), QString("https://cp.test/base"));
}

}  // namespace tamr

QTEST_MAIN(tamr::SavedSessionTest)
#include "saved_session_test.moc"
