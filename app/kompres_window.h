// The compression window: its seven controls and the button that runs the compression.
#pragma once

#include <QWidget>

#include <memory>

#include "codec/model.h"
#include "commands/compress_command.h"

namespace Ui {
class TForm2;
}

namespace fic {

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  TForm2(CodecState& state, bool& commandRunning, QWidget* parent = nullptr);
  ~TForm2() override;

  // What the controls hold now.
  CompressSettings Settings() const;

  void Button_KomprimujClick();

 private:
  std::unique_ptr<Ui::TForm2> ui_;
  CodecState& state_;
  bool& commandRunning_;
};

}  // namespace fic
