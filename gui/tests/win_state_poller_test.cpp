// The state poller: which run-state files and completion records it trusts,
// how it reads their counters and times, the classes the window acts on, the
// staleness deadline on monotonic time, and when it signals.
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <chrono>

#include "base/clock.h"
#include "fixtures/privileged_qt.h"
#include "gui/trusted_file.h"
#include "gui/tunnel_state.h"
#include "gui/win_state_poller.h"
#include "poller_drive.h"

using namespace std::chrono_literals;
using tamr::TunnelState;
using tamr::testsupport::PollerDrive;

Q_DECLARE_METATYPE(std::optional<quint64>)

namespace {

constexpr char kMaxCounter[] = "18446744073709551615";

// Wall and monotonic time that tests move apart.
class SplitClock final : public tamrel::base::Clock {
 public:
  tamrel::base::SteadyTime Now() const override { return steady; }
  tamrel::base::WallTime WallNow() const override { return wall; }
  QDateTime wallText() const {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count(), Qt::UTC);
  }

  tamrel::base::SteadyTime steady{std::chrono::hours(1)};
  tamrel::base::WallTime wall{std::chrono::sys_days{std::chrono::year{2026} / 12 / 26}};
};

QString iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// A run-state document laid out the way the client writes it: two spaces,
// one key per line, the counters as numbers with their decimal mirrors.
QByteArray runState(const QString& state, quint64 session, quint64 in, quint64 out, const QString& virtualIp,
                    const QString& updatedAt, const QString& transport = "udp|fd") {
  QByteArray text = "{\n  \"state\": \"" + state.toUtf8() + "\",\n";
  text += "  \"session_id\": " + QByteArray::number(session) + ",\n";
  text += "  \"bytes_in\": " + QByteArray::number(in) + ",\n";
  text += "  \"bytes_out\": " + QByteArray::number(out) + ",\n";
  text += "  \"virtual_ip\": \"" + virtualIp.toUtf8() + "\",\n";
  text += "  \"transport\": \"" + transport.toUtf8() + "\",\n";
  text += "  \"reason\": \"\",\n";
  text += "  \"updated_at\": \"" + updatedAt.toUtf8() + "\",\n";
  text += "  \"session_id_decimal\": \"" + QByteArray::number(session) + "\",\n";
  text += "  \"bytes_in_decimal\": \"" + QByteArray::number(in) + "\",\n";
  text += "  \"bytes_out_decimal\": \"" + QByteArray::number(out) + "\"\n}\n";
  return text;
}

TunnelState running(quint64 session, const QString& virtualIp, bool stale = false) {
  TunnelState st;
  st.status = tamr::TunnelFileValid;
  st.state = "running";
  st.session_id = session;
  st.virtual_ip = virtualIp;
  st.stale = stale;
  return st;
}

TunnelState withState(int status, const QString& state) {
  TunnelState st;
  st.status = status;
  st.state = state;
  return st;
}

}  // namespace

class WinStatePollerTest : public QObject {
  Q_OBJECT

 private slots:
  void readsCountersExactly_data();
  void readsCountersExactly();
  void readsTheClientsRunStateDocument();
  void parsesStateFiles_data();
  void parsesStateFiles();
  void classifiesForTheWindow_data();
  void classifiesForTheWindow();
  void labelsTheTransport_data();
  void labelsTheTransport();
  void trustsOnlyFilesTheServiceWrote_data();
  void trustsOnlyFilesTheServiceWrote();
  void refusesLinksDirectoriesAndOversizedFiles();
  void acceptsOnlyAWellFormedCompletionRecord_data();
  void acceptsOnlyAWellFormedCompletionRecord();
  void turnsStaleOnMonotonicTimeWhileTheWallClockMoves();
  void signalsOnlyChangesThatMatter();
};

