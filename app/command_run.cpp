// Runs a command on a worker thread while a modal progress dialog keeps the windows painted.
#include "app/command_run.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "app/message_boxes.h"
#include "codec/cancelled.h"

namespace fic {
namespace {

constexpr int kProgressScale = 1000;

// "Zrušit", Escape and the close box only ask the job to stop. The dialog stays up, saying so,
// until the job has really ended: the windows behind it cannot take input meanwhile, and a
// dialog on the screen shows the user why. QProgressDialog on its own would hide at once.
class ProgressDialog : public QProgressDialog {
 public:
  ProgressDialog(const QString& label, QWidget* parent)
      : QProgressDialog(label, QStringLiteral("Zrušit"), 0, kProgressScale, parent) {
    // Qt connects these by name, so only a disconnection by name undoes it.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    connect(this, &QProgressDialog::canceled, this, &ProgressDialog::AskToStop);
  }

  bool StopAsked() const { return stopAsked_.load(); }
  const std::atomic<bool>& StopFlag() const { return stopAsked_; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    emit canceled();
  }
  void reject() override { emit canceled(); }

 private:
  void AskToStop() {
    stopAsked_.store(true);
    setLabelText(QStringLiteral("Přerušuje se…"));
    if (auto* button = findChild<QPushButton*>()) button->setEnabled(false);
  }

  std::atomic<bool> stopAsked_{false};
};

// Under the job's own text, the time since it began (see ElapsedClock).
QString WithElapsed(const QString& text, qint64 ms) {
  return text + QStringLiteral("\nUplynulý čas: ") + QString::fromStdString(ElapsedClock(ms));
}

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

struct JobEnd {
  std::exception_ptr Error;
  std::vector<HeldReporter::Message> Messages;
};

// Runs the job on a worker under its progress dialog. The dialog, its delayed show and its
// pending progress updates all end with this call, so that none of them comes back over the
// boxes shown afterwards.
JobEnd RunUnderDialog(QWidget* window, const CommandTexts& texts, const CommandJob& job) {
  HeldReporter reporter;
  std::exception_ptr error;

  ProgressDialog dialog(WithElapsed(texts.Start, 0), window);
  dialog.setWindowTitle(window != nullptr ? window->windowTitle() : QString());
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(kProgressDelayMs);
  dialog.setValue(0);

  QElapsedTimer clock;
  clock.start();
  QString jobText = texts.Start;
  const auto showText = [&] {
    if (!dialog.StopAsked()) dialog.setLabelText(WithElapsed(jobText, clock.elapsed()));
  };
  QTimer ticker;
  ticker.setInterval(1000);
  QObject::connect(&ticker, &QTimer::timeout, &dialog, showText);
  ticker.start();

  QFutureWatcher<void> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
  QObject::connect(&watcher, &QFutureWatcher<void>::progressValueChanged, &dialog,
                   [&dialog](int value) {
                     if (!dialog.StopAsked()) dialog.setValue(value);
                   });
  QObject::connect(&watcher, &QFutureWatcher<void>::progressTextChanged, &dialog,
                   [&](const QString& text) {
                     jobText = text;
                     showText();
                   });

  const std::atomic<bool>& cancel = dialog.StopFlag();
  // A pool of its own: the command may use the global pool for its own threads.
  QThreadPool pool;
  pool.setMaxThreadCount(1);
  watcher.setFuture(QtConcurrent::run(&pool, [&](QPromise<void>& promise) {
    promise.setProgressRange(0, kProgressScale);
    // The future takes only shares that grow; the first step after the work before it starts
    // the bar again from below zero, so that its share 0 and its text are taken too. (The flag
    // lives here: the job may copy the function.)
    bool before = false;
    const ProgressFn progress = [&promise, &texts, &before](const ProgressReport& report) {
      if (report.Step == 0) {
        before = true;
        promise.setProgressValueAndText(ProgressShare(report), texts.Start);
        return;
      }
      if (before) {
        promise.setProgressRange(-1, kProgressScale);
        before = false;
      }
      promise.setProgressValueAndText(ProgressShare(report), texts.Step.arg(report.Step).arg(report.Steps));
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
    emit dialog.canceled();
    watcher.waitForFinished();
  }
  pool.waitForDone();
  return {error, reporter.Messages()};
}

}  // namespace

int ProgressShare(const ProgressReport& report) {
  const std::int64_t total = report.Total > 0 ? report.Total : 1;
  const std::int64_t steps = report.Steps > 0 ? report.Steps : 1;
  const std::int64_t step = std::clamp<std::int64_t>(report.Step, 1, steps);
  const std::int64_t done = std::clamp<std::int64_t>(report.Done, 0, total);
  return static_cast<int>(((step - 1) * total + done) * kProgressScale / (steps * total));
}

void RunCommand(QWidget* window, bool& running, const CommandTexts& texts, const CommandJob& job) {
  if (running) return;
  running = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{running};

  const JobEnd end = RunUnderDialog(window, texts, job);
  if (end.Error) {
    try {
      std::rethrow_exception(end.Error);
    } catch (const Cancelled&) {
      // Nothing was written; the user should not have to guess that.
      ShowMessage(window, texts.Cancelled, QMessageBox::Information);
      return;
    }
  }
  for (const auto& message : end.Messages) {
    ShowMessage(window, QString::fromStdString(message.Text),
                message.Refusal ? QMessageBox::Warning : QMessageBox::Information);
  }
}

}  // namespace fic
