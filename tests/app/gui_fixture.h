// What the window tests share: the one application object, a fresh program per test, and a
// helper that answers the modal dialogs that come up while a test presses a button.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/application.h"
#include "app/control_window.h"
#include "app/dekompres_window.h"
#include "app/kompres_window.h"
#include "app/message_boxes.h"
#include "app/program.h"

namespace fic::test {

// gtest_main owns main(), so the application is made on first use and lives until exit.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "fic_app_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new fic::Application(argc, argv);
  return *app;
}

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestApplication(); }

  void SetUp() override {
    program_ = std::make_unique<Program>([this] { ++ends_; });
    program_->Start();
  }

  void TearDown() override {
    program_.reset();
    QApplication::processEvents();
  }

  TForm1& Form1() { return program_->Form1(); }
  TForm2& Form2() { return program_->Form2(); }
  TForm3& Form3() { return program_->Form3(); }

  // A control of a window by its name; fails the test when missing.
  template <class T>
  static T* Control(QWidget& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // The four file-name edits with the filter and preview each should have.
  struct FileNameEditCase {
    QWidget* Window;
    const char* Name;
    const char* Filter;
    bool Preview;
  };
  std::vector<FileNameEditCase> FileNameEditCases() {
    return {{&Form2(), "FileNameEdit1", "*.bmp", true},
            {&Form2(), "FileNameEdit2", "*.dat", false},
            {&Form3(), "FileNameEdit1", "*.dat", false},
            {&Form3(), "FileNameEdit2", "*.bmp", false}};
  }

  std::unique_ptr<Program> program_;
  int ends_ = 0;
};

// A message box as it was shown.
struct SeenBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  Qt::TextFormat Format = Qt::AutoText;
  int Width = 0;
  int CaptionWidth = 0;  // of the caption in the box's caption font
  // Another window came over the box while it waited for its answer.
  bool Covered = false;
};

// A progress dialog on the screen, or nullptr.
inline QProgressDialog* VisibleProgressDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* progress = qobject_cast<QProgressDialog*>(w); progress && progress->isVisible()) {
      return progress;
    }
  }
  return nullptr;
}

// Watches for modal dialogs while alive: message boxes are answered with Answer, a progress
// dialog is cancelled when CancelProgress is set, a file dialog gets ChooseFile (or is
// dismissed when that is empty).
class ModalAnswerer {
 public:
  QMessageBox::StandardButton Answer = QMessageBox::Ok;
  // How long a box stays open before it is answered, as a reading user keeps it; meanwhile
  // nothing may come over it.
  int HoldMs = 0;
  bool CancelProgress = false;
  QString ChooseFile;

  std::vector<SeenBox> Boxes;
  bool SawProgress = false;
  bool SawFileDialog = false;
  QStringList FileDialogFilters;

  ModalAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

 private:
  void Poll() {
    if (held_) {
      if (QApplication::activeModalWidget() != held_ || VisibleProgressDialog() != nullptr) {
        Boxes.back().Covered = true;
      }
      // A covered box is answered at once, or the cover would wait on it for ever.
      if (heldFor_.elapsed() < HoldMs && !Boxes.back().Covered) return;
      QPointer<QMessageBox> box = held_;
      held_ = nullptr;
      if (box) box->button(Answer)->click();
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (!box->isVisible()) return;
      Boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                       box->textFormat(), box->width(),
                       QFontMetrics(CaptionFont(*box)).horizontalAdvance(box->windowTitle())});
      if (HoldMs > 0) {
        held_ = box;
        heldFor_.start();
        return;
      }
      box->button(Answer)->click();
    } else if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
      SawProgress = true;
      if (CancelProgress && !cancelled_ && progress->isVisible()) {
        cancelled_ = true;
        progress->findChild<QPushButton*>()->click();
      }
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      if (!files->isVisible()) return;
      SawFileDialog = true;
      FileDialogFilters = files->nameFilters();
      if (ChooseFile.isEmpty()) {
        QMetaObject::invokeMethod(files, "reject");
        return;
      }
      files->selectFile(ChooseFile);
      // selectFile leaves the name box alone while it has the focus; a user would type there.
      if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setText(ChooseFile);
      }
      QMetaObject::invokeMethod(files, "accept");
    }
  }

  QTimer timer_;
  bool cancelled_ = false;
  QPointer<QMessageBox> held_;
  QElapsedTimer heldFor_;
};

}  // namespace fic::test