void WinStatePollerTest::readsCountersExactly_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<std::optional<quint64>>("expected");
  const QByteArray max = kMaxCounter;
  QTest::newRow("plain") << QByteArray(R"({"session_id": 42, "x": 1})") << std::optional<quint64>(42);
  QTest::newRow("last member, spaces") << QByteArray("{\"session_id\"\t:\r\n 7 }") << std::optional<quint64>(7);
  QTest::newRow("lone zero") << QByteArray(R"({"session_id":0})") << std::optional<quint64>(0);
  QTest::newRow("u64 max") << "{\"session_id\":" + max + "}" << std::optional<quint64>(18446744073709551615ull);
  QTest::newRow("u64 max with its mirror")
      << "{\"session_id\":" + max + ",\"session_id_decimal\":\"" + max + "\"}"
      << std::optional<quint64>(18446744073709551615ull);
  QTest::newRow("mirror differs in its last digit")
      << "{\"session_id\":" + max + ",\"session_id_decimal\":\"18446744073709551614\"}" << std::optional<quint64>();
  QTest::newRow("mirror as a number") << QByteArray(R"({"session_id":5,"session_id_decimal":5})")
                                      << std::optional<quint64>();
  QTest::newRow("mirror null") << QByteArray(R"({"session_id":5,"session_id_decimal":null})")
                               << std::optional<quint64>();
  QTest::newRow("one over u64 max") << QByteArray(R"({"session_id":18446744073709551616})") << std::optional<quint64>();
  QTest::newRow("two top-level keys") << QByteArray(R"({"session_id":1,"session_id":1})") << std::optional<quint64>();
  QTest::newRow("leading zero") << QByteArray(R"({"session_id":042})") << std::optional<quint64>();
  QTest::newRow("sign") << QByteArray(R"({"session_id":-1})") << std::optional<quint64>();
  QTest::newRow("plus sign") << QByteArray(R"({"session_id":+1})") << std::optional<quint64>();
  QTest::newRow("fraction") << QByteArray(R"({"session_id":1.0})") << std::optional<quint64>();
  QTest::newRow("exponent") << QByteArray(R"({"session_id":1e3})") << std::optional<quint64>();
  QTest::newRow("quoted") << QByteArray(R"({"session_id":"1"})") << std::optional<quint64>();
  QTest::newRow("null") << QByteArray(R"({"session_id":null})") << std::optional<quint64>();
  QTest::newRow("absent") << QByteArray(R"({"bytes_in":1})") << std::optional<quint64>();
  QTest::newRow("only nested") << QByteArray(R"({"inner":{"session_id":9}})") << std::optional<quint64>();
  QTest::newRow("nested ignored beside top-level")
      << QByteArray(R"({"inner":{"session_id":9},"list":[{"session_id":8}],"session_id":3})")
      << std::optional<quint64>(3);
  QTest::newRow("inside a string value")
      << QByteArray(R"({"reason":"{\"session_id\":9}","session_id":4})") << std::optional<quint64>(4);
  QTest::newRow("escaped quotes before a lookalike")
      << QByteArray(R"({"reason":"a \\\" \"session_id\": 9","session_id":6})") << std::optional<quint64>(6);
  QTest::newRow("a string ending in an escaped backslash")
      << QByteArray(R"({"reason":"C:\\","session_id":5})") << std::optional<quint64>(5);
  QTest::newRow("key text as a value is no occurrence")
      << QByteArray(R"({"note":"session_id","session_id":2})") << std::optional<quint64>(2);
  QTest::newRow("prefix of a longer key") << QByteArray(R"({"session_id_x":2})") << std::optional<quint64>();
}

void WinStatePollerTest::readsCountersExactly() {
  QFETCH(QByteArray, json);
  QFETCH(std::optional<quint64>, expected);
  const QJsonObject object = QJsonDocument::fromJson(json).object();
  quint64 value = 12345;
  const bool ok = tamr::readExactCounter(json, object, "session_id", value);
  QCOMPARE(ok, expected.has_value());
  if (expected) QCOMPARE(value, *expected);
}

