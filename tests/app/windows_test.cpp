// The three windows: start state, showing and hiding, layouts, ranges, tab order and focus.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QToolButton>

#include <set>
#include <string>

#include "app/file_name_edit.h"
#include "tests/app/gui_fixture.h"

// Fontconfig keeps caches for the life of the process, which the leak checker of the
// sanitizer build would report; they are not the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace fic::test {
namespace {

using WindowsTest = GuiTest;

// The control of a window that owns widget (a spin box's inner edit belongs to the spin box).
QString NamedControl(QWidget* widget, QWidget& window, const std::set<QString>& names) {
  // Climbs from the widget towards the window and takes the first listed name: from the line edit
  // inside SpinEdit1 the next step up is the spin box, so "SpinEdit1" is returned. The window
  // itself ends the climb and is never matched.
  for (QWidget* w = widget; w != nullptr && w != &window; w = w->parentWidget()) {
    if (names.count(w->objectName()) != 0) return w->objectName();
  }
  return widget != nullptr ? QStringLiteral("<%1>").arg(widget->metaObject()->className())
                           : QStringLiteral("<none>");
}

// The controls reached by Tab from the window's first control, one round.
QStringList TabRound(QWidget& window, const QStringList& order) {
  const std::set<QString> names(order.begin(), order.end());
  // QApplication::focusWidget() is null unless a window of the program is active, so the window
  // has to be active before focus is set or read.
  window.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  // The order must not be empty and its first name must exist in the window, as the result is used
  // unchecked.
  window.findChild<QWidget*>(order.first())->setFocus(Qt::TabFocusReason);
  QStringList reached;
  reached << NamedControl(QApplication::focusWidget(), window, names);
  // As many Tabs as there are controls give one entry more than the order has: two buttons read
  // Button1, Button2, Button1. The last entry shows that the round closes.
  for (int i = 0; i < order.size(); ++i) {
    // The key goes to whatever has focus at that moment, so each press continues from where the
    // last one led.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached << NamedControl(QApplication::focusWidget(), window, names);
  }
  return reached;
}

TEST_F(WindowsTest, AtStartOnlyTheMainWindowIsVisibleWithFocusOnButton1) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form1()));
  EXPECT_TRUE(Form1().isVisible());
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_FALSE(Form3().isVisible());
  EXPECT_EQ(QApplication::focusWidget(), Control<QPushButton>(Form1(), "Button1"));
  // ends_ counts calls of the callback handed to Program, which is how the program asks to end.
  EXPECT_EQ(ends_, 0);
}

TEST_F(WindowsTest, KompreseShowsTheCompressionWindowAndHidesTheOther) {
  Control<QPushButton>(Form1(), "Button1")->click();
  EXPECT_TRUE(Form2().isVisible());
  EXPECT_FALSE(Form3().isVisible());
  // A second press must leave the window up: the button shows it and does not toggle it.
  Control<QPushButton>(Form1(), "Button1")->click();
  EXPECT_TRUE(Form2().isVisible());
  EXPECT_FALSE(Form3().isVisible());
  EXPECT_TRUE(Form1().isVisible());
}

TEST_F(WindowsTest, DekompreseAfterKompreseSwapsTheWorkingWindows) {
  Control<QPushButton>(Form1(), "Button1")->click();
  Control<QPushButton>(Form1(), "Button2")->click();
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_TRUE(Form3().isVisible());
  // The window appears at its layout's place also when it is opened by a command.
  EXPECT_EQ(Form3().pos(), QPoint(338, 120));
  EXPECT_TRUE(Form1().isVisible());
}

TEST_F(WindowsTest, MenuItemsDoWhatTheButtonsDo) {
  Control<QAction>(Form1(), "MenuItem4")->trigger();
  EXPECT_TRUE(Form2().isVisible());
  EXPECT_FALSE(Form3().isVisible());
  Control<QAction>(Form1(), "MenuItem5")->trigger();
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_TRUE(Form3().isVisible());
  // Going back to the first item shows that the swap works in both directions.
  Control<QAction>(Form1(), "MenuItem4")->trigger();
  EXPECT_TRUE(Form2().isVisible());
  EXPECT_FALSE(Form3().isVisible());
  EXPECT_EQ(ends_, 0);
}

