// The compression window: its seven controls and the button that runs the compression.
#include "app/kompres_window.h"

#include "app/command_run.h"
#include "app/font_fit.h"
#include "app/message_boxes.h"
#include "commands/system_locale.h"
#include "ui_kompres_window.h"

namespace fic {

// Turns the form's controls into one compression run on a worker thread. A click copies them into
// a settings value and hands RunCommand a job that passes it to CompressCommand. The codec state
// and the running flag are held by reference, so both must outlive the window.
TForm2::TForm2(CodecState& state, bool& commandRunning, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm2>()), state_(state), commandRunning_(commandRunning) {
  ui_->setupUi(this);
  // The layout's position is on the screen; uic keeps only the size.
  move(675, 200);
  // Must follow setupUi: FontFit records the controls' geometry as it finds it. The window owns it
  // as its QObject parent.
  new FontFit(*this, *this);
  connect(ui_->Button_Komprimuj, &QPushButton::clicked, this, &TForm2::Button_KomprimujClick);
  ui_->FileNameEdit1->setFocus();
}

// Defined where Ui::TForm2 is complete, as unique_ptr needs to delete it.
TForm2::~TForm2() = default;

CompressSettings TForm2::Settings() const {
  CompressSettings settings;
  settings.Epsilon = ui_->FloatSpinEdit1->value();
  settings.MinI = ui_->SpinEdit1->value();
  settings.MaxI = ui_->SpinEdit2->value();
  settings.DomainScheme = ui_->SpinEdit3->value();
  settings.Spacing = ui_->SpinEdit4->value();
  settings.Input = ui_->FileNameEdit1->text().toStdString();
  settings.Output = ui_->FileNameEdit2->text().toStdString();
  return settings;
}

void TForm2::Button_KomprimujClick() {
  GuardedCall([this] {
    CompressOptions options;
    options.Threads = 0;
    options.Locale = SystemLogLocale();
    const CommandTexts texts{QStringLiteral("Načítá se obraz…"),
                             QStringLiteral("Komprese: kanál %1 z %2"),
                             QStringLiteral("Komprese byla přerušena.")};
    // Settings() is evaluated in the capture, on the user-interface thread, because the worker
    // must not touch widgets.
    RunCommand(this, commandRunning_, texts,
               [this, settings = Settings(), options](const ProgressFn& progress,
                                                      const std::atomic<bool>& cancel,
                                                      CommandReporter& reporter) mutable {
                 options.Progress = progress;
                 // Reading reports as step 0, keeping the start text: 50 of 200 gives 250
                 // thousandths, then step 1 restarts the bar.
                 options.Reading = [&progress](std::int64_t done, std::int64_t total) {
                   progress({.Step = 0, .Steps = 1, .Done = done, .Total = total});
                 };
                 options.Cancel = &cancel;
                 CompressCommand(state_, settings, reporter, options);
               });
  });
}

}  // namespace fic
