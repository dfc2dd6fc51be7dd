#pragma once
// How a display shows the picture of an alarm input over time: standing,
// flashing, or running as a line. The simulated display's window and the
// picture editor's preview draw it the same way, from the speed words the
// configurator sends (FLASHING_MODE_SPEED, TICKER_MODE_SPEED). These timings are
// the simulator's reading of the words, not measured on a real display.

#include <QImage>
#include <QtGlobal>

namespace core {

struct PictureMotion {
    enum Kind { Static, Flashing, RunningLine } kind = Static;
    int flashing_speed = 0;  // the flashing speed word: a period of that many ms, half lit, half dark
    int ticker_speed = 0;    // the running-line speed word: ms between two shifts
    int ticker_offset = 1;   // the running-line shift word: columns moved at each shift
};

// The motion of a display mode (the index of DEVICE_MODE: static, flashing,
// running line) at a speed number 1..10 of the window's list; a number outside
// the list leaves the picture standing.
PictureMotion motion_of_mode(int mode, int speed_number);

// The 48 x 16 frame shown `elapsed_ms` after the display began to show
// `picture` (16 rows, any width) with `motion`. A picture wider than the matrix
// runs as a line, moving `ticker_offset` columns every `ticker_speed` ms, with a
// dark matrix width between the end of the line and its next start; one no
// wider than the matrix, or with no shift, stands. In flashing mode any picture
// flashes, lit for the first half of each period.
QImage motion_frame(const QImage& picture, const PictureMotion& motion, qint64 elapsed_ms);
// The motion as a picture of that width shows it: a running line that cannot
// run, or flashing without a period, stands.
PictureMotion motion_as_shown(const PictureMotion& motion, int picture_width);
// True when motion_frame changes with time for a picture of that width.
bool motion_moves(const PictureMotion& motion, int picture_width);

// How often a moving picture's frame is drawn anew.
constexpr int MOTION_FRAME_INTERVAL_MS = 20;

}  // namespace core