TEST_F(WindowsTest, ClicksFromTheWindowSystemReachTheButtons) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form1()));
  QPushButton* button2 = Control<QPushButton>(Form1(), "Button2");
  // The click is sent to a point in the window, not to the button, so it also proves that nothing
  // lies over the button. The point adds the central widget's offset: x = 160 + 67 = 227 and y =
  // 25 + 16 + 23 = 64, from the button's centre at (67, 23).
  QTest::mouseClick(Form1().windowHandle(), Qt::LeftButton, {},
                    button2->mapTo(&Form1(), button2->rect().center()));
  EXPECT_TRUE(Form3().isVisible());
  EXPECT_FALSE(Form2().isVisible());
}

TEST_F(WindowsTest, KonecEndsTheProgram) {
  Control<QPushButton>(Form1(), "Button1")->click();
  Control<QAction>(Form1(), "MenuItem10")->trigger();
  // Exactly one call, with a working window still open.
  EXPECT_EQ(ends_, 1);
}

TEST_F(WindowsTest, ClosingTheMainWindowEndsTheProgram) {
  Control<QPushButton>(Form1(), "Button2")->click();
  // close() returns whether the window accepted it, so a refusal would show here and not only in
  // the count.
  EXPECT_TRUE(Form1().close());
  EXPECT_EQ(ends_, 1);
}