// The document the client's run-state writer produces byte for byte (its own
// tests hold it to that): counters past 2^53, an offset time, escapes.
void WinStatePollerTest::readsTheClientsRunStateDocument() {
  QFile golden(TAMREL_SOURCE_DIR "/cmd/tamrel-winclient/session/tests/testdata/state_golden.json");
  QVERIFY(golden.open(QIODevice::ReadOnly));
  const QByteArray document = golden.readAll();
  PollerDrive drive;
  QVERIFY(drive.ok());
  QVERIFY(drive.writeFile("state.json", document));
  SplitClock clock;
  clock.wall = std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} + 16h + 37min;
  tamr::WinStatePoller poller(drive.stateDir(), nullptr, clock);
  const TunnelState st = poller.readTunnelState();
  QCOMPARE(st.status, 2);
  QCOMPARE(st.state, QString("running"));
  QCOMPARE(st.session_id, 18446744073709551615ull);
  QCOMPARE(st.bytes_in, 9007199254740993ull);
  QCOMPARE(st.bytes_out, 77u);
  QCOMPARE(st.virtual_ip, QString("10.77.0.2"));
  QCOMPARE(st.transport, QString("tls <h2> & more"));
  QCOMPARE(st.updated_at, QDateTime::fromString("2026-12-31T16:36:40Z", Qt::ISODate));
  QVERIFY(st.isLive());
  QCOMPARE(tamr::transportLabel(st), QString());

  QByteArray mismatch = document;
  mismatch.replace("\"bytes_in_decimal\": \"9007199254740993\"", "\"bytes_in_decimal\": \"9007199254740992\"");
  QVERIFY(mismatch != document);
  QVERIFY(drive.writeFile("state.json", mismatch));
  QCOMPARE(poller.readTunnelState().status, 1);
}

void WinStatePollerTest::parsesStateFiles_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QDateTime>("lastWrite");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("state");
  QTest::addColumn<QString>("virtualIp");
  QTest::addColumn<bool>("stale");
  const QDateTime now = QDateTime::fromString("2026-12-26T05:16:16.000Z", Qt::ISODateWithMs);
  const QDateTime fresh = now.addSecs(-60);
  const QString freshText = iso(fresh);
  const QString max = kMaxCounter;
  QTest::newRow("running") << runState("running", 7, 1, 2, "10.8.0.2", freshText) << QDateTime() << 2 << "running"
                           << "10.8.0.2" << false;
  QTest::newRow("nanosecond updated_at")
      << runState("running", 7, 1, 2, "10.8.0.2", "2026-12-26T05:15:16.123456789Z") << QDateTime() << 2 << "running"
      << "10.8.0.2" << false;
  QTest::newRow("90 s old is stale at once")
      << runState("running", 7, 1, 2, "10.8.0.2", iso(now.addSecs(-90))) << QDateTime() << 2 << "running"
      << "10.8.0.2" << true;
  QTest::newRow("unparsable updated_at is stale")
      << runState("running", 7, 1, 2, "10.8.0.2", "yesterday") << QDateTime() << 2 << "running" << "10.8.0.2"
      << true;
  QByteArray noUpdatedAt = R"({"state":"running","session_id":7,"bytes_in":0,"bytes_out":0,"virtual_ip":"10.8.0.2"})";
  QTest::newRow("no updated_at takes the file time") << noUpdatedAt << fresh << 2 << "running" << "10.8.0.2" << false;
  QTest::newRow("no updated_at and no file time") << noUpdatedAt << QDateTime() << 2 << "running" << "10.8.0.2"
                                                  << true;
  QTest::newRow("IPv6 in canonical form") << runState("running", 7, 1, 2, "FD00:0:0::0002", freshText) << QDateTime()
                                          << 2 << "running" << "fd00::2" << false;
  for (const char* unusable : {"127.0.0.1", "0.0.0.0", "::", "::1", "10.8.0", "not an address"}) {
    QTest::newRow(qPrintable(QString("virtual_ip %1").arg(unusable)))
        << runState("running", 7, 1, 2, unusable, freshText) << QDateTime() << 2 << "running" << "" << false;
  }
  QTest::newRow("stopped drops running fields")
      << runState("stopped", 0, 0, 0, "10.8.0.2", iso(now.addSecs(-3600))) << QDateTime() << 2 << "stopped" << ""
      << false;
  QTest::newRow("u64 max session with mirror")
      << runState("running", 18446744073709551615ull, 0, 0, "10.8.0.2", freshText) << QDateTime() << 2 << "running"
      << "10.8.0.2" << false;
  QTest::newRow("state word in another case") << runState("Running", 7, 1, 2, "10.8.0.2", freshText) << QDateTime()
                                              << 1 << "" << "" << false;
  QTest::newRow("unknown state word") << runState("paused", 7, 1, 2, "10.8.0.2", freshText) << QDateTime() << 1 << ""
                                      << "" << false;
  QByteArray mismatch = runState("running", 7, 1, 2, "10.8.0.2", freshText);
  mismatch.replace("\"bytes_out_decimal\": \"2\"", "\"bytes_out_decimal\": \"3\"");
  QTest::newRow("a mirror that disagrees") << mismatch << QDateTime() << 1 << "" << "" << false;
  QByteArray fraction = runState("running", 7, 1, 2, "10.8.0.2", freshText);
  fraction.replace("\"bytes_in\": 1,", "\"bytes_in\": 1.5,");
  fraction.replace("\"bytes_in_decimal\": \"1\",", "");
  QTest::newRow("a counter with a fraction") << fraction << QDateTime() << 1 << "" << "" << false;
  QTest::newRow("not an object") << QByteArray("[1]") << QDateTime() << 1 << "" << "" << false;
  QTest::newRow("truncated") << runState("running", 7, 1, 2, "10.8.0.2", freshText).left(40) << QDateTime() << 1
                             << "" << "" << false;
}

