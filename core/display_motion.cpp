/*
 * Turns a picture and its motion settings into the frame a 48-column display shows at a given
 * moment. motion_of_mode maps a mode index and speed number to a PictureMotion through the speed
 * tables. motion_as_shown turns a motion that cannot apply to this picture into Static.
 * motion_frame and motion_moves both go through motion_as_shown, so the frame drawn and the
 * decision to keep redrawing it agree.
 */
#include "core/display_motion.h"

#include "core/globals.h"

#include <algorithm>
#include <cstring>

namespace core {

PictureMotion motion_as_shown(const PictureMotion& motion, int picture_width)
{
    PictureMotion effective = motion;
    // A running line needs a picture wider than the matrix and a positive shift and speed; the
    // speed test also guarantees motion_frame never divides by a zero ticker_speed.
    if (motion.kind == PictureMotion::RunningLine &&
        (picture_width <= DISPLAY_SIZE_OX || motion.ticker_offset <= 0 || motion.ticker_speed <= 0))
        effective.kind = PictureMotion::Static;
    // Likewise a positive flashing_speed keeps the modulo in motion_frame away from zero.
    if (motion.kind == PictureMotion::Flashing && motion.flashing_speed <= 0)
        effective.kind = PictureMotion::Static;
    return effective;
}

PictureMotion motion_of_mode(int mode, int speed_number)
{
    PictureMotion motion;
    // Example: mode 1 with speed number 4 reads index 3 of FLASHING_MODE_SPEED, a 1000 ms period;
    // any other mode or an out-of-range number returns the default Static motion.
    const auto index = static_cast<size_t>(speed_number - 1);
    if (mode == 1 && speed_number >= 1 && index < FLASHING_MODE_SPEED.size()) {
        motion.kind = PictureMotion::Flashing;
        motion.flashing_speed = FLASHING_MODE_SPEED[index].second;
    } else if (mode == 2 && speed_number >= 1 && index < TICKER_MODE_SPEED.size()) {
        motion.kind = PictureMotion::RunningLine;
        motion.ticker_speed = TICKER_MODE_SPEED[index].second.ticker_mode_speed;
        motion.ticker_offset = TICKER_MODE_SPEED[index].second.ticker_mode_offset;
    }
    return motion;
}

QImage motion_frame(const QImage& picture, const PictureMotion& motion, qint64 elapsed_ms)
{
    QImage frame(DISPLAY_SIZE_OX, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    frame.fill(Qt::black);
    if (picture.isNull())
        return frame;
    // The copies below move 3 bytes per pixel, so both images must be RGB888.
    const QImage rgb = picture.format() == QImage::Format_RGB888 ? picture
                                                                   : picture.convertToFormat(QImage::Format_RGB888);
    const int width = rgb.width();
    // Rows are capped at 16 so a taller picture never writes past the frame.
    const int rows = std::min(rgb.height(), IMAGE_MAX_HEIGHT_IN_PIXELS);
    const PictureMotion shown = motion_as_shown(motion, width);
    const qint64 elapsed = std::max<qint64>(elapsed_ms, 0);
    if (shown.kind == PictureMotion::RunningLine) {
        // The line, then a dark matrix width, over and over; it starts as a static picture would.
        const qint64 cycle = width + DISPLAY_SIZE_OX;
        // Division comes first, so the line moves in whole steps. Example: width 100, speed 35,
        // offset 2 gives cycle 148; at 700 ms, 700 / 35 = 20 steps, times 2 = 40, so matrix
        // columns 0..47 show picture columns 40..87. At 0 ms the shift is 0, as for a static
        // picture.
        const qint64 shift = elapsed / shown.ticker_speed * shown.ticker_offset % cycle;
        for (int column = 0; column < DISPLAY_SIZE_OX; ++column) {
            const qint64 source_column = (shift + column) % cycle;
            // Columns from width to cycle - 1 form the dark gap and keep the black fill.
            if (source_column >= width)
                continue;
            for (int y = 0; y < rows; ++y)
                std::memcpy(frame.scanLine(y) + column * 3, rgb.constScanLine(y) + source_column * 3, 3);
        }
        return frame;
    }
    // Dark in the second half of the period, rounded up: a 333 ms period is lit for 0..166 and
    // dark from 167.
    if (shown.kind == PictureMotion::Flashing && elapsed % shown.flashing_speed >= (shown.flashing_speed + 1) / 2)
        return frame;
    // A static picture shows its left 48 columns; a narrower one leaves the rest black.
    const int columns = std::min(width, DISPLAY_SIZE_OX);
    for (int y = 0; y < rows; ++y)
        std::memcpy(frame.scanLine(y), rgb.constScanLine(y), static_cast<size_t>(columns) * 3);
    return frame;
}

bool motion_moves(const PictureMotion& motion, int picture_width)
{
    return motion_as_shown(motion, picture_width).kind != PictureMotion::Static;
}

}  // namespace core
