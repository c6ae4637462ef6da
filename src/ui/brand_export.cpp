// corvalin-brand-export DIRECTORY: writes the application icon, the brand
// mark on its navy square with the mirror line, as
//   DIRECTORY/scalable/apps/corvalin-host.svg
//   DIRECTORY/{16,22,24,32,48,64,128,256}x{…}/apps/corvalin-host.png

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "ui/brand_mark.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvalin-brand-export DIRECTORY\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  using namespace corvalin::ui;
  const BrandMarkStyle style{kBrandNavy, true};
  const QDir root(QString::fromLocal8Bit(argv[1]));
  const QString scalable = root.filePath(QStringLiteral("scalable/apps"));
  QDir().mkpath(scalable);
  QFile svg(scalable + QStringLiteral("/corvalin-host.svg"));
  if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(brandMarkSvg(style).toUtf8()) < 0) {
    std::fprintf(stderr, "corvalin-brand-export: cannot write %s\n", qPrintable(svg.fileName()));
    return 1;
  }
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = root.filePath(QStringLiteral("%1x%1/apps").arg(side));
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/corvalin-host.png");
    if (!renderBrandMark(side, style).save(file, "PNG")) {
      std::fprintf(stderr, "corvalin-brand-export: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
