// The decompression window: its four controls and the button that runs the decompression.
#pragma once

#include <QWidget>

#include <memory>

#include "codec/model.h"
#include "commands/decompress_command.h"

namespace Ui {
class TForm3;
}

namespace fic {

class TForm3 : public QWidget {
  Q_OBJECT

 public:
  TForm3(CodecState& state, bool& commandRunning, QWidget* parent = nullptr);
  ~TForm3() override;

  // What the controls hold now.
  DecompressSettings Settings() const;

  void Button_DekomprimujClick();

 private:
  std::unique_ptr<Ui::TForm3> ui_;
  CodecState& state_;
  bool& commandRunning_;
};

}  // namespace fic
