/*
 * Loads picture files for the display and turns them into the RGB byte bitmaps sent to it.
 * read_picture_file accepts BMP, PNG and JPEG, refuses a picture over PICTURE_MAX_PIXELS by the
 * header's size before decoding and again by the decoded size, and reports each failure as a
 * PictureFileError naming the file. fit_to_display crops or pads to a 16-row box 48 to 512 columns
 * wide, and rgb_bitmap flattens an image to rows of RGB bytes. display_bitmap_of_file chains the
 * three; get_picture_bitmap skips the fitting and prints the picture's description.
 */
#include "core/picture_files.h"

#include "core/console.h"

#include <QImageReader>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace core {

namespace {

void refuse_if_too_big(const QString& path, const QSize& size)
{
    // qint64 keeps width times height from overflowing int; the (-1, -1) of an unknown size gives
    // 1 and passes.
    const qint64 width = size.width();
    const qint64 height = size.height();
    if (width * height <= PICTURE_MAX_PIXELS)
        return;
    throw PictureFileError(QStringLiteral("Изображение %1 слишком большое: %2х%3 пикселей, допускается не более %4 "
                                            "пикселей")
                                 .arg(path)
                                 .arg(width)
                                 .arg(height)
                                 .arg(PICTURE_MAX_PIXELS)
                                 .toStdString());
}

// The reader's own texts are Qt's English ones wherever Qt's translation is not
// installed (lumta-ctl); the few kinds it tells apart are said here.
QString reader_failure(QImageReader::ImageReaderError error)
{
    switch (error) {
    case QImageReader::FileNotFoundError:
        return QStringLiteral("файл не найден");
    case QImageReader::DeviceError:
        return QStringLiteral("ошибка чтения файла");
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("файл не является изображением BMP, PNG или JPEG");
    default:
        return QStringLiteral("файл повреждён");
    }
}

}  // namespace

QSize picture_header_size(QImageReader& reader)
{
    const QSize size = reader.size();
    // A QSize() is the reader's answer when the header gives no size; returned unchanged so the
    // product in refuse_if_too_big stays small.
    if (size == QSize())
        return {};  // the header gives none
    // The absolute values make a negative dimension count by its magnitude in the size check.
    return {qAbs(size.width()), qAbs(size.height())};
}

PictureFile read_picture_file(const QString& path)
{
    QImageReader reader(path);
    PictureFile file;
    // Empty when Qt cannot identify the file; the format check is then skipped and read() fails
    // with a message from reader_failure.
    file.format = QString::fromLatin1(reader.format()).toUpper();
    // The formats of the file dialog, whose header gives the size that is decoded.
    // Not GIF, for one: its header gives the first frame's size, while the whole
    // screen is decoded (a 34-byte file decodes 65535 x 1791 pixels).
    const bool known_format = file.format == QLatin1String("BMP") || file.format == QLatin1String("PNG") ||
                              file.format == QLatin1String("JPEG");
    if (!file.format.isEmpty() && !known_format) {
        throw PictureFileError(QStringLiteral("Невозможно открыть изображение %1: формат %2 не поддерживается, "
                                                "допускаются BMP, PNG и JPEG")
                                     .arg(path, file.format)
                                     .toStdString());
    }
    // The header's size, before the picture is decoded; (-1, -1) when it gives none.
    refuse_if_too_big(path, picture_header_size(reader));
    // Decoding happens only after the header's size passed the limit.
    file.image = reader.read();
    if (file.image.isNull()) {
        throw PictureFileError(QStringLiteral("Невозможно открыть изображение %1: %2")
                                     .arg(path, reader_failure(reader.error()))
                                     .toStdString());
    }
    // A format whose header gives no size is checked here, after decoding.
    refuse_if_too_big(path, file.image.size());  // a format whose header gives no size
    return file;
}

bool picture_fits_display(const QSize& size)
{
    // The same widths for which display_box leaves the width unchanged, with exactly 16 rows.
    return size.height() == IMAGE_MAX_HEIGHT_IN_PIXELS && size.width() >= DISPLAY_SIZE_OX &&
           size.width() <= IMAGE_MAX_WIDTH_IN_PIXELS;
}

// Example: 30 x 20 gives 48 x 16, 600 x 16 gives 512 x 16, and 100 x 5 gives 100 x 16.
QSize display_box(const QSize& size)
{
    if (size.width() > IMAGE_MAX_WIDTH_IN_PIXELS)
        return {IMAGE_MAX_WIDTH_IN_PIXELS, IMAGE_MAX_HEIGHT_IN_PIXELS};
    if (size.width() < DISPLAY_SIZE_OX)
        return {DISPLAY_SIZE_OX, IMAGE_MAX_HEIGHT_IN_PIXELS};
    return {size.width(), IMAGE_MAX_HEIGHT_IN_PIXELS};
}

QImage fit_to_display(const QImage& picture)
{
    const QSize box = display_box(picture.size());
    QImage fitted(box, QImage::Format_RGB888);
    fitted.fill(Qt::black);
    // Example: a 30 x 20 picture keeps its 30 x 16 top-left part; the rest of the 48 x 16 box
    // stays black.
    const QRect kept = picture.rect().intersected(QRect(QPoint(0, 0), box));
    if (kept.isEmpty())
        return fitted;
    // Outside the picture copy() would give colour index 0 of a palette picture, not black.
    const QImage part = picture.copy(kept).convertToFormat(QImage::Format_RGB888);
    // A null result here means the copy or the conversion could not be allocated.
    if (part.isNull())
        throw std::runtime_error("Недостаточно памяти для преобразования изображения");
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(fitted.scanLine(y), part.constScanLine(y), static_cast<size_t>(part.width()) * 3);
    return fitted;
}

PictureBitmap display_bitmap_of_file(const QString& path)
{
    return rgb_bitmap(fit_to_display(read_picture_file(path).image));
}

QRgb screen_colour(const QString& color)
{
    // Any other name, an empty one included, gives black.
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

namespace {

// Colour mode of a picture file as the operator knows it from image tools.
QString colour_mode(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return QStringLiteral("1");
    case QImage::Format_Indexed8:
        return image.isGrayscale() ? QStringLiteral("L") : QStringLiteral("P");
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return QStringLiteral("L");
    default:
        return image.hasAlphaChannel() ? QStringLiteral("RGBA") : QStringLiteral("RGB");
    }
}

}  // namespace

QString picture_description(const QString& format, const QImage& image)
{
    return QStringLiteral("%1 %2 (%3, %4)")
        .arg(format, colour_mode(image))
        .arg(image.width())
        .arg(image.height());
}

PictureBitmap rgb_bitmap(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const qint64 row_bytes = qint64(rgb.width()) * 3;
    // QByteArray sizes are int; a 512 x 16 picture needs only 24576 bytes, but rgb_bitmap also
    // takes unfitted images.
    if (row_bytes * rgb.height() > std::numeric_limits<int>::max())
        throw std::length_error("изображение слишком большое для передачи");
    PictureBitmap bitmap;
    bitmap.reserve(static_cast<int>(row_bytes * rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        bitmap.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), static_cast<int>(row_bytes));
    return bitmap;
}

PictureBitmap get_picture_bitmap(const QString& path)
{
    const PictureFile file = read_picture_file(path);
    const PictureBitmap bitmap = rgb_bitmap(file.image);
    console_print(QStringLiteral("Загружено изображение: ") + picture_description(file.format, file.image));
    return bitmap;
}

}  // namespace core
