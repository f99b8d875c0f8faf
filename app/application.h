// The application object: the program's icon, and the last stop for errors inside Qt's events.
#pragma once

#include <QApplication>

namespace fic {

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  // Reports what a handler let through instead of letting it end the program.
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace fic
