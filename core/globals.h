#pragma once
// Constants and code tables shared by more than one module.

#include "core/version.h"  // VERSION, made from the project's version

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace core {

// An ordered table: the keys fill the window's lists in this order, the values
// are what the display understands.
template <class Value>
using CodeTable = std::vector<std::pair<QString, Value>>;

// A picture: RGB bytes, row by row from the top-left, 16 rows; 48 bytes per column.
using PictureBitmap = QByteArray;

struct TickerSpeed {
    int ticker_mode_speed;
    int ticker_mode_offset;
};

constexpr int IMAGE_MAX_WIDTH_IN_PIXELS = 512;
constexpr int IMAGE_MAX_HEIGHT_IN_PIXELS = 16;
constexpr int DISPLAY_SIZE_OX = 48;
constexpr int BYTES_PER_PICTURE_COLUMN = IMAGE_MAX_HEIGHT_IN_PIXELS * 3;

// All-black picture, 48 x 16.
extern const PictureBitmap BLACK_PICTURE_BITMAP;

inline const QString TEMP_FOLDER_PATH = QStringLiteral("TEMP");
inline const QString RESOURCES_FOLDER = QStringLiteral("resources");
inline const QString REPORTS_FOLDER = QStringLiteral("reports");
inline const QString REPORTS_TEMPLATES_FOLDER = QStringLiteral("templates");
inline const QString TEST_PICTURES_FOLDER = QStringLiteral("test_pictures");
inline const QString REPORTS_TEMPLATES_FILENAME = QStringLiteral("Report_template.xlsx");
inline const QString SETTINGS_PATH = QStringLiteral("settings.ini");
inline const QString ICON_FILENAME = QStringLiteral("icon.ico");
inline const QString LOGO_FILENAME = QStringLiteral("logo.png");
inline const QString DEVICE_TYPES_FILENAME = QStringLiteral("device_types.txt");
inline const QString PCB_VERSIONS_FILENAME = QStringLiteral("pcb_versions.txt");
inline const QString LIST_OF_OPERATORS_FILENAME = QStringLiteral("list_of_operators.txt");

// The icon and the logo are shown only when both exist and their sizes add up
// to this total (tools/make_resources.py prints it when it remakes them).
inline const QStringList REQUIRED_FILES_PATH_LIST = {
    RESOURCES_FOLDER + QDir::separator() + ICON_FILENAME,
    RESOURCES_FOLDER + QDir::separator() + LOGO_FILENAME,
};
constexpr qint64 REQUIRED_FILES_TOTAL_SIZE = 6198;

// Speed in bit/s (text) -> the display's baud-rate index.
extern const CodeTable<int> BAUDRATES_LIST;
// Display modes of an alarm input, in list order: static, flashing, running line.
extern const QStringList DEVICE_MODE;
// Brightness level -> consumption limit sent for it.
extern const CodeTable<int> BRIGHTNESS_MODES;
// Flashing speed number -> the display's flashing speed value.
extern const CodeTable<int> FLASHING_MODE_SPEED;
// Running-line speed number -> (shift speed, shift size).
extern const CodeTable<TickerSpeed> TICKER_MODE_SPEED;
// Clock mode number -> the display's time_mode value.
extern const CodeTable<int> TIME_ON_DISPLAY_MODES;

}  // namespace core
