// Compression and decompression run through the windows' buttons, with their messages,
// progress and cancel.
#include <QDoubleSpinBox>
#include <QImage>
#include <QRegularExpression>
#include <QSpinBox>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/command_run.h"
#include "codec/cancelled.h"
#include "support/test_support.h"
#include "tests/app/gui_fixture.h"

namespace fic::test {
namespace {

// Drives whole runs the way a user does: a Set helper opens a window and fills in its two file
// names, a Press helper starts the run. TearDown drops program_ before the fixture's members are
// destroyed, so dir_ outlives the windows that were given its paths.
class RunsTest : public GuiTest {
 protected:
  // Sets only the file names. The spin boxes keep what they hold, so a test that depends on
  // levels, spacing or tolerance sets them itself before pressing.
  void SetCompression(const std::string& input, const std::string& output) {
    Control<QPushButton>(Form1(), "Button1")->click();
    Control<QLineEdit>(Form2(), "FileNameEdit1")->setText(QString::fromStdString(input));
    Control<QLineEdit>(Form2(), "FileNameEdit2")->setText(QString::fromStdString(output));
  }
  // Returns only when the run is over and its closing box has been answered, which is why callers
  // read the results straight afterwards. A ModalAnswerer must be alive by then, or the modal box
  // would wait for a click that never comes.
  void PressKomprimuj() { Control<QPushButton>(Form2(), "Button_Komprimuj")->click(); }
  void SetDecompression(const std::string& input, const std::string& output) {
    Control<QPushButton>(Form1(), "Button2")->click();
    Control<QLineEdit>(Form3(), "FileNameEdit1")->setText(QString::fromStdString(input));
    Control<QLineEdit>(Form3(), "FileNameEdit2")->setText(QString::fromStdString(output));
  }
  void PressDekomprimuj() { Control<QPushButton>(Form3(), "Button_Dekomprimuj")->click(); }
  // Runs a job of the test's own from the compression window, as its window would; false where
  // the program's flag for a running job is left set.
  bool RunStepJob(const CommandJob& job) {
    // A flag of its own, clear at the start, so the job is not refused. RunCommand has to leave it
    // clear again even when the job throws.
    bool running = false;
    // The start text, the step text and the cancel text. A report with Step 1 and Steps 2 turns
    // the second into "Krok 1 z 2".
    const CommandTexts texts{QStringLiteral("Začíná se…"), QStringLiteral("Krok %1 z %2"),
                             QStringLiteral("Přerušeno.")};
    RunCommand(&Form2(), running, texts, job);
    return !running;
  }

