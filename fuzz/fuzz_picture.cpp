// A picture file as the operator chooses it: read (its size checked from the
// header), fitted to the display as the window fits it, made into a bitmap.
// Any bytes give a bitmap of 16 rows or a refusal, never a crash.

#include "core/globals.h"
#include "core/picture_files.h"
#include "core/utils.h"
#include "fuzz/input_file.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using namespace core;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The image format plugins (GIF, ICO, JPEG) load as in the program.
    static QCoreApplication application(*argc, *argv);
    // The decoders' complaints about damaged files are expected here by the thousand.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = write_input_file(QStringLiteral("picture"), data, size);
    PictureFile file;
    try {
        file = read_picture_file(path);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const QSize size_read = file.image.size();
    if (size_read.isEmpty() || qint64(size_read.width()) * size_read.height() > PICTURE_MAX_PIXELS ||
        !QStringList({"BMP", "PNG", "JPEG"}).contains(file.format))
        std::abort();
    const bool fits = picture_fits_display(size_read);
    const QImage rgb = fits ? file.image.convertToFormat(QImage::Format_RGB888) : fit_to_display(file.image);
    const PictureBitmap bitmap = rgb_bitmap(rgb);
    // 16 rows of 48 to 512 columns, the picture's own width when it fitted.
    const QSize expected = fits ? size_read : display_box(size_read);
    if (rgb.size() != expected || expected.height() != IMAGE_MAX_HEIGHT_IN_PIXELS ||
        expected.width() < DISPLAY_SIZE_OX || expected.width() > IMAGE_MAX_WIDTH_IN_PIXELS ||
        bitmap.size() != expected.width() * BYTES_PER_PICTURE_COLUMN)
        std::abort();
    return 0;
}
