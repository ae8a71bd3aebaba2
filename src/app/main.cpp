/*
 * Starts a Qt application that shows one label and runs its event loop.
 */
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window("rivar");
  window.show();
  return app.exec();
}
