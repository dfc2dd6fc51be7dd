/*
 * Runs code tables and resource lists backwards, from a value to its key: the find_* functions
 * share find_last_key, get_key compares values as text through value_text, resource_number looks a
 * name up in a list, and value_to_str_0b writes a number in base 2 for display.
 */
#include "core/utils.h"
#include "core/file_errors.h"

#include "core/console.h"

#include <cmath>
#include <stdexcept>

namespace core {

namespace {

// The table keys are whole numbers written as text ("1" to "10").
int key_number(const QString& key)
{
    // A key that is not a whole number reads as 0, the same as no match.
    return key.toInt();
}

template <class Value, class Matches>
int find_last_key(const CodeTable<Value>& table, Matches matches)
{
    // Every entry is checked and a later match overwrites an earlier one, so of two entries
    // holding the same value the one met last in iteration wins; 0 means none matched.
    int result = 0;
    for (const auto& [key, value] : table) {
        if (matches(value))
            result = key_number(key);
    }
    return result;
}

// A number as its text, the way it would be printed: 7 and "7" compare equal.
QString value_text(const QVariant& value)
{
    // A double with no fraction becomes its integer text plus ".0" (7.0 gives "7.0"); any other
    // value uses QVariant's own text conversion.
    if (value.userType() == QMetaType::Double) {
        const double number = value.toDouble();
        if (std::floor(number) == number)
            return QString::number(static_cast<qlonglong>(number)) + QStringLiteral(".0");
    }
    return value.toString();
}

}  // namespace

int resource_number(const std::optional<ResourceList>& list, const QString& name, const QString& file_name)
{
    // An absent list is a file failure, kept apart from a present list that lacks the name.
    if (!list)
        throw FileError(QStringLiteral("список из файла %1 не загружен").arg(file_name).toStdString());
    for (const auto& [entry_name, entry] : *list) {
        if (entry_name == name)
            return entry.number;
    }
    throw ResourceNameError(QStringLiteral("«%1» нет в списке из файла %2").arg(name, file_name).toStdString());
}

int find_number_of_ticker_mode(const CodeTable<TickerSpeed>& table, int target_ticker_mode_speed,
                               int target_ticker_mode_offset)
{
    return find_last_key(table, [&](const TickerSpeed& speed) {
        return speed.ticker_mode_speed == target_ticker_mode_speed &&
               speed.ticker_mode_offset == target_ticker_mode_offset;
    });
}

int find_number_of_flashing_mode(const CodeTable<int>& table, int target_flashing_mode_speed)
{
    return find_last_key(table, [&](int value) { return value == target_flashing_mode_speed; });
}

int find_brightness_mode(const CodeTable<int>& table, int brightness_value)
{
    return find_last_key(table, [&](int value) { return value == brightness_value; });
}

int find_time_mode(const CodeTable<int>& table, int value)
{
    return find_last_key(table, [&](int entry) { return entry == value; });
}

std::optional<QString> get_key(const CodeTable<int>& input_dict, const QVariant& value, int mode)
{
    const QString target = value_text(value);
    // In mode 2 a code table is never searched: a non-empty table prints the error and gives "-",
    // an empty one gives nullopt.
    if (mode == 2) {
        // The entries of a code table are plain numbers, with no first element to compare.
        if (!input_dict.empty()) {
            console_print(QStringLiteral("Ошибка в функции get_key. Значение не найдено"));
            return QStringLiteral("-");
        }
        return std::nullopt;
    }
    if (mode != 1)
        return std::nullopt;
    for (const auto& [key, entry] : input_dict) {
        if (QString::number(entry) == target)
            return key;
    }
    return std::nullopt;
}

std::optional<QString> get_key(const std::optional<ResourceList>& input_dict, const QVariant& value, int mode)
{
    // An absent list is a failed search in every mode: it prints and gives "-" before the mode is
    // looked at.
    if (!input_dict) {
        console_print(QStringLiteral("Ошибка в функции get_key. Значение не найдено"));
        return QStringLiteral("-");
    }
    if (mode != 2)
        return std::nullopt;  // a (number, description) pair never reads as a bare number
    const QString target = value_text(value);
    for (const auto& [name, entry] : *input_dict) {
        if (QString::number(entry.number) == target)
            return name;
    }
    return std::nullopt;
}

QString value_to_str_0b(const QVariant& value, int bit_number)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("-");
    qlonglong number = 0;
    // Doubles and floats are cut toward zero (3.9 gives 3); any other value must read as a whole
    // number after trimming, else the result is "-".
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float) {
        number = static_cast<qlonglong>(value.toDouble());  // toward zero, as int() does
    } else {
        bool ok = false;
        number = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return QStringLiteral("-");
    }
    // Padding never cuts digits: 5 with 8 places gives "00000101", 300 with 4 places gives
    // "100101100".
    QString digits = QString::number(std::llabs(number), 2);
    if (number < 0)
        digits.prepend('-');
    return digits.rightJustified(bit_number, '0');
}

}  // namespace core
