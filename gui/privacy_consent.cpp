#include "gui/privacy_consent.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "gui/display_language.h"
#include "gui/host_path.h"
#include "gui/iso_date_time.h"

namespace tamr {
namespace {

constexpr char kVersionKey[] = "consent/policy_version";
constexpr char kAcceptedAtKey[] = "consent/accepted_at";

// Opened freshly for each use, so a write by another copy or by the
// helper's own user is seen; only the per-user store counts.
std::unique_ptr<QSettings> openConsentSettings() {
  auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                                              kSettingsApplication);
  settings->setFallbacksEnabled(false);
  return settings;
}

QString acceptanceFilePath(const QString& state_dir) { return hostPath(state_dir + "/" + kAcceptanceFileName); }

bool frontEndRecordValid() {
  const auto settings = openConsentSettings();
  settings->sync();
  if (settings->status() != QSettings::NoError) return false;
  if (settings->value(kVersionKey).toString() != QLatin1String(kPolicyVersion)) return false;
  return isIsoDateTime(settings->value(kAcceptedAtKey).toString());
}

bool acceptanceFileValid(const QString& state_dir) {
  QFile file(acceptanceFilePath(state_dir));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
  if (!record.value("privacy_policy_accepted").toBool(false)) return false;
  return isIsoDateTime(record.value("accepted_at").toString());
}

QLabel* linkLabel(const QString& url, const QString& text) {
  auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url, text));
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(true);
  return label;
}

QLabel* wrappedLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

bool privacyAccepted(const QString& state_dir) { return frontEndRecordValid() && acceptanceFileValid(state_dir); }

std::unique_ptr<QDialog> buildPrivacyDialog(QWidget* parent) {
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setModal(true);
  dialog->setWindowTitle(pickText("Privacy Policy", "隱私政策"));
  const QString legal_base =
      QString::fromStdString(tamrel::winclient::builtinValue(tamrel::winclient::builtinSetting::legalPageBase));

  auto* layout = new QVBoxLayout(dialog.get());
  layout->addWidget(wrappedLabel(
      pickText("Tamrel Privacy Policy — review and accept before connecting:", "塔默隱私政策——連接前請閱覽並確認：")));
  layout->addWidget(linkLabel(legal_base + "/privacy/", pickText("Privacy Policy", "隱私政策")));
  layout->addWidget(linkLabel(legal_base + "/terms/", pickText("Terms of Service", "服務條款")));
  layout->addWidget(linkLabel(legal_base + "/refund/", pickText("Refund & Cancellation", "退款與取消政策")));
  layout->addWidget(wrappedLabel(pickText("We do not log your browsing activity, DNS queries or traffic content.",
                                          "我們不記錄您的瀏覽內容、DNS 查詢與流量載荷。")));
  layout->addWidget(new QLabel(pickText("Do you accept the Privacy Policy?", "您是否接受隱私政策？")));

  auto* buttons = new QDialogButtonBox;
  buttons->addButton(pickText("Accept", "接受"), QDialogButtonBox::AcceptRole);
  buttons->addButton(pickText("Decline", "拒絕"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

std::optional<QString> recordPrivacyAcceptance(const QString& state_dir, const QString& helper_program, int limit_ms) {
  QProcess helper;
  helper.start(helper_program, {"privacy", "-accept", "-state-dir", state_dir}, QIODevice::ReadWrite);
  if (!helper.waitForFinished(limit_ms)) {
    const QString reason = helper.errorString();
    // The helper must not go on writing the acceptance after the user was
    // told it failed.
    helper.kill();
    helper.waitForFinished();
    return pickText("Timed out saving privacy acceptance: ", "保存隱私確認超時：") + reason;
  }
  const QString detail = QString::fromUtf8(helper.readAllStandardError()).trimmed();
  if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
    return pickText("Saving privacy acceptance failed (exit %1): ", "保存隱私確認失敗（退出碼 %1）：")
               .arg(helper.exitCode()) +
           (detail.isEmpty() ? pickText("no further detail", "無更多詳情") : detail);
  }
  if (!QFileInfo::exists(acceptanceFilePath(state_dir))) {
    return pickText("Acceptance file was not created (unexpected).", "確認檔未生成（異常）。");
  }
  const auto settings = openConsentSettings();
  settings->setValue(kVersionKey, QString(kPolicyVersion));
  settings->setValue(kAcceptedAtKey, isoUtcSeconds(QDateTime::currentDateTimeUtc()));
  settings->sync();
  if (settings->status() != QSettings::NoError) {
    return pickText("Could not save your privacy acceptance settings.", "無法儲存您的隱私政策確認設定。");
  }
  return std::nullopt;
}

}  // namespace tamr
