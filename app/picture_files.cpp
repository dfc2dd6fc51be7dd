#include "app/picture_files.h"

#include "app/utils.h"

#include <QImageReader>

namespace {

// The cut box, from the top-left corner: 512 wide at most, 48 at least, 16 rows.
QSize fitted_size(const QSize& size)
{
    if (size.width() > IMAGE_MAX_WIDTH_IN_PIXELS)
        return {IMAGE_MAX_WIDTH_IN_PIXELS, IMAGE_MAX_HEIGHT_IN_PIXELS};
    if (size.width() < DISPLAY_SIZE_OX)
        return {DISPLAY_SIZE_OX, IMAGE_MAX_HEIGHT_IN_PIXELS};
    return {size.width(), IMAGE_MAX_HEIGHT_IN_PIXELS};
}

}  // namespace

PictureFile read_picture_file(const QString& path)
{
    QImageReader reader(path);
    PictureFile picture;
    picture.format = QString::fromLatin1(reader.format()).toUpper();
    picture.image = reader.read();
    if (picture.image.isNull()) {
        throw PictureFileError(
            QStringLiteral("Невозможно открыть изображение %1: %2").arg(path, reader.errorString()).toStdString());
    }
    return picture;
}

bool fits_display(const QSize& size)
{
    return size.height() == IMAGE_MAX_HEIGHT_IN_PIXELS && size.width() >= DISPLAY_SIZE_OX &&
           size.width() <= IMAGE_MAX_WIDTH_IN_PIXELS;
}

QImage fitted_to_display(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (fits_display(rgb.size()))
        return rgb;
    // copy() fills the part of the box beyond the picture with zeros: black.
    return rgb.copy(QRect(QPoint(0, 0), fitted_size(rgb.size())));
}

PictureBitmap display_bitmap_of_file(const QString& path)
{
    return rgb_bitmap(fitted_to_display(read_picture_file(path).image));
}

QRgb screen_colour(const QString& color)
{
    if (color == QLatin1String("white"))
        return qRgb(255, 255, 255);
    if (color == QLatin1String("red"))
        return qRgb(255, 0, 0);
    if (color == QLatin1String("green"))
        return qRgb(0, 255, 0);
    if (color == QLatin1String("blue"))
        return qRgb(0, 0, 255);
    return qRgb(0, 0, 0);
}

PictureBitmap screen_fill_bitmap(QRgb colour)
{
    QImage screen(DISPLAY_SIZE_OX, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    screen.fill(colour);
    return rgb_bitmap(screen);
}
