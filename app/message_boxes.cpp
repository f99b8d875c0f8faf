// The program's message boxes: a command's note, and the report of an error no command handled.
#include "app/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

#include <cstdlib>
#include <exception>
#include <new>

namespace fic {

namespace {

// Plain text, and wide enough for the caption.
void PrepareBox(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  const int width =
      QFontMetrics(CaptionFont(box)).horizontalAdvance(box.windowTitle()) + kCaptionRoom;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

}  // namespace

QFont CaptionFont(const QWidget& box) {
  QFont bold = box.font();
  bold.setBold(true);
  return bold;
}

void ShowMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok, parent);
  PrepareBox(box);
  box.exec();
}

QString ErrorReportText(const std::string& message) {
  QString text = QString::fromStdString(message);
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.") +
         QStringLiteral("\nPress Cancel to kill the program.");
}

void ReportError(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                  ErrorReportText(message), QMessageBox::Ok | QMessageBox::Cancel,
                  QApplication::activeWindow());
  PrepareBox(box);
  box.setDefaultButton(QMessageBox::Ok);
  // A stray Escape should not kill the program; only the Cancel button does.
  box.setEscapeButton(QMessageBox::Ok);
  if (box.exec() == QMessageBox::Cancel) {
    // "At once": no unwinding and no more events, whatever state the error left behind.
    std::_Exit(EXIT_FAILURE);
  }
}

void ReportCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    ReportError("Out of memory");
  } catch (const std::exception& e) {
    ReportError(e.what());
  } catch (...) {
    ReportError("Unknown error");
  }
}

void GuardedCall(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    ReportCurrentException();
  }
}

}  // namespace fic
