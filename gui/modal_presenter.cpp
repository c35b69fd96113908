#include "gui/modal_presenter.h"

#include <QDialog>
#include <QMessageBox>

namespace tamr {
namespace {

class SystemModalPresenter final : public ModalPresenter {
 public:
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
  }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
  }
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  }
  void openWarning(QWidget* parent, const QString& title, const QString& text) override {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }
  int exec(QDialog& dialog) override { return dialog.exec(); }
};

}  // namespace

ModalPresenter& systemModalPresenter() {
  static SystemModalPresenter presenter;
  return presenter;
}

}  // namespace tamr