TEST_F(WindowsTest, ClosingAWorkingWindowHidesItAndKeepsItsValues) {
  Control<QPushButton>(Form1(), "Button1")->click();
  Control<QSpinBox>(Form2(), "SpinEdit2")->setValue(6);
  Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1")->setValue(3.25);
  Control<QLineEdit>(Form2(), "FileNameEdit1")->setText(QStringLiteral("/tmp/obraz.bmp"));
  // Closing must only hide: the same window with the same controls is shown again below, so the
  // values entered above are still in it.
  EXPECT_TRUE(Form2().close());
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_TRUE(Form1().isVisible());
  // Closing the main window ends the program; closing a working window must not.
  EXPECT_EQ(ends_, 0);

  Control<QAction>(Form1(), "MenuItem4")->trigger();
  ASSERT_TRUE(Form2().isVisible());
  EXPECT_EQ(Control<QSpinBox>(Form2(), "SpinEdit2")->value(), 6);
  EXPECT_DOUBLE_EQ(Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1")->value(), 3.25);
  EXPECT_EQ(Control<QLineEdit>(Form2(), "FileNameEdit1")->text(), QStringLiteral("/tmp/obraz.bmp"));
}

TEST_F(WindowsTest, ValuesSurviveTheOtherWindowBeingShown) {
  Control<QPushButton>(Form1(), "Button2")->click();
  // 42 is not the initial value of 10, so a window that was rebuilt or reset in between would be
  // noticed.
  Control<QSpinBox>(Form3(), "SpinEdit1")->setValue(42);
  Control<QLineEdit>(Form3(), "FileNameEdit2")->setText(QStringLiteral("ven.bmp"));
  Control<QPushButton>(Form1(), "Button1")->click();
  EXPECT_FALSE(Form3().isVisible());
  Control<QPushButton>(Form1(), "Button2")->click();
  EXPECT_EQ(Control<QSpinBox>(Form3(), "SpinEdit1")->value(), 42);
  EXPECT_EQ(Control<QLineEdit>(Form3(), "FileNameEdit2")->text(), QStringLiteral("ven.bmp"));
}

TEST_F(WindowsTest, WindowsHaveTheirCaptionsPositionsAndSizes) {
  Form2().show();
  Form3().show();
  // The position of a frame is reliable only once the window is on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form3()));
  EXPECT_EQ(Form1().windowTitle(), QStringLiteral("Fraktální komprese - Velmor 2011"));
  EXPECT_EQ(Form2().windowTitle(), QStringLiteral("Komprese"));
  EXPECT_EQ(Form3().windowTitle(), QStringLiteral("Dekomprese"));
  // A window's position is that of its frame; its size that of its inside.
  EXPECT_EQ(Form1().pos(), QPoint(120, 210));
  EXPECT_EQ(Form1().size(), QSize(312, 112));
  EXPECT_EQ(Form2().pos(), QPoint(675, 200));
  EXPECT_EQ(Form2().size(), QSize(352, 322));
  EXPECT_EQ(Form3().pos(), QPoint(338, 120));
  EXPECT_EQ(Form3().size(), QSize(353, 294));
  // The menu bar takes the top 25 pixels of the window's 112, which leaves 87 for the central
  // widget.
  EXPECT_EQ(Form1().centralWidget()->geometry(), QRect(0, 25, 312, 87));
  EXPECT_EQ(Form1().menuBar()->objectName(), QStringLiteral("MainMenu1"));
  // Resizable frames.
  EXPECT_NE(Form2().minimumSize(), Form2().maximumSize());
  EXPECT_NE(Form3().minimumSize(), Form3().maximumSize());
}

struct Placed {
  // Also the index, less one, into the arrays of windows below, so a number outside 1 to 3 would
  // read past them.
  int Window;  // 1, 2 or 3
  const char* Name;
  // Relative to the parent widget; for Form1 that is the central widget, below the menu bar. Of a
  // label only the top left corner is compared, since its size follows from its text.
  QRect Geometry;
  const char* Text;  // caption or label text; nullptr for spin and file-name edits
};

// Names such as "Label1" and "SpinEdit1" occur in both working windows, so an entry is found by
// its window and its name together.
const Placed kLayout[] = {
    {1, "Button1", {16, 16, 136, 48}, "Komprese"},
    {1, "Button2", {160, 16, 136, 48}, "Dekomprese"},
    {2, "Label1", {26, 22, 140, 18}, "Obraz pro kompresi:"},
    {2, "FileNameEdit1", {26, 40, 286, 27}, nullptr},
    {2, "Label2", {26, 88, 59, 18}, "Chyba ε :"},
    {2, "FloatSpinEdit1", {104, 79, 66, 27}, nullptr},
    {2, "Label3", {26, 128, 44, 18}, "Min I. :"},
    {2, "SpinEdit1", {104, 119, 66, 27}, nullptr},
    {2, "Label4", {26, 168, 48, 18}, "Max I. :"},
    {2, "SpinEdit2", {104, 159, 66, 27}, nullptr},
    {2, "Label5", {184, 128, 89, 18}, "Sk.domén D :"},
    {2, "SpinEdit3", {280, 119, 56, 27}, nullptr},
    {2, "Label6", {184, 168, 58, 18}, "rozteč l :"},
    {2, "SpinEdit4", {280, 159, 56, 27}, nullptr},
    {2, "Label7", {26, 208, 216, 18}, "Cesta pro komprimovaný obraz:"},
    {2, "FileNameEdit2", {26, 232, 286, 27}, nullptr},
    {2, "Button_Komprimuj", {26, 280, 310, 32}, "Komprimuj"},
    {3, "Label1", {24, 24, 157, 18}, "Obraz pro dekompresi:"},
    {3, "FileNameEdit1", {24, 48, 288, 27}, nullptr},
    {3, "Label2", {24, 97, 93, 18}, "Počet iterací :"},
    {3, "SpinEdit1", {184, 88, 64, 27}, nullptr},
    {3, "Label3", {24, 137, 122, 18}, "Faktor zvětšení δ :"},
    {3, "SpinEdit2", {184, 128, 64, 27}, nullptr},
    {3, "Label4", {24, 176, 233, 18}, "Cesta pro dekomprimovaný obraz:"},
    {3, "FileNameEdit2", {24, 200, 285, 27}, nullptr},
    {3, "Button_Dekomprimuj", {24, 248, 305, 32}, "Dekomprimuj"},
};

// Every control at its layout's place; a label with its layout's text, at its text's size.
void ExpectTheLayoutsPlaces(Program& program) {
  // The main window's controls are children of its central widget, while those of the other two
  // sit directly in the window.
  QWidget* windows[] = {program.Form1().centralWidget(), &program.Form2(), &program.Form3()};
  for (const Placed& p : kLayout) {
    SCOPED_TRACE(testing::Message() << "Form" << p.Window << "." << p.Name);
    QWidget* client = windows[p.Window - 1];
    auto* control = client->findChild<QWidget*>(QString::fromLatin1(p.Name));
    // A failed assertion leaves only this function, at the first missing control; the calling test
    // goes on after it.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget(), client);
    if (auto* label = qobject_cast<QLabel*>(control)) {
      EXPECT_EQ(label->pos(), p.Geometry.topLeft());
      // The width and height in the table are not used for labels: they must have the size their
      // text needs in the current font.
      EXPECT_EQ(label->size(), label->sizeHint());
      EXPECT_EQ(label->text(), QString::fromUtf8(p.Text));
      continue;
    }
    EXPECT_EQ(control->geometry(), p.Geometry);
    if (p.Text != nullptr) {
      // Only entries for push buttons reach this line with a text. A text on any other kind of
      // control would make the cast null and crash here.
      EXPECT_EQ(qobject_cast<QAbstractButton*>(control)->text(), QString::fromUtf8(p.Text));
    }
  }
}

TEST_F(WindowsTest, ControlsSitWhereTheLayoutsPutThem) { ExpectTheLayoutsPlaces(*program_); }

// Sets the application's font for as long as it lives.
class ApplicationFont {
 public:
  explicit ApplicationFont(int points) : before_(QApplication::font()) {
    // Changes a copy, so that only the size differs and before_ stays as the font to go back to.
    QFont font = before_;
    font.setPointSize(points);
    Set(font);
  }
  // Tells the widgets too, so a Program that outlives this object returns to its earlier font.
  ~ApplicationFont() { Set(before_); }
  ApplicationFont(const ApplicationFont&) = delete;
  ApplicationFont& operator=(const ApplicationFont&) = delete;

 private:
  // The running application tells every widget; the tests run no event loop of their own, so
  // they tell them as it does.
  static void Set(const QFont& font) {
    // Set before the events go out, because a widget that handles one asks the application for the
    // font and would otherwise get the old one.
    QApplication::setFont(font);
    // Covers hidden windows as well, so a window shown later already has the right font.
    for (QWidget* w : QApplication::allWidgets()) {
      // Lives on the stack, which is fine for sendEvent as it delivers before it returns;
      // postEvent would need an event on the heap.
      QEvent change(QEvent::ApplicationFontChange);
      QCoreApplication::sendEvent(w, &change);
    }
  }

  QFont before_;
};

// Nothing cut: each label has its text's size and lies inside its window under no other
// control; every control lies inside its window; the menu bar has the height its font needs.
void ExpectNothingCut(Program& program) {
  // Shown, so that the file-name edits' buttons sit beside their boxes.
  for (QWidget* w : {static_cast<QWidget*>(&program.Form1()), static_cast<QWidget*>(&program.Form2()),
                     static_cast<QWidget*>(&program.Form3())}) {
    w->show();
  }
  QWidget* clients[] = {program.Form1().centralWidget(), &program.Form2(), &program.Form3()};
  for (QWidget* client : clients) {
    // The main window's room is worked out from the window and the menu bar, so a bar that grows
    // with the font takes its height from the controls. In the platform's font this is 112 - 25 =
    // 87.
    const QRect inside = client == program.Form1().centralWidget()
                             ? QRect(QPoint(0, 0), QSize(program.Form1().width(),
                                                         program.Form1().height() -
                                                             program.Form1().menuBar()->height()))
                             : client->rect();
    // Direct children only: their geometry is in the client's coordinates, whereas the parts
    // inside a spin box are placed relative to that box.
    const QList<QWidget*> controls = client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) {
      SCOPED_TRACE(control->objectName().toStdString());
      EXPECT_TRUE(inside.contains(control->geometry()));
      auto* label = qobject_cast<QLabel*>(control);
      if (label == nullptr) continue;
      // A label smaller than its hint would cut its text.
      EXPECT_EQ(label->size(), label->sizeHint());
      // Compares each label with all its siblings, other labels included. Two controls that are
      // not labels are not compared with each other.
      for (QWidget* other : controls) {
        if (other == label) continue;
        EXPECT_FALSE(label->geometry().intersects(other->geometry())) << other->objectName().toStdString();
      }
    }
  }
  QMenuBar* bar = program.Form1().menuBar();
  // At least, not exactly: the bar may be taller than its font needs, but not lower.
  EXPECT_GE(bar->height(), bar->sizeHint().height());
}

