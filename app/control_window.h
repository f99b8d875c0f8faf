// The main window: shows one working window at a time and ends the program.
#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>

namespace Ui {
class TForm1;
}

namespace fic {

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // endProgram tells the application to end ("Konec" or the close box).
  explicit TForm1(std::function<void()> endProgram, QWidget* parent = nullptr);
  ~TForm1() override;

  // The compression and decompression windows, created after this one.
  void SetWorkingWindows(QWidget* form2, QWidget* form3);

  void Button1Click();
  void Button2Click();
  void MenuItem4Click();
  void MenuItem5Click();
  void MenuItem10Click();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<Ui::TForm1> ui_;
  std::function<void()> endProgram_;
  QWidget* form2_ = nullptr;
  QWidget* form3_ = nullptr;
};

}  // namespace fic
