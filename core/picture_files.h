#pragma once
// Pictures for the display from files: reading one, and fitting it to what the
// display takes (16 rows, 48 to 512 columns) the way the main window does.

#include "core/file_errors.h"
#include "core/globals.h"

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

namespace core {

// A picture file that cannot be read as a picture.
class PictureFileError : public FileError {
public:
    using FileError::FileError;
};

// The most pixels a picture file may have: the display shows 512 x 16 at most,
// and a picture is decoded whole before it is cut, so a larger one (a header
// may claim 27000 x 27000 in a few kilobytes) costs memory and time for nothing.
constexpr qint64 PICTURE_MAX_PIXELS = 4096 * 4096;

// A picture file as read: its format name in capitals ("PNG") and the picture as stored.
struct PictureFile {
    QString format;
    QImage image;
};
// The size a picture's header gives, read before anything is decoded (a BMP
// stored top row first gives a negative height: its size is told positive).
// Invalid when the header gives none or is not of the reader's format.
QSize picture_header_size(QImageReader& reader);

// Reads a BMP, PNG or JPEG picture file. Throws PictureFileError naming the file
// when it cannot be read as a picture, is of another format, or has more than
// PICTURE_MAX_PIXELS pixels; that is checked on the size its header gives,
// before anything is decoded.
PictureFile read_picture_file(const QString& path);

// True when the picture goes to the display as it is: 16 rows, 48 to 512 columns.
bool picture_fits_display(const QSize& size);
// The box a picture is cut to, from its top-left corner: 512 x 16 when it is
// wider than 512, 48 x 16 when narrower than 48, else its width x 16.
QSize display_box(const QSize& size);
// The picture cut to its display_box in 8-bit RGB, black wherever the box
// reaches beyond it; alpha is dropped (transparent pixels keep the colour stored
// in them). Only the part inside the box is converted. A picture that fits
// comes back whole, converted.
QImage fit_to_display(const QImage& picture);

// The bitmap of a picture file fitted to the display; throws PictureFileError.
PictureBitmap display_bitmap_of_file(const QString& path);

// The colours of the engineering menu's screen fill: "red", "green", "blue",
// "white", and black for any other name.
QRgb screen_colour(const QString& color);
// A picture of the display's size (48 x 16) in one colour.
PictureBitmap screen_fill_bitmap(QRgb colour);

// "{format} {mode} ({width}, {height})" of a picture as read from its file.
QString picture_description(const QString& format, const QImage& image);
// Red, green and blue bytes of every pixel, rows from the top, pixels from the left.
// Throws std::length_error for a picture whose bitmap would not fit in memory.
PictureBitmap rgb_bitmap(const QImage& image);

// Reads a picture file into a picture bitmap (no crop). Throws PictureFileError
// as read_picture_file does.
PictureBitmap get_picture_bitmap(const QString& path);

}  // namespace core