// A larger desktop font (11 pt at 120 dpi draws as 14 pt at 96 dpi), at start and while the
// program runs; back at the platform's font the layouts are as they were.
TEST_F(WindowsTest, NoLabelIsCutInALargerFont) {
  for (int points : {11, 14, 20}) {
    SCOPED_TRACE(points);
    {
      SCOPED_TRACE("from the start");
      ApplicationFont font(points);
      // The font is already set, so the windows are laid out in it from their construction. The
      // new Program is complete before the assignment destroys the old one, so two exist for a
      // moment.
      program_ = std::make_unique<Program>([this] { ++ends_; });
      ExpectNothingCut(*program_);
    }
    // The font above has been restored by now, so this Program starts at the platform's font and
    // meets the larger one only while it runs.
    program_ = std::make_unique<Program>([this] { ++ends_; });
    {
      SCOPED_TRACE("while running");
      ApplicationFont font(points);
      // Lets events posted because of the font change be handled before anything is measured.
      QApplication::processEvents();
      ExpectNothingCut(*program_);
    }
    QApplication::processEvents();
    // The inner block has put the font back. Places and window sizes must return exactly, or
    // growth would add up over repeated font changes.
    ExpectTheLayoutsPlaces(*program_);
    EXPECT_EQ(program_->Form2().size(), QSize(352, 322));
    EXPECT_EQ(program_->Form3().size(), QSize(353, 294));
    EXPECT_EQ(program_->Form1().size(), QSize(312, 112));
  }
}

