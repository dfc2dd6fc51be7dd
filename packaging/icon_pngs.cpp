// Writes the images of a Windows icon file as PNG files for the desktop's icon
// theme: icon_pngs ICON.ico FOLDER SIZE... writes FOLDER/SIZExSIZE.png for each
// SIZE, which the icon must hold.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <map>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: icon_pngs ICON.ico FOLDER SIZE...\n");
        return 2;
    }
    std::map<int, QImage> images;  // by width, square images only
    QImageReader reader(arguments[1]);
    do {
        const QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(arguments[1]), qPrintable(reader.errorString()));
            return 1;
        }
        if (image.width() == image.height())
            images[image.width()] = image;
    } while (reader.jumpToNextImage());

    const QDir folder(arguments[2]);
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(arguments[2]));
        return 1;
    }
    for (const QString& size_text : arguments.mid(3)) {
        const auto found = images.find(size_text.toInt());
        if (found == images.end()) {
            std::fprintf(stderr, "%s holds no %s x %s image\n", qPrintable(arguments[1]), qPrintable(size_text),
                         qPrintable(size_text));
            return 1;
        }
        const QString file = folder.filePath(QStringLiteral("%1x%1.png").arg(size_text));
        if (!found->second.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
