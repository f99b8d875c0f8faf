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
// not touch a widget.
using CommandJob = std::function<void(const ProgressFn& progress, const std::atomic<bool>& cancel,
                                      CommandReporter& reporter)>;

enum class CommandEnd { Finished, Cancelled, Busy };

// Blocks the windows with a progress dialog titled after window until the job has ended, then
// shows the job's messages. The dialog says startLabel until the job's first report, then
// stepLabel with %1 for the step and %2 for the number of steps. An error of the job is
// rethrown here, on the user-interface thread.
// While one job runs another is not started (Busy): running is the program's one flag for
// that, shared by both working windows since their commands share the codec state.
CommandEnd RunCommand(QWidget* window, bool& running, const QString& startLabel,
                      const QString& stepLabel, const CommandJob& job);

// The share of the whole job that a report stands for, in thousandths: every step counts the
// same, whatever its own total.
int ProgressShare(const ProgressReport& report);

// How long a job runs before its progress dialog appears, in milliseconds.
inline constexpr int kProgressDelayMs = 300;

}  // namespace fic
