// The program's start: the codec state and the three windows, wired together.
#include "app/program.h"

#include "app/control_window.h"
#include "app/dekompres_window.h"
#include "app/kompres_window.h"

namespace fic {

Program::Program(std::function<void()> endProgram)
    : form1_(std::make_unique<TForm1>(std::move(endProgram))),
      form2_(std::make_unique<TForm2>(state_, commandRunning_)),
      form3_(std::make_unique<TForm3>(state_, commandRunning_)) {
  form1_->SetWorkingWindows(form2_.get(), form3_.get());
}

// The working windows go before the main window that points at them.
Program::~Program() {
  form3_.reset();
  form2_.reset();
}

void Program::Start() { form1_->show(); }

}  // namespace fic
