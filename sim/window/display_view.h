#pragma once
// What a simulated display shows and holds, as its window presents it: the frame of
// the matrix at a moment, and the registers told in words. No widgets here, so that
// the rules are tested without a window.

#include "core/display_motion.h"
#include "sim/display_sim.h"

#include <QImage>
#include <QString>

#include <optional>

namespace sim::window {

constexpr int MATRIX_WIDTH = 48;
constexpr int MATRIX_HEIGHT = 16;

// Where the matrix takes its picture from.
enum class Source { Dark, Temporary, Input1, Input2, Clock };

// The temporary picture after a "show" command; else the picture of the input whose
// alarm signal is raised (both raised: the one with priority); else, in standby, the
// clock when its first word says so; else dark.
Source shown_source(const DisplayState& state);

// How an alarm input shows its picture, from its three speed words.
using InputMode = core::PictureMotion;
InputMode input_mode(const DisplayState& state, int input);

// The 48 x 16 frame shown `elapsed_ms` after the display began to show its source,
// its clock reading `time_of_day` (seconds since midnight).
// An input's picture moves as core::motion_frame draws it from the input's speed words.
// The clock shows hours and minutes ("09:05") in the 5 x 7 font of the simulator's
// pictures, in the digits' colour (words 3..5 of the clock block). Both clock modes
// look alike and the clock's brightness adjustment is not shown: what they change on
// a real display is not known here.
QImage shown_frame(const DisplayState& state, qint64 elapsed_ms, int time_of_day);
// True when shown_frame changes with time.
bool shown_frame_moves(const DisplayState& state);

// The display test lights the LEDs one after another, row by row, in red, then green,
// then blue; nullopt once it has run through.
std::optional<QImage> display_test_frame(qint64 elapsed_ms);
constexpr int DISPLAY_TEST_STEP_MS = 4;

// What the display's clock reads `elapsed_ms` after command 32 set it to the
// state's `clock_seconds`: seconds since midnight.
int clock_time_of_day(const DisplayState& state, qint64 elapsed_ms);

// Input register 30 for a temperature in degrees, with the sign rule of the register
// (above 60000 is negative): -553.5 .. 6000.0 in tenths.
uint16_t temperature_register(double celsius);
double temperature_celsius(uint16_t raw);
constexpr double TEMPERATURE_MIN = -553.5;
constexpr double TEMPERATURE_MAX = 6000.0;

// The status bit of an alarm input's signal (bit 1: input 1, bit 0: input 2).
int signal_bit(int input);
bool signal_raised(const DisplayState& state, int input);

// The siren sounds after the "siren" command, at a frequency set by command 26, and
// while a raised input allows it.
bool siren_sounds(const DisplayState& state);

// Texts of the window.
// The title names the display and the port it answers on (empty: not named).
QString window_title(const DisplayState& state, const QString& port);
QString source_text(const DisplayState& state, Source source);
QString identity_text(const DisplayState& state);
QString input_settings_text(const DisplayState& state, int input);
QString priority_text(const DisplayState& state);
QString brightness_text(const DisplayState& state);
QString clock_text(const DisplayState& state);
QString siren_text(const DisplayState& state);
QString service_text(const DisplayState& state);
// A command code in words, e.g. "26 — частота пьезоизлучателя".
QString command_text(int code);

}  // namespace sim::window
