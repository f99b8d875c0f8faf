// fic-gui: the three windows of the fractal image compressor.
#include "app/application.h"
#include "app/program.h"

int main(int argc, char** argv) {
  fic::Application app(argc, argv);
  fic::Program program;
  program.Start();
  return app.exec();
}
