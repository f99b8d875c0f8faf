// fic: compress, decompress and compare pictures from the command line.
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "cli/inspect_commands.h"
#include "cli/options.h"
#include "codec/cancelled.h"
#include "commands/compress_command.h"
#include "commands/decompress_command.h"
#include "commands/system_locale.h"
#include "imaging/picture.h"
#include "imaging/picture_quality.h"

namespace fic::cli {
namespace {

// Turns a command line into one run of a command and turns the way it ended into an exit status.
// The program's entry point installs the signal handlers, creates the Qt application object and
// calls Main, which picks a Run function by the first argument. That function parses the remaining
// arguments, fills settings and options, and hands them to the command with a reporter and
// progress callbacks. The shared state is gCancel: the handler sets it, compress and decompress
// get a pointer to it, and a stopped run comes back to Main as a Cancelled exception. Results go
// to standard output, errors and progress to standard error.
constexpr const char* kUsage =
    "Usage:\n"
    "  fic compress INPUT OUTPUT [options]    code a square picture (side 2^k) into OUTPUT\n"
    "                                         and its log OUTPUT.log\n"
    "  fic decompress INPUT OUTPUT [options]  decode a compressed file into a picture\n"
    "  fic compare A B                        quality of B against A\n"
    "  fic info FILE [--json]                 side, channels, records and block sizes of a\n"
    "                                         compressed file, its size and bits per pixel\n"
    "  fic partition FILE OUT.png [options]   the decoded picture with its blocks outlined\n"
    "  fic --help                             this text\n"
    "\n"
    "compress options (defaults as in the compression window):\n"
    "  --epsilon E        error threshold, 0 to 100, two decimals (default 2.00)\n"
    "  --min-level N      blocks of levels 1..N are split unsearched, 1 to 100 (default 1)\n"
    "  --max-level N      deepest level that may still be split, 1 to 100 (default 1);\n"
    "                     at most k-1 for a picture of side 2^k\n"
    "  --domain-scheme D  how the domain step follows from the spacing, 1 to 3 (default 3)\n"
    "  --spacing L        domain spacing l, 1 to 100 (default 4)\n"
    "  --threads N        worker threads, 1 to 256 (default: every core); the output is the\n"
    "                     same for every count\n"
    "  --reference        use the straightforward exhaustive search (much slower, same bytes)\n"
    "\n"
    "decompress options (defaults as in the decompression window):\n"
    "  --iterations N     decoding passes less one, 1 to 100 (default 10)\n"
    "  --zoom Z           integer enlargement, 1 to 100 (default 1); an enlarged side\n"
    "                     (stored side x Z) may be at most 16384 pixels\n"
    "  --threads N        worker threads, 1 to 256 (default: every core); the output is the\n"
    "                     same for every count\n"
    "  --original PICTURE print the PSNR against PICTURE after every pass\n"
    "\n"
    "partition options: --zoom Z and --iterations N as for decompress;\n"
    "  --channel C        whose blocks to draw: red (default), green or blue\n"
    "\n"
    "common options:\n"
    "  --quiet            print nothing but errors\n"
    "  --help             this text\n"
    "\n"
    "INPUT of compress: a BMP picture (24-bit, 32-bit, 16-bit or 8-bit palette); any other\n"
    "format that Qt reads is taken too, whatever its name. OUTPUT of decompress: the format\n"
    "follows the extension (bmp: 24-bit BMP; also png, jpg, jpeg, pbm, ...).\n"
    "\n"
    "Exit status: 0 success, 1 refusal or error, 2 bad usage.\n";

// The one flag a signal handler may set; the running command looks at it and stops.
std::atomic<bool> gCancel{false};
// An atomic built on a lock could deadlock here: the signal may interrupt the very thread that
// holds the lock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The first interrupt asks the command to stop (it then writes nothing more and fic exits
// with 1); a second one ends the program at once, as the signal's default would have.
void OnSignal(int signal) {
  // exchange sets the flag and returns its old value in one step, so the first signal sees false
  // and merely leaves the flag set. A later one sees true, restores the default action and raises
  // itself again. The signal is blocked while its own handler runs, so the raised one takes effect
  // when the handler returns.
  if (gCancel.exchange(true)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

void CatchInterrupts() {
  // The word struct is needed because a function has the same name; the braces zero the fields
  // that are not set below.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART: a call that waits (opening a pipe that nobody reads) ends with EINTR
  // instead of outlasting the interrupt.
  action.sa_flags = 0;
  // Both signals share one handler and one flag, so a SIGTERM after a SIGINT counts as the second
  // interrupt.
  for (const int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

class ConsoleReporter final : public CommandReporter {
 public:
  // quiet silences success messages only; refusals are printed either way.
  explicit ConsoleReporter(bool quiet) : quiet_(quiet) {}
  void Refuse(const std::string& message) override { std::cerr << "fic: " << message << "\n"; }
  void Succeed(const std::string& message) override {
    if (!quiet_) std::cout << message << "\n";
  }

 private:
  bool quiet_;
};

// What a progress line on standard error shows: tenths of a percent (one block of a large
// picture can take minutes) and the time since the start. It is drawn again only when one of
// them changes.
class ProgressLine {
 public:
  // False where the line would look as it does now.
  bool Due(int step, std::int64_t done, std::int64_t total) {
    // Multiplying before dividing keeps the tenth: 123 of 1000 blocks gives 123, shown as 12.3%. A
    // total of zero is replaced by 1 to avoid dividing by zero.
    tenths_ = static_cast<int>(1000 * done / (total > 0 ? total : 1));
    ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    // Packs step, tenths and whole seconds into separate decimal digits, so a change in one cannot
    // hide a change in another. Tenths reach 1000 at most while done does not exceed total, which
    // fits below 10000. Step 2 at 12.3% after 5 s gives 20123 * 100000000 + 5 = 2012300000005.
    const std::int64_t key = (std::int64_t{step} * 10000 + tenths_) * 100000000 + ms_ / 1000;
    if (key == last_) return false;
    last_ = key;
    return true;
  }
  // Ends the line as "  12.3%  0:04", clearing what a longer line before it left ("green" is
  // longer than "blue").
  void Finish() const {
    std::fprintf(stderr, ": %3d.%d%%  %s\x1b[K", tenths_ / 10, tenths_ % 10, ElapsedClock(ms_).c_str());
    std::fflush(stderr);
  }

 private:
  // The clock starts when the line is made, before the command runs, so the time shown for the
  // first channel includes the work done ahead of it.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // No key is negative, so the first report is always drawn.
  std::int64_t last_ = -1;
  // Due stores the measured values here and Finish prints them, so Due has to be called first.
  int tenths_ = 0;
  std::int64_t ms_ = 0;
};

// A progress line on standard error, only on a terminal.
ProgressFn MakeProgress(bool quiet, const char* what, const char* const* stepNames) {
  // An empty function stands for no progress; calling it would throw std::bad_function_call. The
  // terminal test keeps carriage returns and escape codes out of redirected output.
  if (quiet || !::isatty(STDERR_FILENO)) return {};
  // Only the pointers are captured, so the texts must outlive the callback; the callers pass
  // literals and a static array. The lambda is mutable because Due changes the line it holds.
  return [what, stepNames, line = ProgressLine()](const ProgressReport& p) mutable {
    if (!line.Due(p.Step, p.Done, p.Total)) return;
    // A single channel is a grey picture's.
    const char* name = p.Steps == 1 ? "grey" : stepNames[p.Step - 1];
    // The carriage return draws over the previous state. Steps count from 1, so step 2 of 3 reads
    // "compressing green (2/3)".
    std::fprintf(stderr, "\r%s %s (%d/%d)", what, name, p.Step, p.Steps);
    line.Finish();
    // The line is closed only when the last channel is complete, so all channels share one line. A
    // run that stops earlier leaves the cursor on it.
    if (p.Step == p.Steps && p.Done == p.Total) std::fprintf(stderr, "\n");
  };
}

// The reading of the picture on a line of its own, which the first channel's line then covers.
std::function<void(std::int64_t, std::int64_t)> MakeReading(bool quiet) {
  if (quiet || !::isatty(STDERR_FILENO)) return {};
  return [line = ProgressLine()](std::int64_t done, std::int64_t total) mutable {
    // The step is fixed at 0, so only the percentage and the clock cause a redraw.
    if (!line.Due(0, done, total)) return;
    std::fprintf(stderr, "\rreading the picture");
    line.Finish();
  };
}

// Indexed by step less one, so the order must match the order in which the channels are processed.
const char* const kChannelNames[] = {"red", "green", "blue"};

int RunCompress(const std::vector<std::string>& args) {
  // The first list names options that take a value, the second bare flags.
  const ParsedArgs parsed = SplitArgs(
      args, {"epsilon", "min-level", "max-level", "domain-scheme", "spacing", "threads"},
      {"reference"});
  // Help is answered before the file names are counted, so "fic compress --help" works without
  // them.
  if (parsed.Help) {
    std::cout << kUsage;
    return 0;
  }
  ExpectPositionals(parsed, 2, "compress");
  CompressSettings settings;
  settings.Input = parsed.Positionals[0];
  settings.Output = parsed.Positionals[1];
  // A setting is overwritten only when its option is given; otherwise the default in
  // CompressSettings stands.
  if (auto v = OptionValue(parsed, "epsilon")) settings.Epsilon = ParseTwoDecimals("epsilon", *v, 0, 100);
  if (auto v = OptionValue(parsed, "min-level")) settings.MinI = ParseInt("min-level", *v, 1, 100);
  // Only the fixed range is checked here. The limit of k-1 depends on the picture's side, which is
  // not known yet.
  if (auto v = OptionValue(parsed, "max-level")) settings.MaxI = ParseInt("max-level", *v, 1, 100);
  if (auto v = OptionValue(parsed, "domain-scheme")) settings.DomainScheme = ParseInt("domain-scheme", *v, 1, 3);
  if (auto v = OptionValue(parsed, "spacing")) settings.Spacing = ParseInt("spacing", *v, 1, 100);

  CompressOptions options;
  if (auto v = OptionValue(parsed, "threads")) options.Threads = ParseInt("threads", *v, 1, 256);
  options.ReferenceSearch = OptionValue(parsed, "reference").has_value();
  options.Progress = MakeProgress(parsed.Quiet, "compressing", kChannelNames);
  options.Reading = MakeReading(parsed.Quiet);
  options.Cancel = &gCancel;
  options.Locale = SystemLogLocale();

  CodecState state;
  ConsoleReporter reporter(parsed.Quiet);
  // False means the command did not succeed and gives status 1; exceptions pass through to Main.
  return CompressCommand(state, settings, reporter, options) ? 0 : 1;
}

int RunDecompress(const std::vector<std::string>& args) {
  const ParsedArgs parsed = SplitArgs(args, {"iterations", "zoom", "threads", "original"}, {});
  if (parsed.Help) {
    std::cout << kUsage;
    return 0;
  }
  ExpectPositionals(parsed, 2, "decompress");
  DecompressSettings settings;
  settings.Input = parsed.Positionals[0];
  settings.Output = parsed.Positionals[1];
  if (auto v = OptionValue(parsed, "iterations")) settings.Iterations = ParseInt("iterations", *v, 1, 100);
  if (auto v = OptionValue(parsed, "zoom")) settings.Zoom = ParseInt("zoom", *v, 1, 100);

  DecompressOptions options;
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1. An
  // explicit --threads then replaces this value.
  options.Threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  if (auto v = OptionValue(parsed, "threads")) options.Threads = ParseInt("threads", *v, 1, 256);
  options.Progress = MakeProgress(parsed.Quiet, "decoding", kChannelNames);
  options.Cancel = &gCancel;
  // Must follow the parsing of the zoom, since the original is enlarged by it, and precede the
  // decoding, during which the report gathers its numbers. The report therefore has to live until
  // the command has returned. The pointer is null without --original.
  const auto perPass = WatchPasses(parsed, settings, options);
  CodecState state;
  ConsoleReporter reporter(parsed.Quiet);
  const bool done = DecompressCommand(state, settings, reporter, options);
  if (done && perPass) perPass->Print(std::cout);
  return done ? 0 : 1;
}

int RunCompare(const std::vector<std::string>& args) {
  const ParsedArgs parsed = SplitArgs(args, {}, {});
  if (parsed.Help) {
    std::cout << kUsage;
    return 0;
  }
  ExpectPositionals(parsed, 2, "compare");
  const QImage a = ReadCheckedPicture(parsed.Positionals[0]);
  const QImage b = ReadCheckedPicture(parsed.Positionals[1]);
  // Pictures of different sizes have no pixel-by-pixel match. This is a refusal with status 1, not
  // a usage error.
  if (a.size() != b.size()) {
    std::cerr << "fic: the pictures differ in size: " << a.width() << " x " << a.height() << " and "
              << b.width() << " x " << b.height() << "\n";
    return 1;
  }
  const ErrorTotals t = ComparePictures(a, b);
  std::cout << "PSNR red:     " << FormatDecibels(t.Psnr(0)) << " dB\n"
            << "PSNR green:   " << FormatDecibels(t.Psnr(1)) << " dB\n"
            << "PSNR blue:    " << FormatDecibels(t.Psnr(2)) << " dB\n"
            << "PSNR overall: " << FormatDecibels(t.PsnrOverall()) << " dB\n"
            << "largest difference: " << t.Largest << "\n";
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Without arguments the usage text is an error on standard error with status 2; when asked for,
  // it goes to standard output with status 0.
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Copied before the erase below removes it from args, and declared outside the try block because
  // the Cancelled handler reads it.
  const std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    if (command == "compress" || command == "decompress") {
      const int status = command == "compress" ? RunCompress(args) : RunDecompress(args);
      // An interrupt after the last write: the work is done, but the user asked to stop.
      if (status == 0 && gCancel.load()) {
        std::cerr << "\nfic: interrupted after the files were written\n";
        return 1;
      }
      return status;
    }
    if (command == "compare") return RunCompare(args);
    if (command == "info") return RunInfo(args, kUsage);
    if (command == "partition") return RunPartition(args, kUsage);
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError& e) {
    std::cerr << "fic: " << e.Message << "\nTry 'fic --help'.\n";
    return 2;
  } catch (const Cancelled&) {
    // The leading line break leaves the progress line, which an interrupted run has not closed.
    std::cerr << (command == "compress"
                      ? "\nfic: interrupted; nothing was written but the log lines so far\n"
                      : "\nfic: interrupted; nothing was written\n");
    return 1;
  } catch (const std::bad_alloc&) {
    // This clause must stay above the one for std::exception, the base class of std::bad_alloc,
    // which would otherwise catch it first.
    std::cerr << "fic: error: not enough memory\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "fic: error: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace fic::cli

int main(int argc, char** argv) {
  // Installed before Qt starts, so an interrupt during start-up is already recorded in the flag.
  fic::cli::CatchInterrupts();
  // Qt's picture plug-ins (jpeg, ...) are found through the application object.
  QCoreApplication app(argc, argv);
  return fic::cli::Main(argc, argv);
}
