#pragma once
// Pictures of the simulated display: drawing the default ones, and converting to and
// from images for the PNG files a person opens and for state files.

#include "sim/display_sim.h"

#include <QImage>

namespace sim {

constexpr int PICTURE_HEIGHT = 16;
constexpr int BYTES_PER_COLUMN = PICTURE_HEIGHT * 3;

// True when the bitmap holds exactly width * 48 bytes of a non-empty picture.
bool picture_is_whole(const Picture& picture);

// Rows below 16 are cut; missing rows stay black.
Picture picture_from_image(const QImage& image);
QImage image_of_picture(const Picture& picture);

// Writes the picture as PNG, replacing the file at once; an empty picture removes the
// file. Throws std::runtime_error when the file cannot be written.
void save_picture_png(const Picture& picture, const QString& path);

// A picture of one colour.
Picture filled_picture(int width, QRgb color);
// Text in a 5 x 7 pixel font (digits, ':', blank and the letters of "ВХОД") centred
// in the picture; other characters stay blank. No font rendering needed.
void draw_text(Picture& picture, const QString& text, QRgb color);
// The same text in a framed picture of its own.
Picture text_picture(const QString& text, int width, QRgb text_color, QRgb frame_color);

}  // namespace sim
