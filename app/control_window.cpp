// The main window: shows one working window at a time and ends the program.
#include "app/control_window.h"

#include <QCloseEvent>

#include "app/font_fit.h"
#include "ui_control_window.h"

namespace fic {
namespace {

constexpr int kClientHeight = 87;

}  // namespace

TForm1::TForm1(std::function<void()> endProgram, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()), endProgram_(std::move(endProgram)) {
  ui_->setupUi(this);
  // The layout's position is on the screen; uic keeps only the size.
  move(120, 210);
  // The window's height holds the menu bar and a client area of fixed height.
  new FontFit(*this, *centralWidget(), height() - kClientHeight);
  // uic cannot name a separator. The layout's "-" caption stands for the line; Qt would draw a
  // separator's text as a section title beside it.
  ui_->MenuItem9->setSeparator(true);
  ui_->MenuItem9->setText(QString());

  connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(ui_->MenuItem4, &QAction::triggered, this, &TForm1::MenuItem4Click);
  connect(ui_->MenuItem5, &QAction::triggered, this, &TForm1::MenuItem5Click);
  connect(ui_->MenuItem10, &QAction::triggered, this, &TForm1::MenuItem10Click);
  ui_->Button1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::SetWorkingWindows(QWidget* form2, QWidget* form3) {
  form2_ = form2;
  form3_ = form3;
}

void TForm1::Button1Click() {
  form2_->show();
  form3_->hide();
}

void TForm1::Button2Click() {
  form3_->show();
  form2_->hide();
}

void TForm1::MenuItem4Click() { Button1Click(); }

void TForm1::MenuItem5Click() { Button2Click(); }

void TForm1::MenuItem10Click() { endProgram_(); }

void TForm1::closeEvent(QCloseEvent* event) {
  event->accept();
  endProgram_();
}

}  // namespace fic
