// Compression and decompression run through the windows' buttons, with their messages,
// progress and cancel.
#include <QDoubleSpinBox>
#include <QImage>
#include <QSpinBox>

#include <filesystem>

#include "app/command_run.h"
#include "support/test_support.h"
#include "tests/app/gui_fixture.h"

namespace fic::test {
namespace {

class RunsTest : public GuiTest {
 protected:
  void SetCompression(const std::string& input, const std::string& output) {
    Control<QPushButton>(Form1(), "Button1")->click();
    Control<QLineEdit>(Form2(), "FileNameEdit1")->setText(QString::fromStdString(input));
    Control<QLineEdit>(Form2(), "FileNameEdit2")->setText(QString::fromStdString(output));
  }
  void PressKomprimuj() { Control<QPushButton>(Form2(), "Button_Komprimuj")->click(); }

  ScratchDir dir_;
};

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
    ModalAnswerer answerer;
    PressKomprimuj();
    ASSERT_EQ(answerer.Boxes.size(), 1u);
    EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Komprese proběhla úspěšně!"));
    EXPECT_EQ(answerer.Boxes[0].Buttons, QMessageBox::Ok);
    EXPECT_EQ(answerer.Boxes[0].Title, QStringLiteral("Fraktální komprese - Velmor 2011"));
  }
  EXPECT_TRUE(std::filesystem::exists(packed));
  EXPECT_TRUE(std::filesystem::exists(packed + ".log"));
  const CodecState& state = program_->State();
  EXPECT_EQ(state.MaxI, 3);
  EXPECT_EQ(state.Spacing, 2);
  EXPECT_DOUBLE_EQ(state.Epsilon, 1.5);
  EXPECT_EQ(state.CompressInput, picture);
  EXPECT_EQ(state.LogPath, packed + ".log");
  EXPECT_TRUE(Form2().isVisible());

  Control<QPushButton>(Form1(), "Button2")->click();
  Control<QLineEdit>(Form3(), "FileNameEdit1")->setText(QString::fromStdString(packed));
  Control<QLineEdit>(Form3(), "FileNameEdit2")->setText(QString::fromStdString(unpacked));
  Control<QSpinBox>(Form3(), "SpinEdit2")->setValue(2);
  {
    ModalAnswerer answerer;
    Control<QPushButton>(Form3(), "Button_Dekomprimuj")->click();
    ASSERT_EQ(answerer.Boxes.size(), 1u);
    EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Dekomprese proběhla úspěšně!"));
  }
  const QImage decoded(QString::fromStdString(unpacked));
  EXPECT_EQ(decoded.size(), QSize(64, 64));
  EXPECT_EQ(program_->State().Zoom, 2);
  EXPECT_EQ(program_->State().Iterations, 10);
}

TEST_F(RunsTest, ARefusalIsShownAndNothingIsWritten) {
  const std::string picture = dir_.Path("obdelnik.bmp");
  const std::string packed = dir_.Path("obdelnik.dat");
  WriteBmp24(picture, 32, 16, Colour);
  SetCompression(picture, packed);
  ModalAnswerer answerer;
  PressKomprimuj();
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  EXPECT_EQ(answerer.Boxes[0].Text,
            QStringLiteral("Rozlišení obrazu pro kompresi musí být 2^n*2^n px"));
  EXPECT_EQ(answerer.Boxes[0].Buttons, QMessageBox::Ok);
  EXPECT_FALSE(std::filesystem::exists(packed));
  EXPECT_FALSE(std::filesystem::exists(packed + ".log"));
}

TEST_F(RunsTest, LevelLimitRefusalNamesTheDeepestLevel) {
  const std::string picture = dir_.Path("maly.bmp");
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
  WriteBmp24(picture, 512, 512, [&](int x, int y) {
    const std::uint32_t v = noise[x][y];
    return v << 16 | (255 - v) << 8 | ((v * 3) & 255);
  });
  const std::vector<std::uint8_t> earlier = {'d', 'r', 'i', 'v', 'e', 'j', 's', 'i'};
  WriteBytes(packed, earlier);

  SetCompression(picture, packed);
  Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1")->setValue(0.0);
  Control<QSpinBox>(Form2(), "SpinEdit2")->setValue(8);
  Control<QSpinBox>(Form2(), "SpinEdit4")->setValue(1);

  ModalAnswerer answerer;
  answerer.CancelProgress = true;
  QElapsedTimer clock;
  clock.start();
  PressKomprimuj();
  EXPECT_TRUE(answerer.SawProgress);
  EXPECT_TRUE(answerer.Boxes.empty());
  EXPECT_EQ(ReadBytes(packed), earlier);
  EXPECT_TRUE(std::filesystem::exists(packed + ".log"));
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
    ModalAnswerer answerer;
    PressKomprimuj();
    ASSERT_EQ(answerer.Boxes.size(), 1u);
  }
  Control<QPushButton>(Form1(), "Button2")->click();
  Control<QLineEdit>(Form3(), "FileNameEdit1")->setText(QString::fromStdString(packed));
  Control<QLineEdit>(Form3(), "FileNameEdit2")->setText(QString::fromStdString(unpacked));
  Control<QSpinBox>(Form3(), "SpinEdit1")->setValue(100);
  Control<QSpinBox>(Form3(), "SpinEdit2")->setValue(100);  // 6400 x 6400, 101 passes a channel

  ModalAnswerer answerer;
  answerer.CancelProgress = true;
  Control<QPushButton>(Form3(), "Button_Dekomprimuj")->click();
  EXPECT_TRUE(answerer.SawProgress);
  EXPECT_TRUE(answerer.Boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(unpacked));
  EXPECT_TRUE(Form3().isVisible());
}

TEST_F(RunsTest, TheProgressDialogBlocksTheWindowsWhileACommandRuns) {
  const std::string picture = dir_.Path("velky.bmp");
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
  QObject::connect(&probe, &QTimer::timeout, [&] {
    auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    if (progress == nullptr || !progress->isVisible()) return;
    if (!blocked) {
      blocked = progress->windowModality() == Qt::ApplicationModal;
      title = progress->windowTitle();
      // A click on the main window, as the window system would deliver it, is not taken.
      QPushButton* button2 = Control<QPushButton>(Form1(), "Button2");
      QTest::mouseClick(Form1().windowHandle(), Qt::LeftButton, {},
                        button2->mapTo(&Form1(), button2->rect().center()));
      buttonsIgnored = !Form3().isVisible();
    }
    // Until the picture is loaded the dialog says so; then it names the channel.
    label = progress->labelText();
    if (label.startsWith(QStringLiteral("Komprese: kanál"))) {
      progress->findChild<QPushButton*>()->click();
    } else {
      EXPECT_EQ(label, QStringLiteral("Načítá se obraz…"));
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

TEST(ProgressShare, EveryStepCountsTheSame) {
  EXPECT_EQ(ProgressShare({1, 3, 0, 100}), 0);
  EXPECT_EQ(ProgressShare({1, 3, 50, 100}), 166);
  EXPECT_EQ(ProgressShare({2, 3, 0, 7}), 333);
  EXPECT_EQ(ProgressShare({3, 3, 7, 7}), 1000);
  EXPECT_EQ(ProgressShare({1, 1, 11, 11}), 1000);
  EXPECT_EQ(ProgressShare({1, 1, 5, 0}), 1000);  // no total: nothing left to do
}

}  // namespace
}  // namespace fic::test