void WinStatePollerTest::parsesStateFiles() {
  QFETCH(QByteArray, bytes);
  QFETCH(QDateTime, lastWrite);
  QFETCH(int, status);
  QFETCH(QString, state);
  QFETCH(QString, virtualIp);
  QFETCH(bool, stale);
  const QDateTime now = QDateTime::fromString("2026-12-26T05:16:16.000Z", Qt::ISODateWithMs);
  const TunnelState st = tamr::parseStateFile(bytes, lastWrite, now);
  QCOMPARE(st.status, status);
  QCOMPARE(st.state, state);
  QCOMPARE(st.virtual_ip, virtualIp);
  QCOMPARE(st.stale, stale);
  if (status != tamr::TunnelFileValid) {
    QCOMPARE(st.session_id, 0u);
    QCOMPARE(st.bytes_in, 0u);
    QVERIFY(st.reason.isEmpty() && st.transport.isEmpty() && !st.updated_at.isValid());
  } else if (state != "running") {
    QVERIFY(st.transport.isEmpty() && !st.updated_at.isValid());
  } else {
    QCOMPARE(st.transport, QString("udp|fd").left(bytes.contains("transport") ? 6 : 0));
  }
}

void WinStatePollerTest::classifiesForTheWindow_data() {
  QTest::addColumn<TunnelState>("st");
  QTest::addColumn<int>("requested");
  QTest::addColumn<int>("expired");
  QTest::addColumn<int>("otherwise");
  QTest::newRow("absent") << withState(0, "") << 0 << 2 << 2;
  QTest::newRow("untrusted") << withState(1, "") << 0 << 2 << 2;
  QTest::newRow("running, stale") << running(7, "10.8.0.2", true) << 0 << 2 << 2;
  QTest::newRow("running, live") << running(7, "10.8.0.2") << 3 << 3 << 3;
  QTest::newRow("running, no session") << running(0, "10.8.0.2") << 0 << 2 << 2;
  QTest::newRow("running, no address") << running(7, "") << 0 << 2 << 2;
  QTest::newRow("stopped") << withState(2, "stopped") << 0 << 2 << 5;
  QTest::newRow("starting") << withState(2, "starting") << 1 << 2 << 1;
  QTest::newRow("connected") << withState(2, "connected") << 1 << 2 << 1;
  QTest::newRow("error") << withState(2, "error") << 4 << 2 << 4;
}

