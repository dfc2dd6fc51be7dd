#include "sim/pictures.h"

#include "core/save_file.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

using namespace core;

namespace sim {

namespace {

constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 7;

// Rows of each glyph from the top, '#' lit.
const std::map<QChar, std::array<const char*, GLYPH_HEIGHT>>& glyphs()
{
    static const std::map<QChar, std::array<const char*, GLYPH_HEIGHT>> table{
        {QChar(0x0412), {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},  // В
        {QChar(0x0425), {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},  // Х
        {QChar(0x041E), {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},  // О
        {QChar(0x0414), {"..##.", ".#.#.", ".#.#.", ".#.#.", ".#.#.", "#####", "#...#"}},  // Д
        {QChar('0'), {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {QChar('1'), {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {QChar('2'), {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {QChar('3'), {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
        {QChar('4'), {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {QChar('5'), {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
        {QChar('6'), {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
        {QChar('7'), {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
        {QChar('8'), {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
        {QChar('9'), {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
        {QChar(':'), {".....", ".....", "..#..", ".....", "..#..", ".....", "....."}},
        {QChar(' '), {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    };
    return table;
}

void set_pixel(Picture& picture, int x, int y, QRgb color)
{
    if (x < 0 || x >= picture.width || y < 0 || y >= PICTURE_HEIGHT)
        return;
    const int offset = (y * picture.width + x) * 3;
    picture.bitmap[offset] = static_cast<char>(qRed(color));
    picture.bitmap[offset + 1] = static_cast<char>(qGreen(color));
    picture.bitmap[offset + 2] = static_cast<char>(qBlue(color));
}

}  // namespace

bool picture_is_whole(const Picture& picture)
{
    return picture.width > 0 && picture.bitmap.size() == picture.width * BYTES_PER_COLUMN;
}

Picture picture_from_image(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    Picture picture = filled_picture(rgb.width(), qRgb(0, 0, 0));
    const int rows = std::min(rgb.height(), PICTURE_HEIGHT);
    for (int y = 0; y < rows; ++y)
        std::copy_n(rgb.constScanLine(y), rgb.width() * 3, picture.bitmap.data() + y * rgb.width() * 3);
    return picture;
}

QImage image_of_picture(const Picture& picture)
{
    if (!picture_is_whole(picture))
        return {};
    QImage image(picture.width, PICTURE_HEIGHT, QImage::Format_RGB888);
    for (int y = 0; y < PICTURE_HEIGHT; ++y)
        std::copy_n(picture.bitmap.constData() + y * picture.width * 3, picture.width * 3, image.scanLine(y));
    return image;
}

void save_picture_png(const Picture& picture, const QString& path)
{
    const QImage image = image_of_picture(picture);
    if (image.isNull()) {
        QFile::remove(path);
        return;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("Не удалось записать " + path.toStdString());
    write_file_atomically(path, png);
}

Picture filled_picture(int width, QRgb color)
{
    Picture picture;
    picture.width = width;
    picture.bitmap.resize(width * BYTES_PER_COLUMN);
    for (int i = 0; i < width * PICTURE_HEIGHT; ++i) {
        picture.bitmap[i * 3] = static_cast<char>(qRed(color));
        picture.bitmap[i * 3 + 1] = static_cast<char>(qGreen(color));
        picture.bitmap[i * 3 + 2] = static_cast<char>(qBlue(color));
    }
    return picture;
}

void draw_text(Picture& picture, const QString& text, QRgb color)
{
    const int text_width = text.size() * (GLYPH_WIDTH + 1) - 1;
    const int left = (picture.width - text_width) / 2;
    const int top = (PICTURE_HEIGHT - GLYPH_HEIGHT) / 2;
    for (int i = 0; i < text.size(); ++i) {
        const auto glyph = glyphs().find(text.at(i).toUpper());
        if (glyph == glyphs().end())
            continue;
        for (int row = 0; row < GLYPH_HEIGHT; ++row)
            for (int column = 0; column < GLYPH_WIDTH; ++column)
                if (glyph->second[row][column] == '#')
                    set_pixel(picture, left + i * (GLYPH_WIDTH + 1) + column, top + row, color);
    }
}

Picture text_picture(const QString& text, int width, QRgb text_color, QRgb frame_color)
{
    Picture picture = filled_picture(width, qRgb(0, 0, 0));
    for (int x = 0; x < width; ++x) {
        set_pixel(picture, x, 0, frame_color);
        set_pixel(picture, x, PICTURE_HEIGHT - 1, frame_color);
    }
    for (int y = 0; y < PICTURE_HEIGHT; ++y) {
        set_pixel(picture, 0, y, frame_color);
        set_pixel(picture, width - 1, y, frame_color);
    }
    draw_text(picture, text, text_color);
    return picture;
}

}  // namespace sim
