// Compression and decompression run through the windows' buttons, with their messages,
// progress and cancel.
#include <QDoubleSpinBox>
#include <QImage>
#include <QSpinBox>

#include <filesystem>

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

TEST_F(RunsTest, TheProgressDialogBlocksTheWindowsWhileACommandRuns) {
  const std::string picture = dir_.Path("velky.bmp");
  WriteBmp24(picture, 256, 256, [](int x, int y) { return Colour(x, y) ^ std::uint32_t(x * y * 2654435761u); });
  SetCompression(picture, dir_.Path("velky.dat"));
  Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1")->setValue(0.0);
  Control<QSpinBox>(Form2(), "SpinEdit2")->setValue(7);
  Control<QSpinBox>(Form2(), "SpinEdit4")->setValue(1);

  bool blocked = false;
  int shownValue = -1;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
      if (!progress->isVisible()) return;
      blocked = progress->isModal() && progress->windowModality() == Qt::ApplicationModal;
      shownValue = std::max(shownValue, progress->value());
      if (!progress->labelText().isEmpty() && progress->value() > 0) progress->cancel();
    }
  });
  probe.start();
  ModalAnswerer answerer;  // answers a success box should the run be quick
  PressKomprimuj();
  EXPECT_TRUE(blocked);
  EXPECT_GE(shownValue, 0);
}

}  // namespace
}  // namespace fic::test
