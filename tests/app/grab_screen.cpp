// Saves a picture of the X screen, or of a part of it, as PNG: for the
// end-to-end test's record of a failure, and for the README's pictures.
//   grab_screen OUT.png [X Y WIDTH HEIGHT]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: grab_screen OUT.png [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  QPixmap picture = screen->grabWindow(0);
  if (argc == 6) {
    picture = picture.copy(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                           std::atoi(argv[5]));
  }
  return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