void WinStatePollerTest::classifiesForTheWindow() {
  QFETCH(TunnelState, st);
  QFETCH(int, requested);
  QFETCH(int, expired);
  QFETCH(int, otherwise);
  QCOMPARE(st.classifyTunnelState(tamr::kConnectWaitRequested), requested);
  QCOMPARE(st.classifyTunnelState(tamr::kConnectWaitExpired), expired);
  QCOMPARE(st.classifyTunnelState(0), otherwise);
  QCOMPARE(st.classifyTunnelState(2), otherwise);
  QCOMPARE(st.isLive(), otherwise == tamr::TunnelLive);
  QCOMPARE(st.isStopped(), otherwise == tamr::TunnelStopped || st.status == tamr::TunnelFileAbsent);
}

void WinStatePollerTest::labelsTheTransport_data() {
  QTest::addColumn<QString>("transport");
  QTest::addColumn<bool>("live");
  QTest::addColumn<QString>("label");
  for (const char* carrier : {"udp", "wss", "tcp", "quic", "tls", "ws", "mux-udp", "mux-wss", "mux-tcp", "mux-quic",
                              "mux-tls", "mux-ws"}) {
    QTest::newRow(carrier) << QString(carrier) + "|fd" << true << QString(carrier).toUpper() + "/FD";
  }
  QTest::newRow("not live") << "udp|fd" << false << "";
  QTest::newRow("upper-case suffix") << "udp|FD" << true << "";
  QTest::newRow("no suffix") << "udp" << true << "";
  QTest::newRow("upper-case carrier") << "UDP|fd" << true << "";
  QTest::newRow("unknown carrier") << "http|fd" << true << "";
  QTest::newRow("suffix twice") << "udp|fd|fd" << true << "";
}

void WinStatePollerTest::labelsTheTransport() {
  QFETCH(QString, transport);
  QFETCH(bool, live);
  QFETCH(QString, label);
  TunnelState st = running(7, "10.8.0.2", !live);
  st.transport = transport;
  QCOMPARE(tamr::transportLabel(st), label);
}

void WinStatePollerTest::trustsOnlyFilesTheServiceWrote_data() {
  QTest::addColumn<QString>("sddl");
  QTest::addColumn<bool>("asUser");
  QTest::addColumn<int>("status");
  QTest::newRow("published by SYSTEM") << tamr::testsupport::kPublishedSddl << false << 2;
  QTest::newRow("owned by Administrators") << "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)" << false << 2;
  QTest::newRow("Users with every read right") << "O:SYD:P(A;;GA;;;SY)(A;;0x80120089;;;BU)" << false << 2;
  QTest::newRow("owned by the user")
      << QString(tamr::testsupport::kUserSddlPrefix) + "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)" << true << 1;
  QTest::newRow("DACL not protected") << "O:SYD:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)" << false << 1;
  QTest::newRow("Users may write") << "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;BU)" << false << 1;
  QTest::newRow("Users may delete") << "O:SYD:P(A;;GA;;;SY)(A;;0x80130089;;;BU)" << false << 1;
  QTest::newRow("Users hold generic all") << "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BU)" << false << 1;
  QTest::newRow("Everyone may read") << "O:SYD:P(A;;GA;;;SY)(A;;GR;;;WD)" << false << 1;
  QTest::newRow("a deny entry") << "O:SYD:P(A;;GA;;;SY)(D;;GW;;;BU)" << false << 1;
  QTest::newRow("an entry with flags") << "O:SYD:P(A;OI;GA;;;SY)" << false << 1;
  QTest::newRow("empty DACL") << "O:SYD:P" << false << 1;
}

void WinStatePollerTest::trustsOnlyFilesTheServiceWrote() {
  QFETCH(QString, sddl);
  QFETCH(bool, asUser);
  QFETCH(int, status);
  if (asUser && geteuid() != 0) TAMR_SKIP_PRIVILEGED("needs root to write as another uid");
  PollerDrive drive;
  QVERIFY(drive.ok());
  SplitClock clock;
  const QByteArray bytes = runState("running", 7, 1, 2, "10.8.0.2", iso(clock.wallText()));
  QVERIFY(asUser ? drive.writeFileAsUser("state.json", bytes, sddl) : drive.writeFile("state.json", bytes, sddl));
  tamr::WinStatePoller poller(drive.stateDir(), nullptr, clock);
  const TunnelState st = poller.readTunnelState();
  QCOMPARE(st.status, status);
  QCOMPARE(st.session_id, status == 2 ? 7u : 0u);
}

