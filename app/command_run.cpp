// Runs a command on a worker thread while a modal progress dialog keeps the windows painted.
#include "app/command_run.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QPromise>
#include <QPushButton>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "app/message_boxes.h"
#include "codec/search.h"

namespace fic {
namespace {

constexpr int kProgressScale = 1000;

// Closing the dialog or pressing Escape asks the job to stop; the dialog stays up until the
// job has really ended, so no second command can start meanwhile.
class ProgressDialog : public QProgressDialog {
 public:
  using QProgressDialog::QProgressDialog;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    emit canceled();
  }
  void reject() override { emit canceled(); }
};

// Keeps what the job says until the user-interface thread can show it.
class HeldReporter final : public CommandReporter {
 public:
  struct Message {
    bool Refusal;
    std::string Text;
  };
  void Refuse(const std::string& message) override { messages_.push_back({true, message}); }
  void Succeed(const std::string& message) override { messages_.push_back({false, message}); }
  const std::vector<Message>& Messages() const { return messages_; }

 private:
  std::vector<Message> messages_;
};

}  // namespace

int ProgressShare(const ProgressReport& report) {
  const std::int64_t total = report.Total > 0 ? report.Total : 1;
  const std::int64_t steps = report.Steps > 0 ? report.Steps : 1;
  const std::int64_t step = std::clamp<std::int64_t>(report.Step, 1, steps);
  const std::int64_t done = std::clamp<std::int64_t>(report.Done, 0, total);
  return static_cast<int>(((step - 1) * total + done) * kProgressScale / (steps * total));
}

CommandEnd RunCommand(QWidget* window, bool& running, const QString& startLabel,
                      const QString& stepLabel, const CommandJob& job) {
  if (running) return CommandEnd::Busy;
  running = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{running};

  std::atomic<bool> cancel{false};
  HeldReporter reporter;
  std::exception_ptr error;

  ProgressDialog dialog(startLabel, QStringLiteral("Zrušit"), 0, kProgressScale,
                        window);
  dialog.setWindowTitle(window != nullptr ? window->windowTitle() : QString());
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(kProgressDelayMs);
  dialog.setValue(0);

  QFutureWatcher<void> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
  QObject::connect(&watcher, &QFutureWatcher<void>::progressValueChanged, &dialog,
                   [&dialog, &cancel](int value) {
                     if (!cancel.load()) dialog.setValue(value);
                   });
  QObject::connect(&watcher, &QFutureWatcher<void>::progressTextChanged, &dialog,
                   [&dialog, &cancel](const QString& text) {
                     if (!cancel.load()) dialog.setLabelText(text);
                   });
  QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&dialog, &cancel] {
    cancel.store(true);
    dialog.setLabelText(QStringLiteral("Přerušuje se…"));
    if (auto* button = dialog.findChild<QPushButton*>()) button->setEnabled(false);
  });

  // A pool of its own: the command may use the global pool for its own threads.
  QThreadPool pool;
  pool.setMaxThreadCount(1);
  watcher.setFuture(QtConcurrent::run(&pool, [&](QPromise<void>& promise) {
    promise.setProgressRange(0, kProgressScale);
    const ProgressFn progress = [&promise, &stepLabel](const ProgressReport& report) {
      promise.setProgressValueAndText(ProgressShare(report),
                                      stepLabel.arg(report.Step).arg(report.Steps));
    };
    try {
      job(progress, cancel, reporter);
    } catch (...) {
      error = std::current_exception();
    }
  }));

  loop.exec();
  if (!watcher.isFinished()) {
    // The application is ending while the job runs.
    cancel.store(true);
    watcher.waitForFinished();
  }
  pool.waitForDone();
  dialog.hide();

  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const Cancelled&) {
      return CommandEnd::Cancelled;
    }
  }
  for (const auto& message : reporter.Messages()) {
    ShowMessage(window, QString::fromStdString(message.Text),
                message.Refusal ? QMessageBox::Warning : QMessageBox::Information);
  }
  return CommandEnd::Finished;
}

}  // namespace fic
