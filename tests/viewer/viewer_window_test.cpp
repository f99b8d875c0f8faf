// The viewer's window: opening files, the pass slider, the partition, the comparison views and
// the messages for files and pictures it cannot use.
#include "app/viewer/viewer_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>

#include "app/gui_fixture.h"
#include "app/viewer/picture_view.h"
#include "app/viewer/psnr_chart.h"
#include "commands/compress_command.h"
#include "commands/decompress_command.h"
#include "imaging/picture.h"
#include "support/recording_reporter.h"
#include "support/test_support.h"

// fontconfig, loaded once text is drawn, keeps its caches until the process ends; the leak
// checker of the sanitizer build is told so, and still checks everything else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace fic {
namespace {

// Drives a real ViewerWindow through its controls, its public methods and synthetic mouse events,
// then checks the picture, the labels and the message boxes. The suite compresses two small
// pictures once into a shared scratch folder, while each test gets a window and a box answerer of
// its own. Decoding ends with a signal, so steps that start a decode are wrapped in
// AndWaitForDecode before their results are read. Many expected values are computed by calling the
// codec's commands and functions directly, which ties the window to what they produce.
constexpr int kDecodeWaitMs = 120000;  // a bound against a hang, not a speed limit

// Files and settings in dir_ outlive a single test, so a test can see settings stored by an
// earlier one in the same process; the window and the answerer cannot leak that way.
class Viewer : public ::testing::Test {
 protected:
  // The order matters: the application comes first, and dir_ must exist before the settings path
  // and the compressed files can be placed in it. The organization and application names decide
  // which store a plain QSettings() opens, here and in the window.
  static void SetUpTestSuite() {
    test::TestApplication();
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("fic-tests");
    QCoreApplication::setApplicationName("fic-view-tests");
    dir_ = new test::ScratchDir;
    // ctest runs the tests as parallel processes: each keeps its settings in its own folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir_->Path("settings")));
    Compress(test::DataPath("pictures/camera-64.bmp"), "camera.dat");
    // Each channel has its own gradient, and none overflows its byte: x * 8 reaches 248 at x = 31,
    // and (x + y) * 4 reaches 248 in the far corner.
    test::WriteBmp24(dir_->Path("colour.bmp"), 32, 32, [](int x, int y) {
      return static_cast<std::uint32_t>((x * 8) << 16 | (y * 8) << 8 | ((x + y) * 4));
    });
    Compress(dir_->Path("colour.bmp"), "colour.dat");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static void Compress(const std::string& picture, const std::string& name) {
    CompressSettings s;
    s.Input = picture;
    s.Output = dir_->Path(name);
    s.MinI = 2;
    s.MaxI = 4;
    CodecState state;
    test::RecordingReporter reporter;
    // A failed assertion leaves only this function; the caller carries on and the missing file
    // shows up in later steps.
    ASSERT_TRUE(CompressCommand(state, s, reporter, CompressOptions{}));
  }
  static QString Path(const std::string& name) { return QString::fromStdString(dir_->Path(name)); }
  static QString Picture(const std::string& name) { return QString::fromStdString(test::DataPath("pictures/" + name)); }

  void SetUp() override {
    // Created before the window, so that a box raised while the window is being built or shown is
    // answered too.
    answerer_ = std::make_unique<test::ModalAnswerer>();
    window_ = std::make_unique<ViewerWindow>();
    window_->resize(1000, 700);
    window_->show();
  }
  void TearDown() override {
    // The window goes first and its pending events are processed while the answerer still exists,
    // so late boxes are both answered and recorded. A test that expects boxes has to clear them
    // before it ends.
    window_.reset();
    QApplication::processEvents();
    // Any message box is answered, so a failing step cannot hang the suite; none was expected.
    for (const test::SeenBox& box : answerer_->Boxes) ADD_FAILURE() << box.Text.toStdString();
    answerer_.reset();
  }

  // Runs action and waits until the decode it starts has ended.
  void AndWaitForDecode(const std::function<void()>& action) {
    // The spy is attached before the action, so an end signalled during the action is counted. The
    // count is checked first because wait() sees only signals that arrive after it is called.
    QSignalSpy ended(window_.get(), &ViewerWindow::DecodeEnded);
    action();
    ASSERT_TRUE(ended.count() > 0 || ended.wait(kDecodeWaitMs));
    // If an action restarts a decode, the signal must come only once the last one is done; an end
    // announced for the stopped decode while the new one runs would fail here.
    ASSERT_FALSE(window_->IsDecoding());
  }
  void Open(const QString& path) {
    // The inner assertion leaves only the lambda, so the wait still follows a refused file. Files
    // that are meant to be refused are therefore opened directly, not through this helper.
    AndWaitForDecode([&] { ASSERT_TRUE(window_->OpenFile(path)); });
  }
  template <class T>
  T* Control(const char* name) {
    // The lookup uses the Qt object name together with the type, so renaming a control in the
    // window or changing its class makes the tests report it as missing.
    T* control = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  void SendMouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton) {
    PictureView& view = window_->View();
    // Qt describes the buttons as they are after the event, so a release holds none. A move sent
    // with LeftButton is a drag, and one without a button is a hover.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, view.mapToGlobal(at), button, held, Qt::NoModifier);
    // Delivered synchronously: the view has handled the event when this returns, so the next line
    // may check the effect.
    QApplication::sendEvent(&view, &event);
  }

  static test::ScratchDir* dir_;
  std::unique_ptr<test::ModalAnswerer> answerer_;
  std::unique_ptr<ViewerWindow> window_;
};

test::ScratchDir* Viewer::dir_ = nullptr;

TEST_F(Viewer, SliderShowsEveryPassFromBlackToTheDecodedPicture) {
  Open(Path("camera.dat"));
  auto* slider = Control<QSlider>("passes");
  ASSERT_EQ(slider->minimum(), 0);
  ASSERT_EQ(slider->maximum(), 11);  // ten iterations: eleven passes
  EXPECT_EQ(slider->value(), 11);
  EXPECT_EQ(Control<QLabel>("passLabel")->text().toStdString(), "Průchod 11 z 11");

  // The last pass is what the decompression command writes.
  CodecState state;
  test::RecordingReporter reporter;
  ASSERT_TRUE(DecompressCommand(state, {10, 1, dir_->Path("camera.dat"), dir_->Path("camera-out.bmp")},
                                reporter, DecompressOptions{}));
  const QImage written(Path("camera-out.bmp"));
  // QImage equality also compares the pixel format, and the file may load in another one, hence
  // the conversion.
  EXPECT_EQ(window_->View().DecodedPicture(), written.convertToFormat(QImage::Format_RGB32));

  slider->setValue(0);
  QImage black(64, 64, QImage::Format_RGB32);
  black.fill(qRgb(0, 0, 0));
  EXPECT_EQ(window_->View().DecodedPicture(), black);
  EXPECT_EQ(Control<QLabel>("passLabel")->text().toStdString(), "Průchod 0 z 11");
  slider->setValue(1);
  // Together with the next check, this shows that the slider really selects a pass: pass 1 must
  // match its own image and differ from the final one.
  EXPECT_EQ(window_->View().DecodedPicture(), PassImage(*window_->Passes(), 1));
  EXPECT_NE(window_->View().DecodedPicture(), written.convertToFormat(QImage::Format_RGB32));

  // Fewer iterations: fewer passes on the slider.
  AndWaitForDecode([&] { Control<QSpinBox>("iterations")->setValue(3); });
  // The last pass is one more than the number of iterations, so 3 gives 4, with pass 0 still the
  // black start.
  EXPECT_EQ(slider->maximum(), 4);
  // A zoom decodes a larger picture.
  AndWaitForDecode([&] { Control<QSpinBox>("zoom")->setValue(2); });
  // The 64-pixel side doubles to 128.
  EXPECT_EQ(window_->View().DecodedPicture().size(), QSize(128, 128));
  EXPECT_EQ(window_->Passes()->Zoom, 2);
}

TEST_F(Viewer, PartitionToggleAndHoverShowTheRecordUnderTheCursor) {
  Open(Path("colour.dat"));
  auto* partition = Control<QCheckBox>("partition");
  auto* channel = Control<QComboBox>("channel");
  EXPECT_TRUE(channel->isEnabled());
  EXPECT_FALSE(window_->View().ShowsPartition());
  partition->setChecked(true);
  EXPECT_TRUE(window_->View().ShowsPartition());

  // The file is inspected separately from the window, so the record number shown is checked
  // against an independent lookup.
  const InspectedFile file = InspectFile(dir_->Path("colour.dat"));
  // The entries of the channel box must be in the same order as the file's transforms, since c
  // indexes both.
  for (int c = 0; c < 3; ++c) {
    channel->setCurrentIndex(c);
    for (const QPoint pixel : {QPoint(0, 0), QPoint(13, 2), QPoint(31, 31)}) {
      // Half a pixel is added to aim at the pixel's centre, where rounding in the widget mapping
      // cannot slip into a neighbour.
      SendMouse(QEvent::MouseMove, window_->View().WidgetPoint(QPointF(pixel) + QPointF(0.5, 0.5)));
      const auto index = RecordAt(file.Content.Transforms[c], pixel.x(), pixel.y());
      ASSERT_TRUE(index.has_value());
      const QString text = Control<QLabel>("record")->text();
      // The space after the number matters: without it, record 1 would also match the text for
      // record 12.
      EXPECT_TRUE(text.startsWith(QStringLiteral("Záznam %1 ").arg(*index))) << text.toStdString();
    }
  }
  partition->setChecked(false);
  EXPECT_FALSE(window_->View().ShowsPartition());
  // With the partition hidden, the same label gives only the pixel; (3.5, 4.5) lies in pixel (3,
  // 4).
  SendMouse(QEvent::MouseMove, window_->View().WidgetPoint(QPointF(3.5, 4.5)));
  EXPECT_EQ(Control<QLabel>("record")->text().toStdString(), "Pixel (3, 4)");

  // A grey file has one partition.
  Open(Path("camera.dat"));
  EXPECT_FALSE(channel->isEnabled());
}

TEST_F(Viewer, OriginalBringsSplitDifferenceAndPsnrPerPass) {
  auto* mode = Control<QComboBox>("mode");
  Open(Path("camera.dat"));
  EXPECT_FALSE(mode->isEnabled());
  EXPECT_TRUE(window_->PassPsnr().empty());
  // Opening an original starts a decode as well, so the comparison values are read only after it
  // has ended.
  AndWaitForDecode([&] { ASSERT_TRUE(window_->OpenOriginal(Picture("camera-64.bmp"))); });
  EXPECT_TRUE(mode->isEnabled());
  EXPECT_EQ(window_->View().CurrentMode(), PictureView::Mode::Split);

  // PSNR of every pass, the last the one comparing the written picture gives.
  const std::vector<double> psnr = window_->PassPsnr();
  // Passes 0 to 11 make twelve values, so psnr[1] belongs to pass 1 and the last to pass 11.
  ASSERT_EQ(psnr.size(), 12u);
  EXPECT_EQ(Control<PsnrChart>("psnrChart")->PointCount(), 12);
  const QImage original = ReadCheckedPicture(test::DataPath("pictures/camera-64.bmp"));
  EXPECT_DOUBLE_EQ(psnr.back(), ComparePictures(PassImage(*window_->Passes(), 11), original).PsnrOverall());
  EXPECT_GT(psnr.back(), psnr[1]);
  EXPECT_NE(Control<QLabel>("numbers")->text().indexOf(
                QString::fromStdString("PSNR (průchod 11):</td><td>&nbsp;" + FormatDecibels(psnr.back()))),
            -1);

  // The divider follows a drag.
  PictureView& view = window_->View();
  // The divider starts in the middle, at 32 of 64 pixels, and the press has to land on it.
  // Dragging it to 16 gives 16 / 64 = 0.25.
  const QPointF divider = view.WidgetPoint(QPointF(32, 32));
  SendMouse(QEvent::MouseButtonPress, divider, Qt::LeftButton);
  SendMouse(QEvent::MouseMove, view.WidgetPoint(QPointF(16, 32)), Qt::LeftButton);
  SendMouse(QEvent::MouseButtonRelease, view.WidgetPoint(QPointF(16, 32)), Qt::LeftButton);
  EXPECT_NEAR(view.SplitAt(), 0.25, 0.01);

  mode->setCurrentIndex(2);
  EXPECT_EQ(view.CurrentMode(), PictureView::Mode::Difference);
}

TEST_F(Viewer, WheelZoomKeepsThePointUnderTheCursorAndDragPans) {
  Open(Path("camera.dat"));
  PictureView& view = window_->View();
  // The centre of pixel (10, 40), which leaves half a pixel of room for rounding when the position
  // is mapped back after the zoom.
  const QPointF cursor = view.WidgetPoint(QPointF(10.5, 40.5));
  const double before = view.Scale();
  // An angle delta of 120 is one notch of an ordinary wheel, and one notch is expected to scale by
  // 1.25.
  QWheelEvent wheel(cursor, view.mapToGlobal(cursor), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &wheel);
  EXPECT_NEAR(view.Scale(), before * 1.25, 1e-9);
  EXPECT_EQ(view.StoredPixelAt(cursor), QPoint(10, 40));

  // Without an original a left drag pans the picture; with one in split view, a drag that starts
  // on the divider moves the divider. The picture must follow by the same 30 widget pixels.
  const QPointF from = view.WidgetPoint(QPointF(20, 20));
  SendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
  SendMouse(QEvent::MouseMove, from + QPointF(30, 0), Qt::LeftButton);
  SendMouse(QEvent::MouseButtonRelease, from + QPointF(30, 0), Qt::LeftButton);
  EXPECT_NEAR(view.WidgetPoint(QPointF(20, 20)).x(), from.x() + 30, 1e-9);

  // The scale is first set to exactly 1, so the following check proves that fitting enlarges a
  // 64-pixel picture in this much larger window.
  view.ActualSize();
  EXPECT_EQ(view.Scale(), 1.0);
  view.FitToWindow();
  EXPECT_GT(view.Scale(), 1.0);
}

TEST_F(Viewer, CancelKeepsTheWindowAndANewValueDecodesAgain) {
  Compress(test::DataPath("pictures/camera-256.bmp"), "camera-256.dat");
  // At zoom 8 the decode runs far longer than it takes to cancel it.
  Control<QSpinBox>("zoom")->setValue(8);
  AndWaitForDecode([&] {
    ASSERT_TRUE(window_->OpenFile(Path("camera-256.dat")));
    EXPECT_TRUE(window_->IsDecoding());
    // Cancelling must also emit DecodeEnded, or the surrounding wait would run to its bound.
    window_->CancelDecoding();
  });
  // A cancelled decode leaves no partial passes behind, so Passes() has to be checked for null
  // before use.
  EXPECT_EQ(window_->Passes(), nullptr);
  EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Dekódování zrušeno.");

  // A value changed while a decode runs stops it and decodes with the new value.
  AndWaitForDecode([&] {
    Control<QSpinBox>("iterations")->setValue(9);
    Control<QSpinBox>("zoom")->setValue(1);
  });
  ASSERT_NE(window_->Passes(), nullptr);
  EXPECT_EQ(window_->Passes()->Zoom, 1);
  // Nine iterations give a last pass of 10. With the zoom of 1 above, this shows that the final
  // decode took both changes, not just the later one.
  EXPECT_EQ(window_->Passes()->LastPass(), 10);
}

TEST_F(Viewer, RefusesWhatItCannotUseWithAMessage) {
  test::WriteBytes(dir_->Path("damaged.dat"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  // Act gets the window as an argument and captures nothing; Path and Picture can be called in it
  // because they are static. Says is a part of the expected message, not the whole of it.
  struct Case {
    const char* Name;
    std::function<bool(ViewerWindow&)> Act;
    const char* Says;
  };
  const Case cases[] = {
      {"damaged file", [](ViewerWindow& w) { return w.OpenFile(Path("damaged.dat")); }, "is damaged"},
      {"missing file", [](ViewerWindow& w) { return w.OpenFile(Path("missing.dat")); }, "missing.dat"},
      {"original of another size", [](ViewerWindow& w) { return w.OpenOriginal(Picture("camera-256.bmp")); },
       "256 x 256 px"},
      {"original that is no picture", [](ViewerWindow& w) { return w.OpenOriginal(Path("damaged.dat")); },
       "Cannot read"},
      {"view saved into a missing folder",
       [](ViewerWindow& w) { return w.SaveView(Path("no-such-folder/view.png")); }, "no-such-folder"},
  };
  // The cases need an open file: the 256-pixel original is refused for its size against this
  // 64-pixel picture, and the state checked after each refusal is that of camera.dat.
  Open(Path("camera.dat"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(c.Act(*window_));
    // A fatal check, since the lines below index the first box.
    ASSERT_EQ(answerer_->Boxes.size(), 1u);
    EXPECT_EQ(answerer_->Boxes[0].Icon, QMessageBox::Warning);
    EXPECT_NE(answerer_->Boxes[0].Text.indexOf(QString::fromLatin1(c.Says)), -1)
        << answerer_->Boxes[0].Text.toStdString();
    // Lets the next case count from zero and keeps TearDown from reporting the expected boxes as
    // failures.
    answerer_->Boxes.clear();
    // What was open stays open.
    EXPECT_EQ(window_->windowTitle().toStdString(), "fic-view – camera.dat");
    EXPECT_EQ(window_->Passes()->LastPass(), 11);
  }
}

TEST_F(Viewer, DroppedFilesOpenAndTheFolderIsRemembered) {
  AndWaitForDecode([&] {
    window_->OpenDropped({QUrl::fromLocalFile(Path("camera.dat")), QUrl::fromLocalFile(Picture("camera-64.bmp"))});
  });
  // The original arrived while the file was decoding: one decode, restarted, took both.
  EXPECT_EQ(window_->windowTitle().toStdString(), "fic-view – camera.dat");
  EXPECT_EQ(window_->PassPsnr().size(), 12u);
  // The two dropped files come from different folders, and the one remembered is the original's,
  // the last in the list. QSettings() finds the window's store through the names set in
  // SetUpTestSuite.
  EXPECT_EQ(QSettings().value("lastFolder").toString().toStdString(),
            QFileInfo(Picture("camera-64.bmp")).absolutePath().toStdString());

  ASSERT_TRUE(window_->SaveView(Path("view.png")));
  const QImage saved(Path("view.png"));
  // The saved picture is in device pixels: on a display with a ratio of 2, it has twice the view's
  // logical width and height.
  EXPECT_EQ(saved.size(), window_->View().size() * window_->View().devicePixelRatio());
}

}  // namespace
}  // namespace fic
