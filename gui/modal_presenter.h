// Modal boxes and dialogs go through one presenter, so the window's logic
// runs the same under tests, which put in a presenter that records what
// would have been shown and answers for the user instead of blocking in a
// nested event loop.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace tamr {

class ModalPresenter {
 public:
  virtual ~ModalPresenter() = default;
  // A warning box with one OK button; returns when it is dismissed.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // An information box with one OK button; returns when it is dismissed.
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // A question with Yes and No buttons, No the default; true for Yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
  // A warning box with one OK button, modal to parent's window only, that
  // returns at once and deletes itself when closed: for what the user
  // should read while the program carries on.
  virtual void openWarning(QWidget* parent, const QString& title, const QString& text) = 0;
  // Runs dialog modally; QDialog::Accepted or QDialog::Rejected.
  virtual int exec(QDialog& dialog) = 0;
};

// The presenter of the real program: message boxes and QDialog::exec.
ModalPresenter& systemModalPresenter();

}  // namespace tamr