void WinStatePollerTest::refusesLinksDirectoriesAndOversizedFiles() {
  PollerDrive drive;
  QVERIFY(drive.ok());
  const QByteArray bytes = R"({"state":"stopped","session_id":0,"bytes_in":0,"bytes_out":0})";
  QVERIFY(drive.writeFile("state.json", bytes));

  tamr::TrustedFileRead read = tamr::readTrustedFile(drive.path("state.json"), bytes.size());
  QCOMPARE(read.bytes, bytes);
  QVERIFY(read.lastWrite.isValid());
  QVERIFY(qAbs(read.lastWrite.secsTo(QDateTime::currentDateTimeUtc())) < 60);
  read = tamr::readTrustedFile(drive.path("state.json"), bytes.size() - 1);
  QVERIFY(read.bytes.isEmpty() && !read.missing && !read.lastWrite.isValid());

  QCOMPARE(::link(drive.linuxPath("state.json").toUtf8().constData(),
                  drive.linuxPath("second-name").toUtf8().constData()), 0);
  read = tamr::readTrustedFile(drive.path("state.json"), 4096);
  QVERIFY(read.bytes.isEmpty() && !read.missing);
  QCOMPARE(::unlink(drive.linuxPath("second-name").toUtf8().constData()), 0);

  QVERIFY(drive.writeFile("elsewhere.json", bytes));
  QCOMPARE(::symlink("elsewhere.json", drive.linuxPath("linked.json").toUtf8().constData()), 0);
  read = tamr::readTrustedFile(drive.path("linked.json"), 4096);
  QVERIFY(read.bytes.isEmpty() && !read.missing);

  QVERIFY(PollerDrive::makeDirectory(drive.path("folder.json"), tamr::testsupport::kPublishedSddl));
  read = tamr::readTrustedFile(drive.path("folder.json"), 4096);
  QVERIFY(read.bytes.isEmpty() && !read.missing);

  read = tamr::readTrustedFile(drive.path("absent.json"), 4096);
  QVERIFY(read.bytes.isEmpty() && read.missing);
  read = tamr::readTrustedFile(drive.path("no-such-folder/state.json"), 4096);
  QVERIFY(read.bytes.isEmpty() && read.missing);

  // The poller's own limit: a state file of 8 MiB is read, one byte more is not.
  QByteArray large = bytes;
  large.insert(1, "\"pad\":\"" + QByteArray(tamr::kStateFileLimit - bytes.size() - 9, 'x') + "\",");
  QCOMPARE(large.size(), tamr::kStateFileLimit);
  QVERIFY(drive.writeFile("state.json", large));
  tamr::WinStatePoller poller(drive.stateDir());
  QCOMPARE(poller.readTunnelState().status, 2);
  large.insert(1, " ");
  QVERIFY(drive.writeFile("state.json", large));
  QCOMPARE(poller.readTunnelState().status, 1);
  QVERIFY(::unlink(drive.linuxPath("state.json").toUtf8().constData()) == 0);
  QCOMPARE(poller.readTunnelState().status, 0);
}

