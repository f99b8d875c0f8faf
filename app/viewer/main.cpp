// fic-view: looks inside a compressed file, pass by pass, beside its original.
#include <QCommandLineParser>

#include "app/application.h"
#include "app/viewer/viewer_window.h"

// Reads the command line, shows the window and hands it the named files before the event loop
// starts.
int main(int argc, char** argv) {
  fic::Application app(argc, argv);
  // Set before the window exists, because its QSettings find their store by these names.
  QCoreApplication::setOrganizationName(QStringLiteral("fic"));
  QCoreApplication::setApplicationName(QStringLiteral("fic-view"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Shows a compressed file: the picture after every pass, "
                                                  "its blocks, and the comparison with the original."));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("FILE.dat"), QStringLiteral("the compressed file to open"));
  const QCommandLineOption original(QStringLiteral("original"), QStringLiteral("the picture to compare with"),
                                    QStringLiteral("PICTURE"));
  parser.addOption(original);
  // Ends the program itself after --help or an unknown option.
  parser.process(app);

  fic::ViewerWindow window;
  window.show();
  // The original goes first: with no file open only its path is kept, and OpenFile then needs a
  // single decode for both.
  if (parser.isSet(original)) window.OpenOriginal(parser.value(original));
  if (!parser.positionalArguments().isEmpty()) window.OpenFile(parser.positionalArguments().first());
  return app.exec();
}
