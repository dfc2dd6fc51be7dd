#pragma once
// The main window's settings controls as plain values, and the rules between
// them and the display: what a poll shows in the form, and what a send copies
// from the form into the settings record. The window shows and reads these
// values; the command-line program and profiles use the same rules without it.

#include "core/globals.h"
#include "protocol/device_settings_class.h"
#include "services/layer_names.h"

#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>
#include <stdexcept>

namespace protocol {
class ModbusInstrument;
}  // namespace protocol

namespace services {

// One alarm input's controls. Positions are list positions, -1 for no selection.
struct InputForm {
    int mode = -1;   // in DEVICE_MODE: 0 static, 1 flashing, 2 running line
    int speed = -1;  // in the speed list, whose entries are the keys "1".."10"
    bool imitation = false;
    bool siren = false;
    bool priority = false;
};

struct SettingsForm {
    std::array<InputForm, 2> inputs;
    int matrix_current = 1500;  // the power threshold of the engineering menu, 1..10000
    int brightness = -1;        // in BRIGHTNESS_MODES
    bool time_on_display = false;
    int time_mode = -1;  // in TIME_ON_DISPLAY_MODES
    bool time_brightness_adjustment = false;
    int digits_color_r = 0;
    int digits_color_g = 0;
    int digits_color_b = 0;
};

// The value of `key` in a code table; throws std::invalid_argument naming the
// form's field when the key is not there (nothing selected).
template <class Value>
const Value& code_table_value(const CodeTable<Value>& table, const QString& key, const char* field)
{
    for (const auto& [entry_key, value] : table) {
        if (entry_key == key)
            return value;
    }
    throw std::invalid_argument(
        QStringLiteral("Не выбрано значение поля «%1»").arg(QString::fromUtf8(field)).toStdString());
}

// The mode and speed positions shown for an input's values on the display: a
// flashing speed means flashing, a ticker speed the running line (it wins), a
// value outside the tables the first speed.
struct InputModePositions {
    int mode = 0;
    int speed = 0;
};
InputModePositions input_mode_positions(int flashing_speed, int ticker_speed, int ticker_offset);

// The display's values for a mode and speed position; nothing for no mode (the
// input's values stay as they are). Throws std::invalid_argument when the mode
// needs a speed and none is selected.
struct InputModeValues {
    int flashing_mode_speed = 0;
    int ticker_mode_speed = 0;
    int ticker_mode_offset = 1;
};
std::optional<InputModeValues> input_mode_values(int mode, int speed);

// "static", "flashing", "ticker" for the positions 0, 1, 2 (command line and profiles).
QString input_mode_name(int mode);
// The position of such a name, or -1.
int input_mode_of_name(const QString& name);

// The main window's poll over the current link, or over the link given: the
// status (empty when the display gave no answer or an invalid one), the
// identity and the settings, read in this order. The last two pass their
// failures on.
struct DevicePoll {
    QVariantMap status;
    QVariantMap information;
    QVariantMap settings;
};
DevicePoll poll_device();
DevicePoll poll_device(ModbusInstrument& link);

// What a poll shows in the form, from the read of input registers 1-36
// (read_settings_from_device).
SettingsForm settings_form_from_device(const QVariantMap& settings);

// What a poll keeps in the record besides the form: the power threshold, the
// consumption of one LED chip and the picture widths; the chosen pictures are forgotten.
void take_polled_settings(const QVariantMap& settings, DeviceSettings& record);

// The form into the record, field by field in the window's order. Throws
// std::invalid_argument at a field that has no value; the fields before it are
// copied already.
void read_settings_form(const SettingsForm& form, DeviceSettings& record);

// Priority boxes: ticking or unticking one sets the other to the opposite.
void set_input_priority(SettingsForm& form, int input_number, bool priority);

}  // namespace services
