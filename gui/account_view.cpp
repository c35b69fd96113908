/*
 * Builds the account dialog and runs each refresh in two stages: a session check and, if it
 * succeeds, five reads started together whose answers fill six labels. The constructor only lays
 * out and connects the widgets; requests begin with refreshAccount, which keeps the session
 * snapshot the check's answer is later applied to. A count of open reads keeps Refresh disabled
 * until the last one answers. Choosing to sign in or out merely closes the dialog with a result
 * code for its opener.
 */
#include "gui/account_view.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/account_texts.h"
#include "gui/display_language.h"
#include "gui/member_api.h"
#include "gui/modal_presenter.h"

namespace tamr {
namespace {

constexpr char kTitleStyle[] = "font-weight:700;color:#2E5E3A;";
constexpr int kInitialWidth = 530;
constexpr int kInitialHeight = 510;
constexpr int kSectionGap = 12;
// Must equal the number of readAccountSection calls made after a good check. Too high and Refresh
// stays disabled; too low and it comes back while reads are still open.
constexpr int kAllReads = 5;

QString signOutOnThisPcText() { return pickText("Sign out on this PC", "從這部電腦登出"); }

}  // namespace

QVBoxLayout* addScrollTab(QTabWidget* tabs, const QString& title) {
  auto* scroll = new QScrollArea();
  // Lets the page follow the width of the viewport, so long lines wrap instead of scrolling
  // sideways.
  scroll->setWidgetResizable(true);
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setAlignment(Qt::AlignTop);
  // The page and the scroll area are created without parents; setWidget and addTab take ownership
  // of them.
  scroll->setWidget(page);
  tabs->addTab(scroll, title);
  return layout;
}

QLabel* addSection(QVBoxLayout* layout, const QString& title) {
  if (!title.isEmpty()) {
    auto* heading = new QLabel(title);
    heading->setStyleSheet(kTitleStyle);
    layout->addWidget(heading);
  }
  auto* value = new QLabel();
  // Shows the reply's text literally; by default a label would render text that looks like markup.
  value->setTextFormat(Qt::PlainText);
  value->setWordWrap(true);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(value);
  return value;
}

// The host holds its api and presenter as references, so both must outlive the dialog.
AccountView::AccountView(AccountViewHost host, QWidget* parent) : QDialog(parent), host_(std::move(host)) {
  setWindowTitle(pickText("Your account", "您的帳戶"));
  resize(kInitialWidth, kInitialHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);

  header_ = new QLabel(pickText("Your account", "您的帳戶"));
  header_->setTextFormat(Qt::PlainText);
  header_->setWordWrap(true);
  header_->setStyleSheet(kTitleStyle);
  layout->addWidget(header_);

  tabs_ = new QTabWidget();
  layout->addWidget(tabs_, 1);
  QVBoxLayout* membership_page = addScrollTab(tabs_, pickText("Membership", "會員權益"));
  membership_ = addSection(membership_page, pickText("Your membership", "會員狀態"));
  membership_page->addSpacing(kSectionGap);
  dailyFree_ = addSection(membership_page, pickText("Daily free time", "每日免費時長"));
  devices_ = addSection(addScrollTab(tabs_, pickText("Devices", "裝置")), QString());
  orders_ = addSection(addScrollTab(tabs_, pickText("Orders", "訂單")), QString());
  points_ = addSection(addScrollTab(tabs_, pickText("Points", "積分")), QString());
  referrals_ = addSection(addScrollTab(tabs_, pickText("Referrals", "推薦")), QString());

  auto* buttons = new QDialogButtonBox();
  signOut_ = buttons->addButton(signOutOnThisPcText(), QDialogButtonBox::ActionRole);
  refresh_ = buttons->addButton(pickText("Refresh", "重新整理"), QDialogButtonBox::ActionRole);
  signInAgain_ = buttons->addButton(pickText("Sign in again", "重新登入"), QDialogButtonBox::ActionRole);
  signInAgain_->hide();
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  close->setText(pickText("Close", "關閉"));
  // Makes Enter close the dialog instead of triggering one of the account actions.
  close->setDefault(true);
  layout->addWidget(buttons);

  // reject ends the dialog with 0, the same value as Closed.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(signInAgain_, &QPushButton::clicked, this, [this] { done(SignInAgainChosen); });
  connect(refresh_, &QPushButton::clicked, this, &AccountView::refreshAccount);
  connect(signOut_, &QPushButton::clicked, this, &AccountView::confirmSignOut);
}

void AccountView::setAllValues(const QString& text) {
  for (QLabel* label : {membership_, dailyFree_, devices_, orders_, points_, referrals_}) label->setText(text);
}

void AccountView::refreshAccount() {
  refresh_->setEnabled(false);
  // Cleared before the check starts, so signing out while it is under way does not count as
  // verified.
  signOutVerified_ = false;
  signInAgain_->hide();
  signOut_->setText(signOutOnThisPcText());
  header_->setText(pickText("Checking your account…", "正在確認您的帳戶…"));
  setAllValues(pickText("Checking session…", "正在確認會話…"));
  // Kept in a member because the answer arrives later and has to be applied to the session that
  // was checked, not to whichever is held by then.
  snapshot_ = host_.currentSession();
  host_.api.checkSession(snapshot_, this, [this](const AccountReadResult& result) { onAccountSessionChecked(result); });
}

void AccountView::onAccountSessionChecked(const AccountReadResult& result) {
  // An answer for a session that has since been replaced is dropped before it can touch the
  // labels.
  if (!host_.applySessionCheck(snapshot_, result)) return;
  if (result.kind != ReadSucceeded) {
    header_->setText(pickText("Account not verified", "尚未驗證帳戶"));
    setAllValues(accountErrorText(result));
    const int rejection = host_.sessionRejection();
    // Only these two rejections offer a new sign-in; after other failures the member can try
    // Refresh again.
    signInAgain_->setVisible(rejection == ReadSignedOut || rejection == ReadNotThisAccount);
    refresh_->setEnabled(true);
    return;
  }
  const QString nickname = result.data.value("nickname").toString();
  header_->setText(nickname.isEmpty() ? pickText("Verified member", "已驗證會員") : nickname);
  signOutVerified_ = true;
  signOut_->setText(pickText("Sign out", "登出"));
  setAllValues(pickText("Loading…", "載入中…"));
  // Set before the first read starts, so even an immediate answer counts down from the full
  // number.
  pendingReads_ = kAllReads;

  // The check may have filled in the user reference the reads are bound to.
  const MemberSession session = host_.currentSession();
  // The session is captured by reference because this helper runs only within the current call.
  // The inner callback runs later and so copies the label and the text builder.
  const auto read = [this, &session](AccountSection section, QLabel* label, QString (*text)(const QJsonObject&)) {
    host_.api.readAccountSection(section, session, this, [this, label, text](const AccountReadResult& answer) {
      showRead(label, answer, text);
      readAnswered();
    });
  };
  read(AccountSection::MembershipSnapshot, membership_, &membershipText);
  read(AccountSection::DailyFreeTime, dailyFree_, &dailyFreeText);
  // Does not use the helper because this single answer fills two labels yet must be counted once.
  host_.api.readAccountSection(AccountSection::Profile, session, this, [this](const AccountReadResult& answer) {
    showRead(devices_, answer, [](const QJsonObject& data) { return profileText(data, ProfileList::Devices); });
    showRead(orders_, answer, [](const QJsonObject& data) { return profileText(data, ProfileList::Orders); });
    readAnswered();
  });
  read(AccountSection::Points, points_, &pointsText);
  read(AccountSection::Referrals, referrals_, &referralsText);
}

void AccountView::showRead(QLabel* label, const AccountReadResult& result,
                           const std::function<QString(const QJsonObject&)>& text) {
  if (result.kind != ReadSucceeded) {
    label->setText(accountErrorText(result));
    return;
  }
  const QString built = text(result.data);
  // A builder's empty text means that required data was missing, so a read that succeeded is still
  // shown as a malformed reply.
  label->setText(built.isEmpty() ? accountErrorText(AccountReadResult{ReadMalformed, 0, {}}) : built);
}

void AccountView::readAnswered() {
  // Runs for failed answers as well as good ones, so one failed read does not keep Refresh
  // disabled.
  if (--pendingReads_ == 0) refresh_->setEnabled(true);
}

void AccountView::confirmSignOut() {
  // Declining leaves the dialog open and unchanged. After a yes, the opener can ask
  // signOutVerified() whether the server session is to be ended too.
  if (host_.presenter.question(this, pickText("Sign out", "登出"),
                              pickText("Sign out of Tamrel on this PC?", "要在這部電腦登出 Tamrel 嗎？"))) {
    done(SignOutChosen);
  }
}

}  // namespace tamr
