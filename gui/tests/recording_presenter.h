// A presenter for tests: keeps every box and dialog the window would have
// shown, in order, and answers dialogs with a set reply instead of waiting
// for a person.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "gui/modal_presenter.h"

namespace tamr::testing {

struct ShownBox {
  QString kind;  // "warning", "information", "question" or "open warning"
  QString title;
  QString text;
};

class RecordingPresenter : public ModalPresenter {
 public:
  void warning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"warning", title, text});
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"information", title, text});
  }
  bool question(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"question", title, text});
    return questionAnswer;
  }
  // The box that would stay open while the program goes on.
  void openWarning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"open warning", title, text});
  }
  int exec(QDialog& dialog) final {
    dialogTitles.append(dialog.windowTitle());
    return answer(dialog);
  }

  // The texts of the boxes of kind and title, in order.
  QStringList texts(const QString& kind, const QString& title) const {
    QStringList found;
    for (const ShownBox& box : boxes) {
      if (box.kind == kind && box.title == title) found.append(box.text);
    }
    return found;
  }

  void clear() {
    boxes.clear();
    dialogTitles.clear();
  }

  std::vector<ShownBox> boxes;
  QStringList dialogTitles;
  int dialogReply = QDialog::Rejected;
  bool questionAnswer = false;

 protected:
  // What the person would do in the dialog before it closes.
  virtual int answer(QDialog&) { return dialogReply; }
};

}  // namespace tamr::testing
