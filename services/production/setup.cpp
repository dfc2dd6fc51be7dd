/*
 * Turns one settings section into a ProductionSetup and writes it back as text under the same
 * keys. Text fields are taken as they are, and numbers fall back to their defaults when absent,
 * not whole numbers or out of range.
 */
#include "services/production/setup.h"

#include "core/globals.h"

#include <map>

namespace services {

namespace {

// A whole number from the file within its range, or the default.
int number_or(const std::map<QString, QString>& values, const QString& key, int low, int high, int fallback)
{
    // A key missing from the section gives the fallback, so a section that lacks some keys still
    // reads.
    const auto found = values.find(key);
    if (found == values.end())
        return fallback;
    // Text that is not a whole number leaves ok false and gives the fallback, as a missing key
    // does. Both ends of the range are included: with low 1 and high 247, the value 247 is kept
    // while 0 and 248 fall back.
    bool ok = false;
    const int number = found->second.toInt(&ok);
    return ok && number >= low && number <= high ? number : fallback;
}

// Text fields have no default of their own: a missing key reads as an empty string.
QString text_or_empty(const std::map<QString, QString>& values, const QString& key)
{
    const auto found = values.find(key);
    return found == values.end() ? QString() : found->second;
}

}  // namespace

ProductionSetup read_production_setup(const Settings& settings)
{
    const std::map<QString, QString> values = settings.read_section(PRODUCTION_SECTION);
    ProductionSetup setup;
    setup.device_type = text_or_empty(values, QStringLiteral("device_type"));
    setup.pcb_version = text_or_empty(values, QStringLiteral("pcb_version"));
    setup.firmware_version = text_or_empty(values, QStringLiteral("firmware_version"));
    setup.operator_name = text_or_empty(values, QStringLiteral("operator"));
    setup.profile_path = text_or_empty(values, QStringLiteral("profile"));
    setup.port = text_or_empty(values, QStringLiteral("port"));
    setup.address = number_or(values, QStringLiteral("address"), 1, 247, FACTORY_SLAVE_ADDRESS);
    // The speed must first parse within 1..1000000 and then match, as a whole number, one of the
    // speeds in BAUDRATES_LIST. For example, 9600 is kept only if some entry's text is 9600;
    // otherwise the factory speed is used.
    const int baudrate = number_or(values, QStringLiteral("baudrate"), 1, 1000000, FACTORY_BAUDRATE);
    bool known = false;
    for (const auto& [speed, index] : BAUDRATES_LIST)
        known = known || speed.toInt() == baudrate;
    setup.baudrate = known ? baudrate : FACTORY_BAUDRATE;
    // A limit of 0 is accepted from the file; 0xFFFF is the highest value taken.
    setup.serial_gap_limit = number_or(values, QStringLiteral("serial_gap_limit"), 0, 0xFFFF, DEFAULT_SERIAL_GAP_LIMIT);
    return setup;
}

// Every field is written, including the gap limit the window does not show, so a read followed by
// a write keeps it. The key names must match those read above, or the next read falls back to
// defaults.
void write_production_setup(const Settings& settings, const ProductionSetup& setup)
{
    settings.write_section(PRODUCTION_SECTION, {
                                                   {QStringLiteral("device_type"), setup.device_type},
                                                   {QStringLiteral("pcb_version"), setup.pcb_version},
                                                   {QStringLiteral("firmware_version"), setup.firmware_version},
                                                   {QStringLiteral("operator"), setup.operator_name},
                                                   {QStringLiteral("profile"), setup.profile_path},
                                                   {QStringLiteral("port"), setup.port},
                                                   {QStringLiteral("address"), QString::number(setup.address)},
                                                   {QStringLiteral("baudrate"), QString::number(setup.baudrate)},
                                                   {QStringLiteral("serial_gap_limit"), QString::number(setup.serial_gap_limit)},
                                               });
}

}  // namespace services