struct WholeSpin {
  int Window;
  const char* Name;
  // Both ends of the range belong to it, as the test sets values just beyond them and expects the
  // ends.
  int Minimum, Maximum, Initial;
};

const WholeSpin kWholeSpins[] = {
    {2, "SpinEdit1", 1, 100, 1},  {2, "SpinEdit2", 1, 100, 1}, {2, "SpinEdit3", 1, 3, 3},
    {2, "SpinEdit4", 1, 100, 4},  {3, "SpinEdit1", 1, 100, 10}, {3, "SpinEdit2", 1, 100, 1},
};

// The initial value is read before the limits are tried, since those writes change it.
TEST_F(WindowsTest, SpinEditsHaveTheirRangesStepsAndInitialValues) {
  QWidget* windows[] = {&Form1(), &Form2(), &Form3()};
  for (const WholeSpin& s : kWholeSpins) {
    SCOPED_TRACE(testing::Message() << "Form" << s.Window << "." << s.Name);
    auto* spin = Control<QSpinBox>(*windows[s.Window - 1], s.Name);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), s.Minimum);
    EXPECT_EQ(spin->maximum(), s.Maximum);
    EXPECT_EQ(spin->singleStep(), 1);
    EXPECT_EQ(spin->value(), s.Initial);
    // One past either end must be held at that end: for Form2's SpinEdit3, with its range of 1 to
    // 3, setting 4 gives 3 and setting 0 gives 1.
    spin->setValue(s.Maximum + 1);
    EXPECT_EQ(spin->value(), s.Maximum);
    spin->setValue(s.Minimum - 1);
    EXPECT_EQ(spin->value(), s.Minimum);
  }
  auto* epsilon = Control<QDoubleSpinBox>(Form2(), "FloatSpinEdit1");
  ASSERT_NE(epsilon, nullptr);
  EXPECT_EQ(epsilon->decimals(), 2);
  EXPECT_DOUBLE_EQ(epsilon->minimum(), 0.0);
  EXPECT_DOUBLE_EQ(epsilon->maximum(), 100.0);
  EXPECT_DOUBLE_EQ(epsilon->singleStep(), 0.05);
  EXPECT_DOUBLE_EQ(epsilon->value(), 2.0);
  // One step from the initial 2.00 is 2.05, which shows the step in use and not just its stored
  // value.
  epsilon->stepUp();
  EXPECT_DOUBLE_EQ(epsilon->value(), 2.05);
  // With two decimals the box rounds what it is given, so 1.234 is kept as 1.23.
  epsilon->setValue(1.234);
  EXPECT_DOUBLE_EQ(epsilon->value(), 1.23);
}

TEST_F(WindowsTest, FileNameEditsAreEmptyWithTheirFilters) {
  // The cases come with the window each edit belongs to, as both working windows use the same
  // names for theirs.
  for (const FileNameEditCase& e : FileNameEditCases()) {
    SCOPED_TRACE(e.Name);
    auto* edit = Control<FileNameEdit>(*e.Window, e.Name);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(edit->filter(), QString::fromLatin1(e.Filter));
    EXPECT_EQ(edit->picturePreview(), e.Preview);
  }
}

