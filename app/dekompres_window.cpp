// The decompression window: its four controls and the button that runs the decompression.
#include "app/dekompres_window.h"

#include <thread>

#include "app/command_run.h"
#include "app/font_fit.h"
#include "app/message_boxes.h"
#include "ui_dekompres_window.h"

namespace fic {

// Builds the controls and, on a click, passes their values to a worker through RunCommand. Both
// references are kept, so state and commandRunning must outlive the window.
TForm3::TForm3(CodecState& state, bool& commandRunning, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm3>()), state_(state), commandRunning_(commandRunning) {
  ui_->setupUi(this);
  // The layout's position is on the screen; uic keeps only the size.
  move(338, 120);
  // Must follow setupUi, because it records the controls' geometry as it finds it. The window is
  // its parent and deletes it.
  new FontFit(*this, *this);
  connect(ui_->Button_Dekomprimuj, &QPushButton::clicked, this, &TForm3::Button_DekomprimujClick);
  ui_->FileNameEdit1->setFocus();
}

// Defined here, where Ui::TForm3 is complete, as unique_ptr needs to delete it.
TForm3::~TForm3() = default;

DecompressSettings TForm3::Settings() const {
  DecompressSettings settings;
  settings.Iterations = ui_->SpinEdit1->value();
  settings.Zoom = ui_->SpinEdit2->value();
  settings.Input = ui_->FileNameEdit1->text().toStdString();
  settings.Output = ui_->FileNameEdit2->text().toStdString();
  return settings;
}

void TForm3::Button_DekomprimujClick() {
  GuardedCall([this] {
    const CommandTexts texts{QStringLiteral("Načítá se soubor…"),
                             QStringLiteral("Dekomprese: kanál %1 z %2"),
                             QStringLiteral("Dekomprese byla přerušena.")};
    // The capture calls Settings() on the user-interface thread, since the job must not touch a
    // widget. RunCommand blocks until the job ends, so this stays valid for it.
    RunCommand(this, commandRunning_, texts,
               [this, settings = Settings()](const ProgressFn& progress,
                                             const std::atomic<bool>& cancel,
                                             CommandReporter& reporter) {
                 DecompressOptions options;
                 options.Progress = progress;
                 options.Cancel = &cancel;
                 // The standard lets this be 0 when the count is unknown.
                 options.Threads = static_cast<int>(std::thread::hardware_concurrency());
                 DecompressCommand(state_, settings, reporter, options);
               });
  });
}

}  // namespace fic
