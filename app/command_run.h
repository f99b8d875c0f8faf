// Runs a command on a worker thread while a modal progress dialog keeps the windows painted.
#pragma once

#include <QString>

#include <atomic>
#include <functional>

#include "commands/reporter.h"

class QWidget;

namespace fic {

// The command itself: it reports progress through progress, stops with fic::Cancelled once
// cancel is set, and tells refusals and success to reporter. It runs on the worker and must
// not touch a widget. A report of step 0 (of one) is the work before the first step, such as
// reading the picture: the dialog shows its share under the start text.
using CommandJob = std::function<void(const ProgressFn& progress, const std::atomic<bool>& cancel,
                                      CommandReporter& reporter)>;

// What the progress dialog and the closing box say for one kind of command.
struct CommandTexts {
  QString Start;      // until the job's first report of a step from 1 on
  QString Step;       // %1 the step, %2 the number of steps
  QString Cancelled;  // once a job has stopped at the user's request
};

// Blocks the windows with a progress dialog titled after window until the job has ended, then
// shows the job's messages, or texts.Cancelled when it was stopped. An error of the job is
// rethrown here, on the user-interface thread. No progress dialog outlives the job.
// While one job runs another is not started: running is the program's one flag for that,
// shared by both working windows since their commands share the codec state.
void RunCommand(QWidget* window, bool& running, const CommandTexts& texts,
                      const CommandJob& job);

// The share of the whole job that a report stands for, in thousandths: every step counts the
// same, whatever its own total.
int ProgressShare(const ProgressReport& report);

// How long a job runs before its progress dialog appears, in milliseconds.
inline constexpr int kProgressDelayMs = 300;

}  // namespace fic
