/*
 * Checks that privacy acceptance counts only when two records are both good: the consent keys in
 * the user's QSettings store and a JSON file in a state directory, which a helper program writes.
 * Some cases write the two records themselves and ask privacyAccepted; others let
 * recordPrivacyAcceptance run the built client or a small shell script, then look at the returned
 * message and at what was left on disk. init points both stores at fresh temporary folders before
 * each case, so no case sees another's records or the real settings. The dialog cases build the
 * window without showing it and read its labels and buttons directly.
 */
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <cerrno>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "fixtures/language_scope.h"
#include "fixtures/privileged_qt.h"
#include "fixtures/read_only_mount.h"
#include "gui/iso_date_time.h"
#include "gui/privacy_consent.h"

namespace tamr {
namespace {

// QSettings in native format keeps its file here, below the folder given to setPath. The cases
// need the path to damage the store or to show that it was never written.
QString settingsFile(const QString& settings_dir) {
  return settings_dir + "/" + kSettingsOrganization + "/" + kSettingsApplication + ".conf";
}

// A failed check returns from this function only; the calling case is marked as failed but runs
// on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A stand-in helper: a shell script that sees the same four arguments.
QString writeHelper(const QString& dir, const QByteArray& body) {
  const QString path = dir + "/helper.sh";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write("#!/bin/sh\n" + body + "\n");
  // The owner's execute bit lets the script be started directly through its first line. The file
  // is flushed and closed when it goes out of scope, so the text is complete before the caller can
  // run it.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

const QByteArray kValidAcceptance = R"({"privacy_policy_accepted": true, "accepted_at": "2026-12-06T09:15:00Z"})";

}  // namespace

// Qt Test runs the private slots as cases. A slot whose name ends in _data fills the table for the
// slot of the same name, and init runs again before each row of it.
class PrivacyConsentTest : public QObject {
  Q_OBJECT

 private:
  // Held by pointer so that init can replace them; dropping the old object deletes its folder and
  // everything in it.
  std::unique_ptr<QTemporaryDir> settingsDir_;
  std::unique_ptr<QTemporaryDir> stateDir_;

  // An invalid QVariant leaves its key out of the store altogether, which is how a row asks for a
  // missing value.
  void saveFrontEndRecord(const QVariant& version, const QVariant& accepted_at) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization, kSettingsApplication);
    if (version.isValid()) settings.setValue("consent/policy_version", version);
    if (accepted_at.isValid()) settings.setValue("consent/accepted_at", accepted_at);
    // Writes the keys out now, so that status reports a failed write here and it does not show up
    // later as a puzzling refusal.
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
  }

  QString acceptanceFile() const { return stateDir_->path() + "/" + kAcceptanceFileName; }

 private slots:
  // Each case gets a settings store and a state directory of its own.
  void init() {
    settingsDir_ = std::make_unique<QTemporaryDir>();
    stateDir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(settingsDir_->isValid() && stateDir_->isValid());
    // This setting is process-wide and reaches only QSettings objects made afterwards, so a case
    // must not keep one from before init.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_->path());
  }