TEST_F(WindowsTest, MenuSouborHoldsItsFourItems) {
  QMenuBar* bar = Form1().menuBar();
  ASSERT_EQ(bar->actions().size(), 1);
  auto* soubor = Control<QMenu>(Form1(), "MenuItem1");
  ASSERT_NE(soubor, nullptr);
  // The menu has to be the one hanging in the bar; finding it by name alone would not prove that.
  EXPECT_EQ(bar->actions().first(), soubor->menuAction());
  EXPECT_EQ(soubor->title(), QStringLiteral("Soubor"));
  const QList<QAction*> items = soubor->actions();
  // Stops the test here on a wrong count, as the lines below index the items up to 3.
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->objectName(), QStringLiteral("MenuItem4"));
  EXPECT_EQ(items[0]->text(), QStringLiteral("Komprimuj"));
  EXPECT_EQ(items[1]->objectName(), QStringLiteral("MenuItem5"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("Dekomprimuj"));
  EXPECT_EQ(items[2]->objectName(), QStringLiteral("MenuItem9"));
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3]->objectName(), QStringLiteral("MenuItem10"));
  EXPECT_EQ(items[3]->text(), QStringLiteral("Konec"));
}

TEST_F(WindowsTest, TheSeparatorIsABareLine) {
  auto* soubor = Control<QMenu>(Form1(), "MenuItem1");
  ASSERT_NE(soubor, nullptr);
  // A menu with the same texts and an ordinary separator, to serve as the model for how the line
  // should look in the current style.
  QMenu plain;
  for (QAction* item : soubor->actions()) {
    if (item->isSeparator()) {
      plain.addSeparator();
    } else {
      plain.addAction(item->text());
    }
  }
  // Neither menu has been shown: both take their size as a popup would.
  for (QMenu* menu : {soubor, &plain}) menu->adjustSize();
  QAction* separator = soubor->actions()[2];
  ASSERT_TRUE(separator->isSeparator());
  const QRect area = soubor->actionGeometry(separator);
  // Both separators must cover the same rectangle; otherwise the images below could differ, or
  // match, for reasons of place alone.
  ASSERT_EQ(plain.actionGeometry(plain.actions()[2]), area);
  // Compares pixels, so any text or icon drawn on the program's separator would show up as a
  // difference.
  EXPECT_EQ(soubor->grab(area).toImage(), plain.grab(area).toImage());
}

TEST_F(WindowsTest, TabRunsThroughTheMainWindowsButtons) {
  const QStringList order = {"Button1", "Button2"};
  EXPECT_EQ(TabRound(Form1(), order), order + QStringList{"Button1"});
}

TEST_F(WindowsTest, TabRunsThroughTheCompressionWindowInItsOrder) {
  // The window is hidden at the start and could be neither activated nor given focus.
  Form2().show();
  // Not the order on screen: Tab starts at SpinEdit1 although FileNameEdit1 sits at the top of the
  // window, and it visits SpinEdit2 before FloatSpinEdit1.
  const QStringList order = {"SpinEdit1",     "SpinEdit2", "FloatSpinEdit1", "FileNameEdit1",
                             "SpinEdit3",     "SpinEdit4", "FileNameEdit2",  "Button_Komprimuj"};
  EXPECT_EQ(TabRound(Form2(), order), order + QStringList{"SpinEdit1"});
}

TEST_F(WindowsTest, TabRunsThroughTheDecompressionWindowInItsOrder) {
  Form3().show();
  // Here too both spin boxes come before the first file name, which stands above them in the
  // layout.
  const QStringList order = {"SpinEdit1", "SpinEdit2", "FileNameEdit1", "FileNameEdit2",
                             "Button_Dekomprimuj"};
  EXPECT_EQ(TabRound(Form3(), order), order + QStringList{"SpinEdit1"});
}

TEST_F(WindowsTest, WorkingWindowsOpenWithFocusOnTheirFirstFileName) {
  Control<QPushButton>(Form1(), "Button1")->click();
  // Showing a window need not make it the active one, and the focus is reported for the active
  // window only.
  Form2().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form2()));
  // The first focus is set apart from the Tab order, which begins at SpinEdit1 in both working
  // windows.
  EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(Form2(), "FileNameEdit1"));

  Control<QPushButton>(Form1(), "Button2")->click();
  Form3().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form3()));
  EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(Form3(), "FileNameEdit1"));
}

TEST_F(WindowsTest, WindowsCarryTheProgramIcon) {
  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  // Each size must be in the icon itself; a size missing from the list would have to be scaled
  // from another.
  for (int side : {16, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
  }
  // The windows set no expectation on sizes of their own: it is enough that the main window has an
  // icon at all.
  EXPECT_FALSE(Form1().windowIcon().isNull());
}

}  // namespace
}  // namespace fic::test