void WinStatePollerTest::acceptsOnlyAWellFormedCompletionRecord_data() {
  QTest::addColumn<QByteArray>("record");
  QTest::addColumn<QString>("sddl");
  QTest::addColumn<bool>("accepted");
  const QString published = tamr::testsupport::kPublishedSddl;
  auto record = [](const QString& id, const QString& action, const QString& outcome, const QString& at,
                   const QString& extra = {}) {
    return QString(R"({"request_id":"%1","action":"%2","outcome":"%3","completed_at":"%4"%5})")
        .arg(id, action, outcome, at, extra)
        .toUtf8();
  };
  const QString id = "0f8e2b6c-5a1d-4c3e-9b7a-1d2c3e4f5a6b";
  const QString at = "2026-12-26T05:16:17Z";
  QTest::newRow("restored") << record(id, "disconnect", "restored", at) << published << true;
  QTest::newRow("recovery failed, nanoseconds")
      << record(id, "disconnect", "recovery_failed", "2026-12-26T05:16:17.123456789Z") << published << true;
  QTest::newRow("a fifth member") << record(id, "disconnect", "restored", at, R"(,"extra":1)") << published << false;
  QTest::newRow("upper-case ID") << record(id.toUpper(), "disconnect", "restored", at) << published << false;
  QTest::newRow("ID in braces") << record("{" + id + "}", "disconnect", "restored", at) << published << false;
  QTest::newRow("nil ID") << record("00000000-0000-0000-0000-000000000000", "disconnect", "restored", at)
                          << published << false;
  QTest::newRow("action connect") << record(id, "connect", "restored", at) << published << false;
  QTest::newRow("outcome failed") << record(id, "disconnect", "failed", at) << published << false;
  QTest::newRow("bad time") << record(id, "disconnect", "restored", "soon") << published << false;
  QTest::newRow("not a service file") << record(id, "disconnect", "restored", at)
                                      << "O:SYD:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)" << false;
  QTest::newRow("over 4096 bytes")
      << record(id, "disconnect", "restored", at).replace("\"action\"", QByteArray(4096, ' ') + "\"action\"")
      << published << false;
}

void WinStatePollerTest::acceptsOnlyAWellFormedCompletionRecord() {
  QFETCH(QByteArray, record);
  QFETCH(QString, sddl);
  QFETCH(bool, accepted);
  PollerDrive drive;
  QVERIFY(drive.ok());
  QVERIFY(drive.writeFile("connect-request.json.completed", record, sddl));
  tamr::WinStatePoller poller(drive.stateDir());
  const TunnelState st = poller.readTunnelState();
  QCOMPARE(st.status, 0);
  QCOMPARE(st.request_id.isEmpty(), !accepted);
  QCOMPARE(st.outcome.isEmpty(), !accepted);
  QCOMPARE(st.completed_at.isValid(), accepted);
  if (accepted) {
    QCOMPARE(st.request_id, QString("0f8e2b6c-5a1d-4c3e-9b7a-1d2c3e4f5a6b"));
    QCOMPARE(st.completed_at, QDateTime::fromString("2026-12-26T05:16:17Z", Qt::ISODate).addMSecs(
                                  record.contains(".123") ? 123 : 0));
  }
}

void WinStatePollerTest::turnsStaleOnMonotonicTimeWhileTheWallClockMoves() {
  PollerDrive drive;
  QVERIFY(drive.ok());
  SplitClock clock;
  tamr::WinStatePoller poller(drive.stateDir(), nullptr, clock);
  const QString sixtySecondsAgo = iso(clock.wallText().addSecs(-60));
  QVERIFY(drive.writeFile("state.json", runState("running", 7, 1, 2, "10.8.0.2", sixtySecondsAgo)));
  QVERIFY(poller.readTunnelState().isLive());

  // The wall clock is set back an hour: by it the state would look fresh
  // for an hour more; the monotonic deadline still ends it 30 s later.
  clock.wall -= 1h;
  clock.steady += 29s;
  QVERIFY(!poller.readTunnelState().stale);
  clock.steady += 1s;
  QVERIFY(poller.readTunnelState().stale);
  QVERIFY(!poller.readTunnelState().isStopped());

  // A newer updated_at starts a new deadline from its own age.
  const QString now = iso(clock.wallText());
  QVERIFY(drive.writeFile("state.json", runState("running", 7, 1, 2, "10.8.0.2", now)));
  QVERIFY(!poller.readTunnelState().stale);
  clock.steady += 89s;
  QVERIFY(!poller.readTunnelState().stale);
  // So does another session with the same time.
  QVERIFY(drive.writeFile("state.json", runState("running", 8, 1, 2, "10.8.0.2", now)));
  clock.steady += 1s;
  QVERIFY(!poller.readTunnelState().stale);
  clock.steady += 89s;
  QVERIFY(!poller.readTunnelState().stale);
  clock.steady += 1s;
  QVERIFY(poller.readTunnelState().stale);

  // An updated_at in the future counts as fresh, for 90 s.
  clock.wall += 2h;
  QVERIFY(drive.writeFile("state.json", runState("running", 8, 1, 2, "10.8.0.2", iso(clock.wallText().addSecs(600)))));
  QVERIFY(!poller.readTunnelState().stale);
  clock.steady += 90s;
  QVERIFY(poller.readTunnelState().stale);
}

