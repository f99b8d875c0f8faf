// The report of an error no command handled, and the program's icon.
#include <QFile>

#include <stdexcept>

#include "app/main_icon.h"
#include "app/message_boxes.h"
#include "support/test_support.h"
#include "tests/app/gui_fixture.h"

namespace fic::test {
namespace {

// Checks how an error is worded and shown, and what the icon resource holds. The wording tests
// call ErrorReportText directly and compare with this shared ending. The window tests create a
// ModalAnswerer first, because a modal box blocks the call that raised it until the answerer's
// timer presses a button; the recorded boxes are read afterwards. The icon tests pass the raw
// bytes to ReadIcoImages.
const QString kTail = QStringLiteral(
    "\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");

TEST(ErrorReportText, AddsAFullStopWhenMissing) {
  EXPECT_EQ(ErrorReportText("Unable to open file \"a.dat\""),
            QStringLiteral("Unable to open file \"a.dat\".") + kTail);
}

TEST(ErrorReportText, KeepsAnExistingFullStop) {
  EXPECT_EQ(ErrorReportText("Disk full."), QStringLiteral("Disk full.") + kTail);
}

// There is no last character to inspect here, yet the full stop is still added.
TEST(ErrorReportText, EmptyMessageBecomesAFullStop) {
  EXPECT_EQ(ErrorReportText(""), QStringLiteral(".") + kTail);
}

TEST(ErrorReportText, KeepsUtf8) {
  EXPECT_EQ(ErrorReportText("Soubor nelze číst"), QStringLiteral("Soubor nelze číst.") + kTail);
}

using ErrorReportTest = GuiTest;

TEST_F(ErrorReportTest, AFailedCommandIsReportedAndOkLeavesTheWindowsAsTheyWere) {
  ScratchDir dir;
  Control<QPushButton>(Form1(), "Button2")->click();
  auto* input = Control<QLineEdit>(Form3(), "FileNameEdit1");
  // Nothing creates this file in the scratch folder, so the command has no input to read.
  input->setText(QString::fromStdString(dir.Path("chybi.dat")));
  Control<QLineEdit>(Form3(), "FileNameEdit2")->setText(QString::fromStdString(dir.Path("ven.bmp")));
  Control<QSpinBox>(Form3(), "SpinEdit1")->setValue(7);

  ModalAnswerer answerer;
  Control<QPushButton>(Form3(), "Button_Dekomprimuj")->click();

  // ASSERT stops the test here, as the next line would index an empty vector.
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  const SeenBox& box = answerer.Boxes[0];
  EXPECT_EQ(box.Title, QStringLiteral("Fraktální komprese - Velmor 2011"));
  EXPECT_EQ(box.Icon, QMessageBox::Critical);
  EXPECT_EQ(box.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
  // Only the ending and the file name are compared, because the scratch folder's path is not
  // fixed.
  EXPECT_TRUE(box.Text.endsWith(kTail)) << box.Text.toStdString();
  EXPECT_TRUE(box.Text.contains(QStringLiteral("chybi.dat"))) << box.Text.toStdString();

  EXPECT_TRUE(Form1().isVisible());
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_TRUE(Form3().isVisible());
  EXPECT_EQ(Control<QSpinBox>(Form3(), "SpinEdit1")->value(), 7);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("ven.bmp")));
  // ends_ counts the calls of the callback given to Program; zero means the error did not end it.
  EXPECT_EQ(ends_, 0);
}

TEST_F(ErrorReportTest, CancelEndsTheProgramAtOnce) {
  // The child process runs this test alone, with an application of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // ReportError has to exit with code 1 by itself. If it returned, the exit(0) after it would end
  // the child with the wrong code and fail the test.
  EXPECT_EXIT(
      {
        ModalAnswerer answerer;
        answerer.Answer = QMessageBox::Cancel;
        ReportError("Write error");
        std::exit(0);
      },
      testing::ExitedWithCode(1), "");
}

// Thrown from inside an event: the application object's last stop reports it.
class Throwing : public QObject {
 protected:
  bool event(QEvent* e) override {
    // Only the User event throws; the others take QObject's normal path.
    if (e->type() == QEvent::User) throw std::runtime_error("Out of luck");
    return QObject::event(e);
  }
};

TEST_F(ErrorReportTest, AnErrorEscapingAnEventIsReported) {
  Throwing target;
  QEvent event(QEvent::User);
  ModalAnswerer answerer;
  // sendEvent delivers at once through the application object, which calling target.event directly
  // would bypass. It takes no ownership, so the event may live on the stack.
  QCoreApplication::sendEvent(&target, &event);
  ASSERT_EQ(answerer.Boxes.size(), 1u);
  EXPECT_EQ(answerer.Boxes[0].Text, QStringLiteral("Out of luck.") + kTail);
  EXPECT_TRUE(Form1().isVisible());
}

TEST(MainIcon, IsAnIcoOfSixSquare32BitImages) {
  QFile file(QString::fromLatin1(kMainIconResource));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray ico = file.readAll();
  EXPECT_EQ(ico.size(), 370070);
  const std::vector<QImage> images = ReadIcoImages(ico);
  ASSERT_EQ(images.size(), 6u);
  const int sides[] = {16, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].size(), QSize(sides[i], sides[i]));
    EXPECT_TRUE(images[i].hasAlphaChannel());
    // The corners are rounded off, the middle is drawn.
    EXPECT_LT(qAlpha(images[i].pixel(0, 0)), 128);
    EXPECT_EQ(qAlpha(images[i].pixel(sides[i] / 2, sides[i] / 2)), 255);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    // The depth is read from the raw directory: a 6-byte header, then 16-byte entries with the bit
    // count at offset 6. For i = 2 that is byte 6 + 32 + 6 = 44.
    const auto bits = static_cast<std::uint8_t>(ico[6 + qsizetype(i) * 16 + 6]);
    EXPECT_EQ(bits, 32);
  }
}

TEST(MainIcon, ReadingRejectsWhatIsNoIcon) {
  EXPECT_TRUE(ReadIcoImages(QByteArray()).empty());
  EXPECT_TRUE(ReadIcoImages(QByteArray("not an icon at all")).empty());
  // A bare header: byte 2 marks the type as icon and byte 4 holds the number of entries.
  QByteArray cut(6, '\0');
  cut[2] = 1;
  cut[4] = 3;  // three entries announced, none there
  EXPECT_TRUE(ReadIcoImages(cut).empty());
}

}  // namespace
}  // namespace fic::test