  ScratchDir dir_;
};

// A repeatable test picture, one byte per channel, each wrapped to 0..255. For x = 40, y = 10 the
// bytes are 280 & 255 = 24, 50 and 400 & 255 = 144, giving 0x183290.
std::uint32_t Colour(int x, int y) {
  return std::uint32_t((x * 7) & 255) << 16 | std::uint32_t((y * 5) & 255) << 8 |
         std::uint32_t((x * y) & 255);
}

TEST_F(RunsTest, CompressionThenDecompressionThroughTheButtons) {
  const std::string picture = dir_.Path("obraz.bmp");
  const std::string packed = dir_.Path("obraz.dat");
  const std::string unpacked = dir_.Path("zpet.bmp");
  WriteBmp24(picture, 32, 32, Colour);

  SetCompression(picture, packed);
  Control<QSpinBox>(Form2(), "SpinEdit2")->setValue(3);
  Control<QSpinBox>(Form2(), "SpinEdit4")->setValue(2);
  Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1")->setValue(1.5);
  {
    // The block ends this answerer before the second run gets its own, so each run's box count
    // starts from zero.
    ModalAnswerer answerer;
    PressKomprimuj();
    // ASSERT rather than EXPECT: with no box recorded, reading Boxes[0] below would go out of
    // range.
    ASSERT_EQ(answerer.Boxes.size(), 1u);
    EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Komprese proběhla úspěšně!"));
    EXPECT_EQ(answerer.Boxes[0].Buttons, QMessageBox::Ok);
    EXPECT_EQ(answerer.Boxes[0].Title, QStringLiteral("Fraktální komprese - Velmor 2011"));
  }
  EXPECT_TRUE(std::filesystem::exists(packed));
  EXPECT_TRUE(std::filesystem::exists(packed + ".log"));
  const CodecState& state = program_->State();
  // The values typed into the compression window must arrive in the shared state: 3 from
  // SpinEdit2, 2 from SpinEdit4 and 1.5 from FloatSpinEdit1.
  EXPECT_EQ(state.MaxI, 3);
  EXPECT_EQ(state.Spacing, 2);
  EXPECT_DOUBLE_EQ(state.Epsilon, 1.5);
  EXPECT_EQ(state.CompressInput, picture);
  EXPECT_EQ(state.LogPath, packed + ".log");
  EXPECT_TRUE(Form2().isVisible());

  SetDecompression(packed, unpacked);
  Control<QSpinBox>(Form3(), "SpinEdit2")->setValue(2);
  {
    ModalAnswerer answerer;
    PressDekomprimuj();
    ASSERT_EQ(answerer.Boxes.size(), 1u);
    EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Dekomprese proběhla úspěšně!"));
  }
  const QImage decoded(QString::fromStdString(unpacked));
  // The 32 x 32 picture at zoom 2 comes out as 64 x 64.
  EXPECT_EQ(decoded.size(), QSize(64, 64));
  EXPECT_EQ(program_->State().Zoom, 2);
  // The test never touches SpinEdit1 of this window, so 10 is the window's own starting value.
  EXPECT_EQ(program_->State().Iterations, 10);
}

TEST_F(RunsTest, ARefusalIsShownAndNothingIsWritten) {
  const std::string picture = dir_.Path("obdelnik.bmp");
  const std::string packed = dir_.Path("obdelnik.dat");
  // Both sides are powers of two, 2^5 and 2^4, so it is only their being unequal that gets the
  // picture refused.
  WriteBmp24(picture, 32, 16, Colour);
  SetCompression(picture, packed);
  ModalAnswerer answerer;
  PressKomprimuj();
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  EXPECT_EQ(answerer.Boxes[0].Text,
            QStringLiteral("Rozlišení obrazu pro kompresi musí být 2^n*2^n px"));
  EXPECT_EQ(answerer.Boxes[0].Buttons, QMessageBox::Ok);
  EXPECT_FALSE(std::filesystem::exists(packed));
  // The refusal has to come before the log is created, unlike a cancelled run, which leaves its
  // log behind.
  EXPECT_FALSE(std::filesystem::exists(packed + ".log"));
}

TEST_F(RunsTest, LevelLimitRefusalNamesTheDeepestLevel) {
  const std::string picture = dir_.Path("maly.bmp");
  // 8 is 2^3 and the deepest level allowed is 2, one below the exponent. The larger tests sit
  // exactly on that limit: level 8 for 512 and level 7 for 256.
  WriteBmp24(picture, 8, 8, Colour);
  SetCompression(picture, dir_.Path("maly.dat"));
  Control<QSpinBox>(Form2(), "SpinEdit2")->setValue(3);
  ModalAnswerer answerer;
  PressKomprimuj();
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Max.I. nemůže být větší než 2"));
}

TEST_F(RunsTest, CancelDuringCompressionWritesNoCompressedFile) {
  const std::string picture = dir_.Path("velky.bmp");
  const std::string packed = dir_.Path("velky.dat");
  const DIMatrix noise = RandomPlane(512, 7);
  // Three channels from one noise value: 100 gives 100, 155 and 300 & 255 = 44. The values must
  // stay within 0..255, since 255 - v is unsigned and would wrap into the neighbouring channels.
  WriteBmp24(picture, 512, 512, [&](int x, int y) {
    const std::uint32_t v = noise[x][y];
    return v << 16 | (255 - v) << 8 | ((v * 3) & 255);
  });
  const std::vector<std::uint8_t> earlier = {'d', 'r', 'i', 'v', 'e', 'j', 's', 'i'};
  // The target already exists, so the test can tell an untouched file from one that was replaced,
  // emptied or deleted.
  WriteBytes(packed, earlier);

  SetCompression(picture, packed);
  // The run must outlast the delay before the progress dialog shows, because the answerer can
  // cancel only a visible dialog. A run that finished sooner would end in the success box and fail
  // the text check below.
  Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1")->setValue(0.0);
  Control<QSpinBox>(Form2(), "SpinEdit2")->setValue(8);
  Control<QSpinBox>(Form2(), "SpinEdit4")->setValue(1);

  ModalAnswerer answerer;
  answerer.CancelProgress = true;
  QElapsedTimer clock;
  clock.start();
  PressKomprimuj();
  EXPECT_TRUE(answerer.SawProgress);
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Komprese byla přerušena."));
  EXPECT_EQ(answerer.Boxes[0].Icon, QMessageBox::Information);
  EXPECT_EQ(ReadBytes(packed), earlier);
  EXPECT_TRUE(std::filesystem::exists(packed + ".log"));
  // A wide bound on the whole press, including the dialog's delay and the closing box: the job has
  // to notice the cancel well before it would run to its end.
  EXPECT_LT(clock.elapsed(), 20000);
  EXPECT_TRUE(Form1().isVisible());
  EXPECT_TRUE(Form2().isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(RunsTest, CancelDuringDecompressionWritesNoPicture) {
  const std::string picture = dir_.Path("obraz.bmp");
  const std::string packed = dir_.Path("obraz.dat");
  const std::string unpacked = dir_.Path("zpet.bmp");
  WriteBmp24(picture, 64, 64, Colour);
  SetCompression(picture, packed);
  {
    // CancelProgress stays false here, so this first run completes and leaves a real compressed
    // file for the decompression to read.
    ModalAnswerer answerer;
    PressKomprimuj();
    ASSERT_EQ(answerer.Boxes.size(), 1u);
  }
  SetDecompression(packed, unpacked);
  Control<QSpinBox>(Form3(), "SpinEdit1")->setValue(100);
  Control<QSpinBox>(Form3(), "SpinEdit2")->setValue(100);  // 6400 x 6400, 101 passes a channel

  ModalAnswerer answerer;
  answerer.CancelProgress = true;
  PressDekomprimuj();
  EXPECT_TRUE(answerer.SawProgress);
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Dekomprese byla přerušena."));
  EXPECT_EQ(answerer.Boxes[0].Icon, QMessageBox::Information);
  // Nothing had this name before the run, so its absence shows that the cancelled run created no
  // picture.
  EXPECT_FALSE(std::filesystem::exists(unpacked));
  EXPECT_TRUE(Form3().isVisible());
}

TEST_F(RunsTest, TheProgressDialogBlocksTheWindowsWhileACommandRuns) {
  const std::string picture = dir_.Path("velky.bmp");
  // x * y is at most 65025 and still an int; the multiplication by the unsigned constant then
  // wraps modulo 2^32, which is well defined. The XOR scatters the smooth colours into noise.
  WriteBmp24(picture, 256, 256,
             [](int x, int y) { return Colour(x, y) ^ std::uint32_t(x * y * 2654435761u); });
  SetCompression(picture, dir_.Path("velky.dat"));
  Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1")->setValue(0.0);
  Control<QSpinBox>(Form2(), "SpinEdit2")->setValue(7);
  Control<QSpinBox>(Form2(), "SpinEdit4")->setValue(1);

  bool blocked = false;
  bool buttonsIgnored = false;
  QString title;
  QString label;
  QTimer probe;
  probe.setInterval(10);
  // Runs inside the command's own event loop, as PressKomprimuj does not return until the end. The
  // first tick with a visible dialog records its modality and title and tries the click on the
  // main window; every tick then follows the label until it names a channel, and cancels there.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    if (progress == nullptr || !progress->isVisible()) return;
    if (!blocked) {
      blocked = progress->windowModality() == Qt::ApplicationModal;
      title = progress->windowTitle();
      // A click on the main window, as the window system would deliver it, is not taken.
      QPushButton* button2 = Control<QPushButton>(Form1(), "Button2");
      // Sent to the window handle, so it passes Qt's modality check like real input. Calling
      // click() on the button would bypass that check and open the window regardless.
      QTest::mouseClick(Form1().windowHandle(), Qt::LeftButton, {},
                        button2->mapTo(&Form1(), button2->rect().center()));
      buttonsIgnored = !Form3().isVisible();
    }
    // Until the picture is loaded the dialog says so; then it names the channel.
    if (label.startsWith(QStringLiteral("Komprese: kanál"))) return;  // stopping
    // Keeps the last label read. Once it names a channel, the early return above preserves it for
    // the check after the run and keeps the stopping text from reaching the expectation below.
    label = progress->labelText();
    if (label.startsWith(QStringLiteral("Komprese: kanál"))) {
      progress->findChild<QPushButton*>()->click();
    } else {
      EXPECT_TRUE(label.startsWith(QStringLiteral("Načítá se obraz…\n"))) << label.toStdString();
    }
  });
  probe.start();
  ModalAnswerer answerer;  // answers a success box should the run be quick
  PressKomprimuj();
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(buttonsIgnored);
  EXPECT_EQ(title, QStringLiteral("Komprese"));
  EXPECT_TRUE(label.startsWith(QStringLiteral("Komprese: kanál 1 z 3"))) << label.toStdString();
}

// Every way a command ends in a box: the box stays alone on top for as long as the user reads
// it, longer than the progress dialog's delay, and shows its text as it is.
TEST_F(RunsTest, TheClosingBoxStaysAloneOnTopAndShowsItsTextAsItIs) {
  const std::string square = dir_.Path("ctverec.bmp");
  const std::string packed = dir_.Path("ctverec.dat");
  const std::string wide = dir_.Path("obdelnik.bmp");
  // Read as markup, the name would lose its tags and the report its line breaks.
  const std::string markup = dir_.Path("<b>chybi</b>.dat");
  WriteBmp24(square, 16, 16, Colour);
  WriteBmp24(wide, 32, 16, Colour);
  struct Case {
    const char* Name;
    std::function<void()> Run;
    QString Text;  // a part of the box's text
    QMessageBox::Icon Icon;
  };
  // The order matters: "decompression" reads the file that "compression" has written. The file of
  // the "error" case is never created, so opening it fails and the message names its path.
  const Case cases[] = {
      {"refusal",
       [&] {
         SetCompression(wide, dir_.Path("obdelnik.dat"));
         PressKomprimuj();
       },
       QStringLiteral("Rozlišení obrazu pro kompresi musí být 2^n*2^n px"), QMessageBox::Warning},
      {"compression",
       [&] {
         SetCompression(square, packed);
         PressKomprimuj();
       },
       QStringLiteral("Komprese proběhla úspěšně!"), QMessageBox::Information},
      {"decompression",
       [&] {
         SetDecompression(packed, dir_.Path("zpet.bmp"));
         PressDekomprimuj();
       },
       QStringLiteral("Dekomprese proběhla úspěšně!"), QMessageBox::Information},
      {"error",
       [&] {
         SetDecompression(markup, dir_.Path("zpet2.bmp"));
         PressDekomprimuj();
       },
       QString::fromStdString(markup), QMessageBox::Critical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ModalAnswerer answerer;
    // The box stays open for twice the dialog's delay, so a progress dialog still due to appear
    // would do so during the hold and be recorded as Covered.
    answerer.HoldMs = 2 * kProgressDelayMs;
    c.Run();
    ASSERT_EQ(answerer.Boxes.size(), 1u);
    const SeenBox& box = answerer.Boxes[0];
    EXPECT_TRUE(box.Text.contains(c.Text)) << box.Text.toStdString();
    EXPECT_EQ(box.Icon, c.Icon);
    EXPECT_EQ(box.Format, Qt::PlainText);
    // The box must be wide enough for its whole caption plus the fixed extra room, not just for
    // its text.
    EXPECT_GE(box.Width, box.CaptionWidth + kCaptionRoom);
    EXPECT_FALSE(box.Covered);
    EXPECT_EQ(VisibleProgressDialog(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

// "Zrušit" only asks the job to stop; until it has, the dialog stays up and says so.
TEST_F(RunsTest, ZrusitKeepsTheDialogUpUntilTheJobHasEnded) {
  Form2().show();
  std::atomic<bool> release{false};
  // Blocks in its waits while the probe's timer keeps firing, so it runs on a thread other than
  // the windows'. That is why release is atomic.
  const CommandJob job = [&release](const ProgressFn& progress, const std::atomic<bool>& cancel,
                                    CommandReporter&) {
    using namespace std::chrono_literals;
    progress({.Step = 1, .Steps = 2, .Done = 0, .Total = 10});
    while (!cancel.load()) std::this_thread::sleep_for(1ms);
    // A job takes its time to notice; what it reports meanwhile is not shown.
    progress({.Step = 2, .Steps = 2, .Done = 5, .Total = 10});
    while (!release.load()) std::this_thread::sleep_for(1ms);
    // Throwing Cancelled is how a job reports that it stopped on request; the command answers with
    // the cancel text instead of an error.
    throw Cancelled();
  };

  bool clicked = false;
  int checks = 0;
  bool stayedUp = true;
  bool modal = true;
  bool buttonEnabled = false;
  QString label;
  QTimer probe;
  probe.setInterval(10);
  // First waits for the dialog and clicks its button, then looks at it on 20 further ticks, about
  // 200 ms, before letting the job end. After the release it looks no more, since the dialog may
  // then close.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (release.load()) return;
    QProgressDialog* progress = VisibleProgressDialog();
    if (!clicked) {
      if (progress == nullptr) return;
      progress->findChild<QPushButton*>()->click();
      clicked = true;
      return;
    }
    if (progress == nullptr) {
      stayedUp = false;
      // Without this release the job would wait for ever and the test would hang instead of
      // failing.
      release.store(true);
      return;
    }
    // modal and buttonEnabled accumulate over the ticks, so a single bad moment is enough to fail
    // the test.
    modal = modal && QApplication::activeModalWidget() == progress;
    buttonEnabled = buttonEnabled || progress->findChild<QPushButton*>()->isEnabled();
    label = progress->labelText();
    if (++checks == 20) release.store(true);
  });
  probe.start();
  ModalAnswerer answerer;
  EXPECT_TRUE(RunStepJob(job));
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(stayedUp);
  EXPECT_TRUE(modal);
  EXPECT_FALSE(buttonEnabled);
  EXPECT_EQ(label, QStringLiteral("Přerušuje se…"));
  EXPECT_EQ(VisibleProgressDialog(), nullptr);
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Přerušeno."));
}

// A job that reports nothing for a while still shows its time going by, under its own text.
TEST_F(RunsTest, TheDialogsClockRunsBetweenReports) {
  std::atomic<bool> release{false};
  const CommandJob job = [&release](const ProgressFn& progress, const std::atomic<bool>&, CommandReporter&) {
    using namespace std::chrono_literals;
    progress({.Step = 1, .Steps = 2, .Done = 3, .Total = 10});
    const auto end = std::chrono::steady_clock::now() + 10s;  // should the probe never release it
    while (!release.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  };
  std::vector<QString> labels;
  QTimer probe;
  probe.setInterval(50);
  // Collects only labels that differ from the last one. With whole seconds on the clock that is
  // about one a second, and at most one is added per tick, so the count cannot jump past 3.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    QProgressDialog* progress = VisibleProgressDialog();
    if (progress == nullptr || release.load()) return;
    if (labels.empty() || labels.back() != progress->labelText()) labels.push_back(progress->labelText());
    if (labels.size() == 3) release.store(true);
  });
  probe.start();
  ModalAnswerer answerer;
  EXPECT_TRUE(RunStepJob(job));
  ASSERT_EQ(labels.size(), 3u);
  // The first label may still be the start's, caught before the job's report arrived.
  EXPECT_EQ(labels[1].left(labels[1].indexOf(QLatin1Char('\n'))), QStringLiteral("Krok 1 z 2"));
  EXPECT_EQ(labels[2].left(labels[2].indexOf(QLatin1Char('\n'))), QStringLiteral("Krok 1 z 2"));
  for (const QString& label : labels) {
    // The pattern allows 0:00 to 0:09, at the end of the label, which fits a job that gives up
    // after ten seconds.
    EXPECT_TRUE(label.contains(QRegularExpression(QStringLiteral("\nUplynulý čas: 0:0\\d$")))) << label.toStdString();
  }
}

// What comes before the first step (reading the picture) fills the bar under the start text;
// the first step then starts the bar again, at its own share 0.
TEST_F(RunsTest, AReportBeforeTheFirstStepKeepsTheStartText) {
  std::atomic<int> phase{0};  // 1: the start seen, 2: the first step seen
  const CommandJob job = [&phase](const ProgressFn& progress, const std::atomic<bool>&, CommandReporter&) {
    using namespace std::chrono_literals;
    // Holds the job until the probe has seen the current report; otherwise the next one could
    // replace it on the dialog before any tick had read it.
    const auto wait = [&](int until) {
      const auto end = std::chrono::steady_clock::now() + 10s;  // should the probe never see it
      while (phase.load() < until && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    };
    const ProgressFn copy = progress;  // kept by the command before it reports anything
    progress({.Step = 0, .Steps = 1, .Done = 3, .Total = 4});
    wait(1);
    copy({.Step = 1, .Steps = 1, .Done = 0, .Total = 10});
    wait(2);
  };
  QString startLabel, stepLabel;
  // -1 marks a value never read, so the final check for 0 cannot pass by default.
  int startValue = -1, stepValue = -1;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    QProgressDialog* progress = VisibleProgressDialog();
    if (progress == nullptr) return;
    // The start text is up before any report arrives, so only a value above 0 shows that the
    // report of step 0 has reached the bar.
    if (phase.load() == 0 && progress->value() > 0) {
      startLabel = progress->labelText();
      startValue = progress->value();
      phase.store(1);
    } else if (phase.load() == 1 && progress->labelText().startsWith(QStringLiteral("Krok"))) {
      stepLabel = progress->labelText();
      stepValue = progress->value();
      phase.store(2);
    }
  });
  probe.start();
  ModalAnswerer answerer;
  EXPECT_TRUE(RunStepJob(job));
  EXPECT_TRUE(startLabel.startsWith(QStringLiteral("Začíná se…\n"))) << startLabel.toStdString();
  // Step 0 fills the bar as if it were a only step: 3 of 4 gives 750 of 1000. The first real step
  // then takes it back to 0.
  EXPECT_EQ(startValue, ProgressShare({.Step = 1, .Steps = 1, .Done = 3, .Total = 4}));
  EXPECT_TRUE(stepLabel.startsWith(QStringLiteral("Krok 1 z 1\n"))) << stepLabel.toStdString();
  EXPECT_EQ(stepValue, 0);
}

TEST_F(RunsTest, NoSecondJobWhileOneRuns) {
  bool running = true;
  bool ran = false;
  ModalAnswerer answerer;
  // The texts can be empty because a refused command returns without showing anything.
  RunCommand(&Form2(), running, {}, [&](const ProgressFn&, const std::atomic<bool>&, CommandReporter&) {
    ran = true;
  });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(running);  // the running job clears it, not the refused one
  EXPECT_TRUE(answerer.Boxes.empty());
}

// The share runs from 0 to 1000: the finished steps plus the done part of the current one, divided
// by the number of steps.
TEST(ProgressShare, EveryStepCountsTheSame) {
  // {step, steps, done, total}
  EXPECT_EQ(ProgressShare({1, 3, 0, 100}), 0);
  // Half of the first of three steps is 0.5 / 3 * 1000 = 166.67, cut to 166 rather than rounded
  // up.
  EXPECT_EQ(ProgressShare({1, 3, 50, 100}), 166);
  // One step of three is finished and the second has not begun: 1000 / 3, cut to 333. The total of
  // 7 has no effect while nothing is done.
  EXPECT_EQ(ProgressShare({2, 3, 0, 7}), 333);
  EXPECT_EQ(ProgressShare({3, 3, 7, 7}), 1000);
  EXPECT_EQ(ProgressShare({1, 1, 11, 11}), 1000);
  EXPECT_EQ(ProgressShare({1, 1, 5, 0}), 1000);  // no total: nothing left to do
}

}  // namespace
}  // namespace fic::test
