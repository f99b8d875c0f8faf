// The file-name edit: its button, its dialog, the picture preview and the chosen path.
#include <QDir>
#include <QLabel>
#include <QToolButton>

#include "app/file_name_edit.h"
#include "support/test_support.h"
#include "tests/app/gui_fixture.h"

namespace fic::test {
namespace {

using FileNameEditTest = GuiTest;

// Drives the file-name edits of both windows through their button, keys, typed text and dialog.
// Tests of the dialog's setup call CreateDialog and inspect the result without running it, so
// nothing blocks. Tests that really open the dialog need a ModalAnswerer alive beforehand, since
// the click or key press returns only once the dialog is closed. The expected filter and preview
// of each edit come from FileNameEditCases in the fixture.
TEST_F(FileNameEditTest, ButtonIs23PixelsWideJustRightOfTheBox) {
  Form2().show();
  // Positions are compared below, so the window has to be on the screen and laid out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form2()));
  for (const char* name : {"FileNameEdit1", "FileNameEdit2"}) {
    SCOPED_TRACE(name);
    auto* edit = Control<FileNameEdit>(Form2(), name);
    // Control only records a failure and still returns null, so the test has to stop before using
    // the pointer.
    ASSERT_NE(edit, nullptr);
    QToolButton* button = edit->Button();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    // With the same parent, both geometries are in the same coordinates and can be compared.
    EXPECT_EQ(button->parentWidget(), edit->parentWidget());
    // The button starts in the first column past the box: with x = 10 and width 200 it covers
    // columns 210 to 232.
    EXPECT_EQ(button->geometry(), QRect(edit->x() + edit->width(), edit->y(), 23, edit->height()));
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  }
}

TEST_F(FileNameEditTest, DialogOpensFilesWithItsOneFilterSelected) {
  for (const FileNameEditCase& e : FileNameEditCases()) {
    SCOPED_TRACE(e.Name);
    auto dialog = Control<FileNameEdit>(*e.Window, e.Name)->CreateDialog();
    // Comparing whole lists also rules out a second filter.
    EXPECT_EQ(dialog->nameFilters(), QStringList{QString::fromLatin1(e.Filter)});
    EXPECT_EQ(dialog->selectedNameFilter(), QString::fromLatin1(e.Filter));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // Neither an existing file demanded nor an overwrite confirmed.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    // Checked both ways: the label has to be missing where no preview is expected.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("Preview")) != nullptr, e.Preview);
  }
}

TEST_F(FileNameEditTest, PreviewShowsTheCurrentPicture) {
  ScratchDir dir;
  const std::string picture = dir.Path("obraz.bmp");
  // Coordinates stay below 32, so x * 8 and y * 8 reach 248 at most and fit in a byte. The pixel
  // at x = 1, y = 2 becomes 0x080010.
  WriteBmp24(picture, 32, 32, [](int x, int y) { return std::uint32_t(x * 8) << 16 | y * 8; });
  auto dialog = Control<FileNameEdit>(Form2(), "FileNameEdit1")->CreateDialog();
  auto* preview = dialog->findChild<QLabel*>(QStringLiteral("Preview"));
  ASSERT_NE(preview, nullptr);
  // The signal is emitted by hand, standing in for a user moving to the file in a dialog that is
  // never shown.
  emit dialog->currentChanged(QString::fromStdString(picture));
  EXPECT_FALSE(preview->pixmap().isNull());
  EXPECT_EQ(preview->pixmap().size(), QSize(32, 32));
  // A file that can't be loaded has to clear the label, or the previous picture would stay beside
  // the wrong name.
  emit dialog->currentChanged(QString::fromStdString(dir.Path("chybi.bmp")));
  EXPECT_TRUE(preview->pixmap().isNull());
}

TEST_F(FileNameEditTest, ChosenPathReplacesTheText) {
  ScratchDir dir;
  const QString chosen = QString::fromStdString(dir.Path("novy.dat"));  // need not exist
  Form2().show();
  auto* edit = Control<FileNameEdit>(Form2(), "FileNameEdit2");
  edit->setText(QStringLiteral("stary.dat"));
  ModalAnswerer answerer;
  answerer.ChooseFile = chosen;
  edit->Button()->click();
  EXPECT_TRUE(answerer.SawFileDialog);
  EXPECT_EQ(answerer.FileDialogFilters, QStringList{QStringLiteral("*.dat")});
  EXPECT_EQ(edit->text(), QDir::toNativeSeparators(chosen));
}

TEST_F(FileNameEditTest, KeysOpenTheDialogFromTheBox) {
  struct Case {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    bool Opens;
  };
  // Each opening key is paired with the same key under the other modifier, so a handler that
  // ignored modifiers would fail.
  const Case cases[] = {{Qt::Key_Down, Qt::AltModifier, true},
                        {Qt::Key_F4, Qt::NoModifier, true},
                        {Qt::Key_Down, Qt::NoModifier, false},
                        {Qt::Key_F4, Qt::AltModifier, false}};
  ScratchDir dir;
  const QString chosen = QString::fromStdString(dir.Path("vybrany.bmp"));
  Form3().show();
  auto* edit = Control<FileNameEdit>(Form3(), "FileNameEdit2");
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(QKeyCombination(c.Modifiers, c.Key)).toString().toStdString());
    // As the window system gives the window back after a dialog.
    Form3().activateWindow();
    // Focus and keys need an active window, and the dialog of an earlier case has taken the
    // activation away.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form3()));
    // Reset for each case; otherwise the path chosen in an earlier one would remain and the keys
    // that open nothing would seem to have changed the text.
    edit->setText(QStringLiteral("stary.bmp"));
    edit->setFocus();
    // A new answerer per case starts with SawFileDialog false.
    ModalAnswerer answerer;
    answerer.ChooseFile = chosen;
    QTest::keyClick(edit, c.Key, c.Modifiers);
    EXPECT_EQ(answerer.SawFileDialog, c.Opens);
    EXPECT_EQ(edit->text().toStdString(),
              (c.Opens ? QDir::toNativeSeparators(chosen) : QStringLiteral("stary.bmp")).toStdString());
  }
}

TEST_F(FileNameEditTest, TooltipsNameTheKeys) {
  for (const FileNameEditCase& e : FileNameEditCases()) {
    SCOPED_TRACE(e.Name);
    auto* edit = Control<FileNameEdit>(*e.Window, e.Name);
    // The casts give both pointers one type, which the braced list needs.
    for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(edit->Button())}) {
      EXPECT_TRUE(w->toolTip().contains(QStringLiteral("Alt+Down"))) << w->toolTip().toStdString();
      EXPECT_TRUE(w->toolTip().contains(QStringLiteral("F4"))) << w->toolTip().toStdString();
    }
  }
}

TEST_F(FileNameEditTest, TypedTextIsThePath) {
  Form3().show();
  auto* edit = Control<FileNameEdit>(Form3(), "FileNameEdit1");
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("komprese.dat"));
  // The typed name arrives as it is, with no folder put before it.
  EXPECT_EQ(Form3().Settings().Input, "komprese.dat");
}

}  // namespace
}  // namespace fic::test
