#pragma once
// Module utils: the small lookups that run the code tables backwards. The
// resource-file readers (core/resource_files.h) and the picture reader
// (core/picture_files.h) belong to the module too and come with this header.

#include "core/globals.h"
#include "core/picture_files.h"
#include "core/resource_files.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace core {

// A name that its resource list does not hold: what was asked cannot be sent
// (the usage kind of failure).
class ResourceNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The number a resource list holds for `name`. Throws FileError when the list
// (read from `file_name`) is absent, ResourceNameError when it lacks the name.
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

}  // namespace core