  // The first row is the good pair. The others vary one of the two records and leave the other
  // good, so a refusal can be traced to the record that changed.
  void acceptedOnlyWithBothRecords_data() {
    QTest::addColumn<QVariant>("version");
    QTest::addColumn<QVariant>("settingsAcceptedAt");
    QTest::addColumn<QByteArray>("file");  // null: no acceptance file
    QTest::addColumn<bool>("accepted");
    const QVariant current = QString(kPolicyVersion);
    const QVariant at(QString("2026-12-06T09:15:00Z"));
    QTest::newRow("both present") << current << at << kValidAcceptance << true;
    QTest::newRow("earlier version") << QVariant("2026-01-01") << at << kValidAcceptance << false;
    // Shows that the version is compared exactly, without trimming. The row tests the space only
    // as long as the literal otherwise equals kPolicyVersion, so change both together.
    QTest::newRow("version with trailing space") << QVariant("2026-12-05 ") << at << kValidAcceptance << false;
    QTest::newRow("no settings") << QVariant() << QVariant() << kValidAcceptance << false;
    QTest::newRow("settings time missing") << current << QVariant() << kValidAcceptance << false;
    QTest::newRow("settings time unparsable") << current << QVariant("yesterday") << kValidAcceptance << false;
    QTest::newRow("no acceptance file") << current << at << QByteArray() << false;
    QTest::newRow("accepted false")
        << current << at << QByteArray(R"({"privacy_policy_accepted": false, "accepted_at": "2026-12-06T09:15:00Z"})")
        << false;
    QTest::newRow("accepted missing") << current << at << QByteArray(R"({"accepted_at": "2026-12-06T09:15:00Z"})")
                                      << false;
    // Only the JSON boolean true counts as acceptance; the string "true" is refused.
    QTest::newRow("accepted a string")
        << current << at << QByteArray(R"({"privacy_policy_accepted": "true", "accepted_at": "2026-12-06T09:15:00Z"})")
        << false;
    QTest::newRow("file time missing") << current << at << QByteArray(R"({"privacy_policy_accepted": true})") << false;
    QTest::newRow("file time unparsable")
        << current << at << QByteArray(R"({"privacy_policy_accepted": true, "accepted_at": "2026-13-06T09:15:00Z"})")
        << false;
    QTest::newRow("file not JSON") << current << at << QByteArray("privacy_policy_accepted=true") << false;
    QTest::newRow("file a JSON array") << current << at << QByteArray("[true]") << false;
    QTest::newRow("nine fractional digits, Z")
        << current << at
        << QByteArray(R"({"privacy_policy_accepted": true, "accepted_at": "2026-12-06T09:15:00.123456789Z"})") << true;
    // 17:15:00.5 at +08:00 is 09:15:00.5 UTC, half a second after the time in the settings. It is
    // still accepted, so the two times need not be equal.
    QTest::newRow("offset suffix")
        << current << at
        << QByteArray(R"({"privacy_policy_accepted": true, "accepted_at": "2026-12-06T17:15:00.5+08:00"})") << true;
    QTest::newRow("other members ignored")
        << current << at
        << QByteArray(R"({"version": 3, "privacy_policy_accepted": true, "accepted_at": "2026-12-06T09:15:00Z"})")
        << true;
  }

  void acceptedOnlyWithBothRecords() {
    QFETCH(QVariant, version);
    QFETCH(QVariant, settingsAcceptedAt);
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    saveFrontEndRecord(version, settingsAcceptedAt);
    // A null array means no file at all, while an empty but non-null one would create an empty
    // file.
    if (!file.isNull()) writeFile(acceptanceFile(), file);
    QCOMPARE(privacyAccepted(stateDir_->path()), accepted);
  }

  // Starts from a pair that would be accepted, so the damaged store is the only reason left to
  // refuse. The first save also creates the organization folder, which writeFile would not do. The
  // version in the damaged text has to match kPolicyVersion, or the case would pass because of the
  // version instead.
  void unreadableSettingsStoreIsNotAccepted() {
    saveFrontEndRecord(QString(kPolicyVersion), QString("2026-12-06T09:15:00Z"));
    writeFile(acceptanceFile(), kValidAcceptance);
    // Both keys still read, but the store reports the broken section.
    writeFile(settingsFile(settingsDir_->path()),
              "[consent]\npolicy_version=2026-12-05\naccepted_at=2026-12-06T09:15:00Z\n[broken\n");
    QCOMPARE(privacyAccepted(stateDir_->path()), false);
  }

