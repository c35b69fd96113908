// The sign-in dialog: an e-mail address and a password, handed on as a
// login (result SignInChosen) or a registration (RegisterChosen); both
// buttons stay disabled until both fields hold something.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace tamr {

class SignInDialog : public QDialog {
  Q_OBJECT

 public:
  enum Result : int { Closed = 0, SignInChosen = 1, RegisterChosen = 2 };

  explicit SignInDialog(QWidget* parent);

  // Without surrounding white space.
  QString email() const;
  // Exactly as typed.
  QString password() const;

  QLineEdit* emailEdit() const { return email_; }
  QLineEdit* passwordEdit() const { return password_; }
  QPushButton* showButton() const { return show_; }
  QPushButton* signInButton() const { return signIn_; }
  QPushButton* registerButton() const { return register_; }

 private:
  void updateButtons();

  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* show_ = nullptr;
  QPushButton* signIn_ = nullptr;
  QPushButton* register_ = nullptr;
};

}  // namespace tamr
