// The program's start: the codec state and the three windows, wired together.
#pragma once

#include <QCoreApplication>

#include <functional>
#include <memory>

#include "codec/model.h"

namespace fic {

class TForm1;
class TForm2;
class TForm3;

class Program {
 public:
  // endProgram is what "Konec" and the main window's close box do.
  explicit Program(std::function<void()> endProgram = &QCoreApplication::quit);
  ~Program();

  // Shows the main window; the working windows stay hidden.
  void Start();

  TForm1& Form1() { return *form1_; }
  TForm2& Form2() { return *form2_; }
  TForm3& Form3() { return *form3_; }
  CodecState& State() { return state_; }

 private:
  CodecState state_;
  bool commandRunning_ = false;
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm2> form2_;
  std::unique_ptr<TForm3> form3_;
};

}  // namespace fic