  // The rows fix the accepted form: a capital T, seconds present, a fraction of one to nine digits
  // if there is a dot, then Z, an offset or nothing. Ranges count as well as shape: 2028 has a 29
  // February and 2026 has not, and offset minutes stop below 60.
  void isoDateTimes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("Z") << "2026-12-05T08:30:00Z" << true;
    QTest::newRow("no suffix, local") << "2026-12-05T08:30:00" << true;
    QTest::newRow("one digit") << "2026-12-05T08:30:00.1Z" << true;
    QTest::newRow("three digits") << "2026-12-05T08:30:00.123Z" << true;
    QTest::newRow("nine digits") << "2026-12-05T08:30:00.123456789Z" << true;
    QTest::newRow("ten digits") << "2026-12-05T08:30:00.1234567890Z" << false;
    QTest::newRow("dot without digits") << "2026-12-05T08:30:00.Z" << false;
    QTest::newRow("offset") << "2026-12-05T08:30:00+08:00" << true;
    QTest::newRow("negative offset, no colon") << "2026-12-05T08:30:00.25-0330" << true;
    QTest::newRow("offset hours only") << "2026-12-05T08:30:00+08" << true;
    QTest::newRow("offset minutes out of range") << "2026-12-05T08:30:00+08:60" << false;
    QTest::newRow("offset truncated") << "2026-12-05T08:30:00+08:" << false;
    QTest::newRow("leap day") << "2028-02-29T00:00:00Z" << true;
    QTest::newRow("no such day") << "2026-02-29T00:00:00Z" << false;
    // Some ISO 8601 readers take 24:00:00 as the midnight that ends the day; here it is refused.
    QTest::newRow("hour 24") << "2026-12-05T24:00:00Z" << false;
    QTest::newRow("space for T") << "2026-12-05 08:30:00Z" << false;
    QTest::newRow("date only") << "2026-12-05" << false;
    QTest::newRow("trailing text") << "2026-12-05T08:30:00Zjunk" << false;
    // The first character is a full-width 2, which a Unicode digit test such as QChar::isDigit
    // would let through.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("２026-12-05T08:30:00Z") << false;
    QTest::newRow("empty") << "" << false;
  }

  void isoDateTimes() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isIsoDateTime(text), valid);
  }

  void savedTimeIsUtcWholeSeconds() {
    // 07:05:09.987 on 1 January at eight hours east is 23:05:09.987 UTC on 31 December, so day,
    // month and year all change. The milliseconds are cut off; rounding would give second 10.
    const QDateTime taipei(QDate(2027, 1, 1), QTime(7, 5, 9, 987), QTimeZone(8 * 3600));
    QCOMPARE(isoUtcSeconds(taipei), QString("2026-12-31T23:05:09Z"));
  }

  void dialogTexts_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("texts");  // title, heading, three links, statement, question, accept, decline
    QTest::newRow("English") << 0
                             << QStringList{"Privacy Policy",
                                            "Tamrel Privacy Policy — review and accept before connecting:",
                                            "Privacy Policy",
                                            "Terms of Service",
                                            "Refund & Cancellation",
                                            "We do not log your browsing activity, DNS queries or traffic content.",
                                            "Do you accept the Privacy Policy?",
                                            "Accept",
                                            "Decline"};
    QTest::newRow("Traditional Chinese") << 1
                                         << QStringList{"隱私政策",
                                                        "塔默隱私政策——連接前請閱覽並確認：",
                                                        "隱私政策",
                                                        "服務條款",
                                                        "退款與取消政策",
                                                        "我們不記錄您的瀏覽內容、DNS 查詢與流量載荷。",
                                                        "您是否接受隱私政策？",
                                                        "接受",
                                                        "拒絕"};
  }

  void dialogTexts() {
    QFETCH(int, language);
    QFETCH(QStringList, texts);
    // Set before the dialog is built, so that its texts are made in this language, and held until
    // the case ends.
    const testsupport::LanguageScope scope(language);
    const std::unique_ptr<QDialog> dialog = buildPrivacyDialog(nullptr);
    QCOMPARE(dialog->windowTitle(), texts[0]);
    QVERIFY(dialog->isModal());

    // Direct children come back in the order they were added: heading, three links, statement,
    // question. The indexes below depend on it, so a label added or moved in the dialog shifts
    // them.
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(labels.size(), 6);
    QCOMPARE(labels[0]->text(), texts[1]);
    QVERIFY(labels[0]->wordWrap());
    const QString base =
        QString::fromStdString(tamrel::winclient::builtinValue(tamrel::winclient::builtinSetting::legalPageBase));
    const QStringList paths{"/privacy/", "/terms/", "/refund/"};
    // Link i is label 1 + i with text 2 + i: for i = 1 that is labels[2], "/terms/" and texts[3].
    for (int i = 0; i < 3; ++i) {
      QLabel* link = labels[1 + i];
      QCOMPARE(link->text(), QString("<a href=\"%1\">%2</a>").arg(base + paths[i], texts[2 + i]));
      QVERIFY(link->openExternalLinks());
      QCOMPARE(link->textFormat(), Qt::RichText);
    }
    QCOMPARE(labels[4]->text(), texts[5]);
    QVERIFY(labels[4]->wordWrap());
    QCOMPARE(labels[5]->text(), texts[6]);

    auto* box = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(box != nullptr);
    const QList<QAbstractButton*> buttons = box->buttons();
    QCOMPARE(buttons.size(), 2);
    QAbstractButton* accept = nullptr;
    QAbstractButton* decline = nullptr;
    // The buttons are found by role because a button box arranges them according to the platform's
    // style.
    for (QAbstractButton* button : buttons) {
      if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) accept = button;
      if (box->buttonRole(button) == QDialogButtonBox::RejectRole) decline = button;
    }
    QVERIFY(accept != nullptr && decline != nullptr);
    QCOMPARE(accept->text(), texts[7]);
    QCOMPARE(decline->text(), texts[8]);
  }

  void dialogButtonsCloseIt_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("result");
    QTest::newRow("accept") << int(QDialogButtonBox::AcceptRole) << int(QDialog::Accepted);
    QTest::newRow("decline") << int(QDialogButtonBox::RejectRole) << int(QDialog::Rejected);
  }

  void dialogButtonsCloseIt() {
    QFETCH(int, role);
    QFETCH(int, result);
    const std::unique_ptr<QDialog> dialog = buildPrivacyDialog(nullptr);
    // A new dialog's result is 0, the same as Rejected. Without this the decline row would pass
    // even if the button did nothing.
    dialog->setResult(-1);
    auto* box = dialog->findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) == role) button->click();
    }
    QCOMPARE(dialog->result(), result);
  }

  // The front end hands the state directory over as the user gave it; a
  // drive path must reach the same folder on both sides.
  void realHelperRecordsBoth_data() {
    QTest::addColumn<bool>("drivePath");
    QTest::newRow("folder of this host") << false;
    QTest::newRow("drive path") << true;
  }

  void realHelperRecordsBoth() {
    QFETCH(bool, drivePath);
    const QString helper = QCoreApplication::applicationDirPath() + "/tamrel-winclient.exe";
    QVERIFY2(QFile::exists(helper), "the built client is copied next to the tests");
    QString state_dir = stateDir_->path();
    QString written = acceptanceFile();
    if (drivePath) {
      // The helper inherits this variable, so both processes map C: to the folder c below the same
      // root. That is why the file is then looked for under /c/ProgramData.
      qputenv("TAMREL_DRIVE_ROOT", QFile::encodeName(stateDir_->path()));
      state_dir = "C:/ProgramData/Tamrel/winclient";
      written = stateDir_->path() + "/c/ProgramData/Tamrel/winclient/" + kAcceptanceFileName;
    }
    // Unsets the variable on every way out, including the early return of a failed check, so that
    // later cases do not have their paths mapped.
    const auto restore_drive_root = qScopeGuard([] { qunsetenv("TAMREL_DRIVE_ROOT"); });
    // Shows that nothing was accepted beforehand, so the final check can only succeed through the
    // call below.
    QCOMPARE(privacyAccepted(state_dir), false);

    // No value means success; otherwise the result is the message for the user.
    QCOMPARE(recordPrivacyAcceptance(state_dir, helper), std::nullopt);

    QVERIFY(QFile::exists(written));
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization, kSettingsApplication);
    QCOMPARE(settings.value("consent/policy_version").toString(), QString(kPolicyVersion));
    const QRegularExpression whole_seconds_utc("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$");
    QVERIFY(whole_seconds_utc.match(settings.value("consent/accepted_at").toString()).hasMatch());
    QVERIFY(privacyAccepted(state_dir));
  }

  void helperGetsTheStateDirectoryAsGiven() {
    QTemporaryDir scripts;
    QVERIFY(QDir(stateDir_->path()).mkpath("with space"));
    // This names stateDir_ itself by a detour, which works only because the folder "with space"
    // exists. Cleaning the path or splitting it at the space would change the argument the script
    // prints.
    const QString state_dir = stateDir_->path() + "/with space/..";
    // The script writes its arguments one per line, then creates the acceptance file in its fourth
    // argument, the state directory. The content {} is enough here because recording asks for the
    // file to be there, not for a valid acceptance in it.
    const QString helper = writeHelper(scripts.path(), "printf '%s\\n' \"$@\" > \"" + scripts.path().toUtf8() +
                                                           "/args\"\n"
                                                           "printf '{}' > \"$4/privacy-acceptance.json\"");
    QCOMPARE(recordPrivacyAcceptance(state_dir, helper), std::nullopt);
    QFile args(scripts.path() + "/args");
    QVERIFY(args.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(args.readAll()), "privacy\n-accept\n-state-dir\n" + state_dir + "\n");
  }

  // A nonzero exit reports the code and the helper's error output, read as UTF-8 and trimmed at
  // both ends, or a fixed phrase if there is none. Exit 0 is not enough by itself: the acceptance
  // file must exist too.
  void helperFailures_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("exit 1, no detail") << 0 << QByteArray("exit 1")
                                       << "Saving privacy acceptance failed (exit 1): no further detail";
    QTest::newRow("exit 1, no detail, Chinese")
        << 1 << QByteArray("exit 1") << "保存隱私確認失敗（退出碼 1）：無更多詳情";
    QTest::newRow("exit 3, detail trimmed") << 0 << QByteArray("printf '  \\n state dir denied \\n\\n' >&2; exit 3")
                                            << "Saving privacy acceptance failed (exit 3): state dir denied";
    QTest::newRow("exit 3, UTF-8 detail, Chinese")
        << 1 << QByteArray("printf '拒絕存取\\n' >&2; exit 3") << "保存隱私確認失敗（退出碼 3）：拒絕存取";
    QTest::newRow("exit 0, no file") << 0 << QByteArray("exit 0") << "Acceptance file was not created (unexpected).";
    QTest::newRow("exit 0, no file, Chinese") << 1 << QByteArray("exit 0") << "確認檔未生成（異常）。";
  }

  void helperFailures() {
    QFETCH(int, language);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QTemporaryDir scripts;
    const QString helper = writeHelper(scripts.path(), body);
    const testsupport::LanguageScope scope(language);
    QCOMPARE(recordPrivacyAcceptance(stateDir_->path(), helper), message);
    // A failed run leaves the front end's record unwritten.
    QVERIFY(!QFile::exists(settingsFile(settingsDir_->path())));
  }

  void crashedHelperIsAFailure() {
    QTemporaryDir scripts;
    // The file is written before the shell kills itself, so only the abnormal end can make this
    // fail. The exit number is left out of the comparison below.
    const QString helper = writeHelper(scripts.path(), "printf '{}' > \"$4/privacy-acceptance.json\"; kill -9 $$");
    const std::optional<QString> message = recordPrivacyAcceptance(stateDir_->path(), helper);
    QVERIFY(message.has_value());
    QVERIFY2(message->startsWith("Saving privacy acceptance failed (exit "), qPrintable(*message));
    QVERIFY(!QFile::exists(settingsFile(settingsDir_->path())));
  }

  void hungHelperIsKilledAtItsLimit_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("English") << 0 << "Timed out saving privacy acceptance: ";
    QTest::newRow("Traditional Chinese") << 1 << "保存隱私確認超時：";
  }

  void hungHelperIsKilledAtItsLimit() {
    QFETCH(int, language);
    QFETCH(QString, prefix);
    QTemporaryDir scripts;
    const QString pid_file = scripts.path() + "/pid";
    // With exec, sleep takes over the shell's process id, so the id in the file is that of the
    // process to be killed. Otherwise sleep would be a child of the shell and could outlive it.
    const QString helper = writeHelper(scripts.path(), "echo $$ > \"" + pid_file.toUtf8() + "\"; exec sleep 60");
    const testsupport::LanguageScope scope(language);
    // The limit is 500 ms against a sleep of 60 seconds. The text after the prefix is QProcess's
    // own error string and stays English in both rows.
    QCOMPARE(recordPrivacyAcceptance(stateDir_->path(), helper, 500), prefix + "Process operation timed out");

    QFile pid_text(pid_file);
    QVERIFY(pid_text.open(QIODevice::ReadOnly));
    const pid_t pid = pid_text.readAll().trimmed().toInt();
    QVERIFY(pid > 0);
    // Signal 0 sends nothing and only asks whether the process exists. A killed process that
    // nobody has waited for would still be found, so ESRCH shows that it was reaped as well.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
  }

  void unwritableSettingsAreReported() {
    // Root ignores permission bits, so taking away write permission would not stop the save; a
    // read-only mount does.
    if (geteuid() != 0) TAMR_SKIP_PRIVILEGED("a read-only bind mount needs root");
    QTemporaryDir scripts;
    const QString helper = writeHelper(scripts.path(), "printf '{}' > \"$4/privacy-acceptance.json\"");
    const QString state_dir = stateDir_->path();
    // Only the settings folder is read-only. The state directory lies elsewhere, so the helper
    // succeeds and the failure comes from saving the settings. The body reports through its return
    // value, 0 for the expected message.
    const int outcome = testsupport::runWithReadOnlyFolder(QFile::encodeName(settingsDir_->path()), [&] {
      const std::optional<QString> message = recordPrivacyAcceptance(state_dir, helper);
      return message == QString("Could not save your privacy acceptance settings.") ? 0 : 1;
    });
    // Tested before the comparison, so that a host that cannot set up the mount skips the case and
    // does not fail it.
    if (outcome == testsupport::kReadOnlySetupFailed) TAMR_SKIP_PRIVILEGED("no private mount namespace here");
    QCOMPARE(outcome, 0);
    // The helper's record stays; only the front end's is missing.
    QVERIFY(QFile::exists(acceptanceFile()));
    QVERIFY(!privacyAccepted(state_dir));
  }
};

}  // namespace tamr

// The dialog cases need the application object that this macro creates. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tamr::PrivacyConsentTest)
#include "privacy_consent_test.moc"
