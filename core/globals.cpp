/*
 * Defines the code tables declared in globals.h; each table's key order is the order of the
 * window's lists, and each value is what the display is sent for that key.
 */
#include "core/globals.h"

namespace core {

// 48 columns of 48 bytes, all zero: 2304 bytes, one black 48 x 16 RGB picture.
const PictureBitmap BLACK_PICTURE_BITMAP(DISPLAY_SIZE_OX * BYTES_PER_PICTURE_COLUMN, '\0');

const CodeTable<int> BAUDRATES_LIST = {
    {"2400", 2}, {"4800", 3}, {"9600", 4}, {"19200", 5}, {"38400", 6}, {"115200", 7},
};

const QStringList DEVICE_MODE = {
    QStringLiteral("Статичный"),
    QStringLiteral("Мигание"),
    QStringLiteral("Бегущая строка"),
};

const CodeTable<int> BRIGHTNESS_MODES = {
    {"1", 1400}, {"2", 1600}, {"3", 1825}, {"4", 2040}, {"5", 2240},
};

// "2" is 2050, not 2000: the display's own value.
const CodeTable<int> FLASHING_MODE_SPEED = {
    {"1", 4000}, {"2", 2050}, {"3", 1333}, {"4", 1000}, {"5", 800},
    {"6", 667},  {"7", 571},  {"8", 500},  {"9", 400},  {"10", 333},
};

// Numbers 1 to 5 shift one column with shrinking delays, 6 to 10 two columns; number 6 moves 2
// columns every 45 ms.
const CodeTable<TickerSpeed> TICKER_MODE_SPEED = {
    {"1", {61, 1}}, {"2", {45, 1}}, {"3", {35, 1}}, {"4", {28, 1}}, {"5", {23, 1}},
    {"6", {45, 2}}, {"7", {35, 2}}, {"8", {28, 2}}, {"9", {23, 2}}, {"10", {20, 2}},
};

const CodeTable<int> TIME_ON_DISPLAY_MODES = {
    {"1", 1}, {"2", 2},
};

}  // namespace core
