#pragma once
// Pictures for the display from files: reading one, and fitting it to what the
// display takes (16 rows, 48 to 512 columns) the way the main window does.

#include "app/file_errors.h"
#include "app/globals.h"

#include <QImage>
#include <QSize>
#include <QString>

// A picture file that cannot be read as a picture.
class PictureFileError : public FileError {
public:
    using FileError::FileError;
};

// A picture as its file holds it, with the file's format ("BMP", "PNG").
struct PictureFile {
    QString format;
    QImage image;
};
// Throws PictureFileError naming the file and the reader's reason.
PictureFile read_picture_file(const QString& path);

// True when a picture goes to the display as it is: 16 rows, 48 to 512 columns.
bool fits_display(const QSize& size);

// The picture in 8-bit RGB (alpha dropped: transparent pixels keep the colour
// stored in them), cut from the top-left corner to 16 rows and at most 512
// columns, padded with black to at least 48.
QImage fitted_to_display(const QImage& image);

// The bitmap of a picture file fitted to the display; throws PictureFileError.
PictureBitmap display_bitmap_of_file(const QString& path);

// The colours of the engineering menu's screen fill: "red", "green", "blue",
// "white", and black for any other name.
QRgb screen_colour(const QString& color);
// A picture of the display's size (48 x 16) in one colour.
PictureBitmap screen_fill_bitmap(QRgb colour);
