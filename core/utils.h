#pragma once
// Small lookups that run the code tables backwards, the resource-file readers
// and the picture reader.

#include "core/globals.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

// One entry of device_types.txt or pcb_versions.txt.
struct ResourceEntry {
    int number = 0;
    QString description;
};
// Name -> (number, description), in the order the names first occur in the file.
using ResourceList = std::vector<std::pair<QString, ResourceEntry>>;

// The number a resource list holds for `name`. Throws std::runtime_error when
// the list (read from `file_name`) is absent or does not hold the name.
int resource_number(const std::optional<ResourceList>& list, const QString& name, const QString& file_name);

// The four reverse lookups return the key (as a number) of the last entry whose
// value equals the target, or 0.
int find_number_of_ticker_mode(const CodeTable<TickerSpeed>& table, int target_ticker_mode_speed,
                               int target_ticker_mode_offset);
int find_number_of_flashing_mode(const CodeTable<int>& table, int target_flashing_mode_speed);
int find_brightness_mode(const CodeTable<int>& table, int brightness_value);
int find_time_mode(const CodeTable<int>& table, int value);

// Key of the first entry whose value, compared as text, equals `value`;
// nullopt when no entry matches or the mode is neither 1 nor 2.
// Mode 1 compares the entry's value, mode 2 the first element (the number) of a resource entry.
std::optional<QString> get_key(const CodeTable<int>& input_dict, const QVariant& value, int mode = 1);
// Resource lists are searched in mode 2. An absent list is a failed search:
// prints the message and returns "-".
std::optional<QString> get_key(const std::optional<ResourceList>& input_dict, const QVariant& value,
                               int mode = 2);

// Base-2 digits, most significant first, padded with "0" to at least
// `bit_number` places; "-" when the value is not a whole number.
QString value_to_str_0b(const QVariant& value, int bit_number);

// Reads device_types.txt / pcb_versions.txt; nullopt when the file is missing.
std::optional<ResourceList> read_pcb_versions(const QString& path);
// Reads list_of_operators.txt; nullopt when the file is missing.
std::optional<QStringList> read_list_of_operators(const QString& path);
// True when every file exists and their sizes add up to `total_size`.
bool check_required_files(const QStringList& required_files_path_list, qint64 total_size);

// "{format} {mode} ({width}, {height})" of a picture as read from its file.
QString picture_description(const QString& format, const QImage& image);
// Red, green and blue bytes of every pixel, rows from the top, pixels from the left.
// Throws std::length_error for a picture whose bitmap would not fit in memory.
PictureBitmap rgb_bitmap(const QImage& image);

// Reads a picture file into a picture bitmap (no crop). Throws PictureFileError
// as read_picture_file (app/picture_files.h) does.
PictureBitmap get_picture_bitmap(const QString& path);