void WinStatePollerTest::signalsOnlyChangesThatMatter() {
  PollerDrive drive;
  QVERIFY(drive.ok());
  SplitClock clock;
  tamr::WinStatePoller poller(drive.stateDir(), nullptr, clock);
  QSignalSpy spy(&poller, &tamr::WinStatePoller::updated);
  // Every tick without news says so, for what the state does not cover.
  QSignalSpy quiet(&poller, &tamr::WinStatePoller::unchanged);
  QVERIFY(!poller.isRunning());
  poller.start();
  QVERIFY(poller.isRunning());
  poller.stop();

  poller.poll();
  QCOMPARE(spy.count(), 1);  // from the initial "untrusted" to "absent"
  QCOMPARE(spy.takeFirst().at(0).value<TunnelState>().status, 0);
  QCOMPARE(quiet.count(), 0);
  poller.poll();
  QCOMPARE(spy.count(), 0);
  QCOMPARE(quiet.count(), 1);
  QCOMPARE(quiet.takeFirst().at(0).value<TunnelState>().status, 0);

  QVERIFY(drive.writeFile("state.json", runState("running", 7, 1, 2, "10.8.0.2", iso(clock.wallText()))));
  poller.poll();
  QCOMPARE(spy.count(), 1);
  QCOMPARE(spy.takeFirst().at(0).value<TunnelState>().session_id, 7u);

  // The service republishing only its time is no news.
  clock.wall += 1s;
  clock.steady += 1s;
  QVERIFY(drive.writeFile("state.json", runState("running", 7, 1, 2, "10.8.0.2", iso(clock.wallText()))));
  poller.poll();
  QCOMPARE(spy.count(), 0);
  QCOMPARE(quiet.count(), 1);
  QCOMPARE(quiet.takeFirst().at(0).value<TunnelState>().session_id, 7u);

  struct Change {
    const char* what;
    QByteArray bytes;
  };
  const QString t = iso(clock.wallText());
  const Change changes[] = {
      {"bytes in", runState("running", 7, 5, 2, "10.8.0.2", t)},
      {"bytes out", runState("running", 7, 5, 6, "10.8.0.2", t)},
      {"session", runState("running", 9, 5, 6, "10.8.0.2", t)},
      {"virtual ip", runState("running", 9, 5, 6, "10.8.0.3", t)},
      {"transport", runState("running", 9, 5, 6, "10.8.0.3", t, "tcp|fd")},
      {"state", runState("error", 9, 5, 6, "10.8.0.3", t)},
      {"reason", runState("error", 9, 5, 6, "10.8.0.3", t).replace("\"reason\": \"\"", "\"reason\": \"lost\"")},
  };
  for (const Change& change : changes) {
    QVERIFY2(drive.writeFile("state.json", change.bytes), change.what);
    poller.poll();
    QVERIFY2(spy.count() == 1 && quiet.isEmpty(), change.what);
    spy.clear();
  }

  // A completion record is news; a change a direct read saw is not again.
  QVERIFY(drive.writeFile("connect-request.json.completed",
                          R"({"request_id":"0f8e2b6c-5a1d-4c3e-9b7a-1d2c3e4f5a6b","action":"disconnect",)"
                          R"("outcome":"restored","completed_at":"2026-12-26T05:16:17Z"})"));
  QCOMPARE(poller.readTunnelState().outcome, QString("restored"));
  poller.poll();
  QCOMPARE(spy.count(), 0);

  // Turning stale is news even though the file stands still.
  QVERIFY(drive.writeFile("state.json", runState("running", 9, 5, 6, "10.8.0.3", iso(clock.wallText()))));
  poller.poll();
  spy.clear();
  clock.steady += 90s;
  poller.poll();
  QCOMPARE(spy.count(), 1);
  QVERIFY(spy.takeFirst().at(0).value<TunnelState>().stale);
}

QTEST_MAIN(WinStatePollerTest)
#include "win_state_poller_test.moc"
