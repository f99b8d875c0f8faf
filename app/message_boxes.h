// The program's message boxes: a command's note, and the report of an error no command handled.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace fic {

// Every box carries the main window's caption as its title, and shows its text as plain text:
// a file name may look like markup.
inline constexpr const char* kApplicationTitle = "Fraktální komprese - Velmor 2011";

// The title bar's font is the window manager's; the box's font in bold stands in for it. A box
// is at least as wide as its caption in this font: a short message would make it so narrow
// that the window manager cuts the title.
// Qt allows 50 pixels beside a box's caption, too few for a title bar with an icon and three
// buttons in a common window manager.
QFont CaptionFont(const QWidget& box);
inline constexpr int kCaptionRoom = 128;

// A modal box with one text and an OK button.
void ShowMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon);

// The error report's text: the message with a full stop, then what OK and Cancel do.
QString ErrorReportText(const std::string& message);

// Shows the error report; OK returns, Cancel ends the program at once.
void ReportError(const std::string& message);

// To be called inside a catch block: reports the exception being handled.
void ReportCurrentException();

// Runs a handler's body; whatever it throws is reported instead of leaving through Qt's code,
// which is not built to pass exceptions on.
void GuardedCall(const std::function<void()>& body);

}  // namespace fic
