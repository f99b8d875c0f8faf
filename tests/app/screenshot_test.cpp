// Not a check: with FIC_SCREENSHOT=FILE on a real display, saves the three windows as they
// stand on the screen (the picture in docs/ is made so). Skipped otherwise.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

#include "tests/app/gui_fixture.h"

namespace fic::test {
namespace {

using Screenshot = GuiTest;

TEST_F(Screenshot, ThreeWindowsAtTheirPlaces) {
  const char* path = std::getenv("FIC_SCREENSHOT");
  if (path == nullptr || QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    GTEST_SKIP() << "set FIC_SCREENSHOT=FILE and run on a display";
  }
  Control<QPushButton>(Form1(), "Button1")->click();
  // The main window's commands never show both working windows; the picture wants all three.
  Form3().show();
  Form1().raise();
  for (QWidget* w : {static_cast<QWidget*>(&Form1()), static_cast<QWidget*>(&Form2()),
                     static_cast<QWidget*>(&Form3())}) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  }
  QTest::qWait(500);
  const QRect all = Form1().frameGeometry().united(Form2().frameGeometry())
                        .united(Form3().frameGeometry())
                        .adjusted(-16, -16, 16, 16);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, all.x(), all.y(),
                                                                    all.width(), all.height());
  ASSERT_TRUE(shot.save(QString::fromLocal8Bit(path)));
}

}  // namespace
}  // namespace fic::test
