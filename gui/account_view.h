// The account view: checks the held session with the control plane, then
// reads five parts of the account at once and shows them as text in five
// tabs. From it the member signs out on this PC (result SignOutChosen) or,
// after a failed check, signs in again (SignInAgainChosen); the window that
// opens it acts on that once it has closed.
#pragma once

#include <QDialog>
#include <functional>

#include "gui/member_session.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace tamr {

class MemberApi;
class ModalPresenter;

// What the view needs of the window that holds the session.
struct AccountViewHost {
  MemberApi& api;
  ModalPresenter& presenter;
  std::function<MemberSession()> currentSession;
  // Applies a check of a snapshot to the held session; false when the
  // session changed meanwhile.
  std::function<bool(const MemberSession&, const AccountReadResult&)> applySessionCheck;
  std::function<int()> sessionRejection;
};

class AccountView : public QDialog {
  Q_OBJECT

 public:
  enum Result : int { Closed = 0, SignOutChosen = 1, SignInAgainChosen = 2 };

  AccountView(AccountViewHost host, QWidget* parent);

  void refreshAccount();
  void onAccountSessionChecked(const AccountReadResult& result);
  // Whether this dialog's last session check succeeded, so that signing
  // out also ends the session on the server.
  bool signOutVerified() const { return signOutVerified_; }

  QLabel* header() const { return header_; }
  QLabel* membershipLabel() const { return membership_; }
  QLabel* dailyFreeLabel() const { return dailyFree_; }
  QLabel* devicesLabel() const { return devices_; }
  QLabel* ordersLabel() const { return orders_; }
  QLabel* pointsLabel() const { return points_; }
  QLabel* referralsLabel() const { return referrals_; }
  QPushButton* signOutButton() const { return signOut_; }
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* signInAgainButton() const { return signInAgain_; }
  QTabWidget* tabs() const { return tabs_; }

 private:
  void setAllValues(const QString& text);
  void showRead(QLabel* label, const AccountReadResult& result, const std::function<QString(const QJsonObject&)>& text);
  void readAnswered();
  void confirmSignOut();

  AccountViewHost host_;
  MemberSession snapshot_;
  bool signOutVerified_ = false;
  int pendingReads_ = 0;

  QLabel* header_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QLabel* membership_ = nullptr;
  QLabel* dailyFree_ = nullptr;
  QLabel* devices_ = nullptr;
  QLabel* orders_ = nullptr;
  QLabel* points_ = nullptr;
  QLabel* referrals_ = nullptr;
  QPushButton* signOut_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* signInAgain_ = nullptr;
};

// A tab of tabs titled title: a scroll area around a page whose layout it
// gives back.
QVBoxLayout* addScrollTab(QTabWidget* tabs, const QString& title);
// A section of layout: a title line when title is not empty, then the value
// label it gives back.
QLabel* addSection(QVBoxLayout* layout, const QString& title);

}  // namespace tamr
