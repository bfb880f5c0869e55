// Takes a screenshot of one X11 window for the end-to-end tests and reports
// what a test may check without a picture viewer.
//
//   kvl_grab_window <window-id> <out.png> [x,y ...] [--count #rrggbb x,y,w,h]
//
// Writes the window's contents to <out.png>; prints "x,y #rrggbb" for each
// point asked for and "count N" for the number of pixels of the given colour
// in the rectangle. Exit status 0 on success.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <window-id> <out.png> [x,y ...] [--count #rrggbb x,y,w,h]\n",
                 argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const WId window = static_cast<WId>(std::strtoull(argv[1], nullptr, 0));
  const QImage image = app.primaryScreen()->grabWindow(window).toImage();
  if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot grab window %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--count") && i + 2 < argc) {
      const QColor colour(QString::fromLocal8Bit(argv[i + 1]));
      const QStringList r = QString::fromLocal8Bit(argv[i + 2]).split(QLatin1Char(','));
      if (r.size() != 4) return 2;
      const QRect rect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
      long count = 0;
      for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
          if (image.valid(x, y) && image.pixelColor(x, y).rgb() == colour.rgb()) ++count;
        }
      }
      std::printf("count %ld\n", count);
      i += 2;
      continue;
    }
    const QStringList xy = arg.split(QLatin1Char(','));
    if (xy.size() != 2) return 2;
    const int x = xy[0].toInt(), y = xy[1].toInt();
    const QColor c = image.valid(x, y) ? image.pixelColor(x, y) : QColor();
    std::printf("%d,%d %s\n", x, y, c.name().toLatin1().constData());
  }
  return 0;
}
