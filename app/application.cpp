// The application object: the program's icon, and the last stop for errors inside Qt's events.
#include "app/application.h"

#include "app/main_icon.h"
#include "app/message_boxes.h"

namespace fic {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setWindowIcon(LoadMainIcon());
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportCurrentException();
    return false;
  }
}

}  // namespace fic
