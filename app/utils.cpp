#include "app/utils.h"

#include "app/console.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// The table keys are whole numbers written as text ("1" to "10").
int key_number(const QString& key)
{
    return key.toInt();
}

template <class Value, class Matches>
int find_last_key(const CodeTable<Value>& table, Matches matches)
{
    int result = 0;
    for (const auto& [key, value] : table) {
        if (matches(value))
            result = key_number(key);
    }
    return result;
}

// A number as its text, the way it would be printed: 7 and "7" compare equal.
QString value_text(const QVariant& value)
{
    if (value.userType() == QMetaType::Double) {
        const double number = value.toDouble();
        if (std::floor(number) == number)
            return QString::number(static_cast<qlonglong>(number)) + QStringLiteral(".0");
    }
    return value.toString();
}

}  // namespace

int find_number_of_ticker_mode(const CodeTable<TickerSpeed>& table, int target_ticker_mode_speed,
                               int target_ticker_mode_offset)
{
    return find_last_key(table, [&](const TickerSpeed& speed) {
        return speed.ticker_mode_speed == target_ticker_mode_speed &&
               speed.ticker_mode_offset == target_ticker_mode_offset;
    });
}

int find_number_of_flashing_mode(const CodeTable<int>& table, int target_flashing_mode_speed)
{
    return find_last_key(table, [&](int value) { return value == target_flashing_mode_speed; });
}

int find_brightness_mode(const CodeTable<int>& table, int brightness_value)
{
    return find_last_key(table, [&](int value) { return value == brightness_value; });
}

int find_time_mode(const CodeTable<int>& table, int value)
{
    return find_last_key(table, [&](int entry) { return entry == value; });
}

std::optional<QString> get_key(const CodeTable<int>& input_dict, const QVariant& value, int mode)
{
    const QString target = value_text(value);
    if (mode == 2) {
        // The entries of a code table are plain numbers, with no first element to compare.
        if (!input_dict.empty()) {
            console_print(QStringLiteral("Ошибка в функции get_key. Значение не найдено"));
            return QStringLiteral("-");
        }
        return std::nullopt;
    }
    if (mode != 1)
        return std::nullopt;
    for (const auto& [key, entry] : input_dict) {
        if (QString::number(entry) == target)
            return key;
    }
    return std::nullopt;
}

std::optional<QString> get_key(const std::optional<ResourceList>& input_dict, const QVariant& value, int mode)
{
    if (!input_dict) {
        console_print(QStringLiteral("Ошибка в функции get_key. Значение не найдено"));
        return QStringLiteral("-");
    }
    if (mode != 2)
        return std::nullopt;  // a (number, description) pair never reads as a bare number
    const QString target = value_text(value);
    for (const auto& [name, entry] : *input_dict) {
        if (QString::number(entry.number) == target)
            return name;
    }
    return std::nullopt;
}

QString value_to_str_0b(const QVariant& value, int bit_number)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("-");
    qlonglong number = 0;
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float) {
        number = static_cast<qlonglong>(value.toDouble());  // toward zero, as int() does
    } else {
        bool ok = false;
        number = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return QStringLiteral("-");
    }
    QString digits = QString::number(std::llabs(number), 2);
    if (number < 0)
        digits.prepend('-');
    return digits.rightJustified(bit_number, '0');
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
    if (row_bytes * rgb.height() > std::numeric_limits<int>::max())
        throw std::length_error("изображение слишком большое для передачи");
    PictureBitmap bitmap;
    bitmap.reserve(static_cast<int>(row_bytes * rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        bitmap.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), static_cast<int>(row_bytes));
    return bitmap;
}

namespace {

void refuse_if_too_big(const QString& path, const QSize& size)
{
    // A BMP stored top row first gives its height as a negative number.
    const qint64 width = qAbs(qint64(size.width()));
    const qint64 height = qAbs(qint64(size.height()));
    if (width * height <= PICTURE_MAX_PIXELS)
        return;
    throw std::runtime_error(QStringLiteral("Изображение %1 слишком большое: %2х%3 пикселей, допускается не более %4 "
                                            "пикселей")
                                 .arg(path)
                                 .arg(width)
                                 .arg(height)
                                 .arg(PICTURE_MAX_PIXELS)
                                 .toStdString());
}

}  // namespace

PictureFile read_picture_file(const QString& path)
{
    QImageReader reader(path);
    PictureFile file;
    file.format = QString::fromLatin1(reader.format()).toUpper();
    // The formats of the file dialog, whose header gives the size that is decoded.
    // Not GIF, for one: its header gives the first frame's size, while the whole
    // screen is decoded (a 34-byte file decodes 65535 x 1791 pixels).
    const bool known_format = file.format == QLatin1String("BMP") || file.format == QLatin1String("PNG") ||
                              file.format == QLatin1String("JPEG");
    if (!file.format.isEmpty() && !known_format) {
        throw std::runtime_error(QStringLiteral("Невозможно открыть изображение %1: формат %2 не поддерживается, "
                                                "допускаются BMP, PNG и JPEG")
                                     .arg(path, file.format)
                                     .toStdString());
    }
    // The header's size, before the picture is decoded; (-1, -1) when it gives none.
    refuse_if_too_big(path, reader.size());
    file.image = reader.read();
    if (file.image.isNull()) {
        throw std::runtime_error(QStringLiteral("Невозможно открыть изображение %1: %2")
                                     .arg(path, reader.errorString())
                                     .toStdString());
    }
    refuse_if_too_big(path, file.image.size());  // a format whose header gives no size
    return file;
}

bool picture_fits_display(const QSize& size)
{
    return size.height() == IMAGE_MAX_HEIGHT_IN_PIXELS && size.width() >= DISPLAY_SIZE_OX &&
           size.width() <= IMAGE_MAX_WIDTH_IN_PIXELS;
}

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
    const QRect kept = picture.rect().intersected(QRect(QPoint(0, 0), box));
    if (kept.isEmpty())
        return fitted;
    // Outside the picture copy() would give colour index 0 of a palette picture, not black.
    const QImage part = picture.copy(kept).convertToFormat(QImage::Format_RGB888);
    if (part.isNull())
        throw std::runtime_error("Недостаточно памяти для преобразования изображения");
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(fitted.scanLine(y), part.constScanLine(y), static_cast<size_t>(part.width()) * 3);
    return fitted;
}

PictureBitmap get_picture_bitmap(const QString& path)
{
    const PictureFile file = read_picture_file(path);
    const PictureBitmap bitmap = rgb_bitmap(file.image);
    console_print(QStringLiteral("Загружено изображение: ") + picture_description(file.format, file.image));
    return bitmap;
}
