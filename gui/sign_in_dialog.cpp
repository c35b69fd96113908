#include "gui/sign_in_dialog.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "gui/display_language.h"

namespace tamr {
namespace {

QPushButton* neverDefault(QPushButton* button) {
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

SignInDialog::SignInDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(pickText("Sign in", "登入"));
  setModal(true);
  auto* form = new QFormLayout(this);

  email_ = new QLineEdit();
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  form->addRow(pickText("Email", "電子郵箱"), email_);

  auto* password_row = new QHBoxLayout();
  password_ = new QLineEdit();
  password_->setEchoMode(QLineEdit::Password);
  show_ = neverDefault(new QPushButton(pickText("Hold to show", "按住顯示")));
  password_row->addWidget(password_);
  password_row->addWidget(show_);
  form->addRow(pickText("Password", "密碼"), password_row);

  auto* buttons = new QHBoxLayout();
  signIn_ = new QPushButton(pickText("Sign in", "登入"));
  signIn_->setDefault(true);
  register_ = neverDefault(new QPushButton(pickText("Register", "注冊")));
  buttons->addWidget(signIn_);
  buttons->addWidget(register_);
  form->addRow(buttons);

  connect(show_, &QPushButton::pressed, password_, [this] { password_->setEchoMode(QLineEdit::Normal); });
  connect(show_, &QPushButton::released, password_, [this] { password_->setEchoMode(QLineEdit::Password); });
  // A password shown while the user is away in another program stays
  // readable to whoever looks at the screen.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, password_, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) password_->setEchoMode(QLineEdit::Password);
  });
  connect(email_, &QLineEdit::textChanged, this, &SignInDialog::updateButtons);
  connect(password_, &QLineEdit::textChanged, this, &SignInDialog::updateButtons);
  connect(signIn_, &QPushButton::clicked, this, [this] { done(SignInChosen); });
  connect(register_, &QPushButton::clicked, this, [this] { done(RegisterChosen); });
  updateButtons();
  email_->setFocus();
}

QString SignInDialog::email() const { return email_->text().trimmed(); }

QString SignInDialog::password() const { return password_->text(); }

void SignInDialog::updateButtons() {
  const bool complete = !email().isEmpty() && !password().isEmpty();
  signIn_->setEnabled(complete);
  register_->setEnabled(complete);
}

}  // namespace tamr
