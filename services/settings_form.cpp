/*
 * Converts between the settings read from the display, a map of values by name, and the plain
 * values of the settings form, and from the form into the settings record that is sent. A poll
 * reads the status, identity and settings over a link. settings_form_from_device turns the
 * settings into list positions, and take_polled_settings copies into the record what the form does
 * not show. read_settings_form goes the other way through input_mode_values and code_table_value.
 * It can throw partway through, after some record fields are already set.
 */
#include "services/settings_form.h"

#include "core/utils.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"

#include <algorithm>

namespace services {

namespace {

// Gives the FLASHING_MODE_SPEED key at a list position, and that key is used to look up both speed
// tables. A position outside the list, -1 included, gives an empty key, which code_table_value
// looks up like any other.
const QString& speed_key(int position)
{
    // Static, so the returned reference outlives the call.
    static const QString none;
    if (position < 0 || position >= static_cast<int>(FLASHING_MODE_SPEED.size()))
        return none;
    return FLASHING_MODE_SPEED[static_cast<size_t>(position)].first;
}

int value_of(const QVariantMap& settings, const char* key)
{
    // A missing key, or one that does not read as a number, gives 0.
    return settings.value(QLatin1String(key), 0).toInt();
}

void read_input_mode(const InputForm& input, int& flashing_speed, int& ticker_speed, int& ticker_offset)
{
    // With no mode selected the three outputs keep their old values; a needed but missing speed
    // lets code_table_value's invalid_argument pass on.
    if (const auto values = input_mode_values(input.mode, input.speed)) {
        flashing_speed = values->flashing_mode_speed;
        ticker_speed = values->ticker_mode_speed;
        ticker_offset = values->ticker_mode_offset;
    }
}

}  // namespace

// Both speeds 0 leave the defaults, mode 0 (static) and speed 0. The finders' numbers are taken as
// one more than the list position, and any number below 1 clamps to position 0.
InputModePositions input_mode_positions(int flashing_speed, int ticker_speed, int ticker_offset)
{
    InputModePositions positions;
    if (flashing_speed > 0) {
        positions.mode = 1;
        positions.speed = std::max(find_number_of_flashing_mode(FLASHING_MODE_SPEED, flashing_speed) - 1, 0);
    }
    // Checked after the flashing speed, so a nonzero ticker speed decides the mode even when a
    // flashing speed is set too.
    if (ticker_speed > 0) {
        positions.mode = 2;
        positions.speed =
            std::max(find_number_of_ticker_mode(TICKER_MODE_SPEED, ticker_speed, ticker_offset) - 1, 0);
    }
    return positions;
}

std::optional<InputModeValues> input_mode_values(int mode, int speed)
{
    // Every mode but the running line sets the ticker offset to 1; each mode zeroes the speed it
    // does not use. For example, mode 2 with a ticker entry {speed s, offset o} gives {0, s, o}.
    switch (mode) {
    case 0:
        return InputModeValues{0, 0, 1};
    case 1:
        return InputModeValues{code_table_value(FLASHING_MODE_SPEED, speed_key(speed), "Скорость"), 0, 1};
    case 2: {
        const TickerSpeed& ticker = code_table_value(TICKER_MODE_SPEED, speed_key(speed), "Скорость");
        return InputModeValues{0, ticker.ticker_mode_speed, ticker.ticker_mode_offset};
    }
    default:
        return std::nullopt;
    }
}

QString input_mode_name(int mode)
{
    static const QStringList names = {QStringLiteral("static"), QStringLiteral("flashing"), QStringLiteral("ticker")};
    // QStringList::value gives an empty string for a mode outside 0..2, so such a mode has no
    // name.
    return names.value(mode);
}

int input_mode_of_name(const QString& name)
{
    // Compares against each position of DEVICE_MODE and returns the first match. Positions past
    // the three names map to empty names.
    for (int mode = 0; mode < DEVICE_MODE.size(); ++mode) {
        if (input_mode_name(mode) == name)
            return mode;
    }
    return -1;
}

DevicePoll poll_device(ModbusInstrument& link)
{
    DevicePoll poll;
    // Status, identity, settings in this order; an exception from a later read leaves no poll
    // returned.
    poll.status = read_status_register(link);
    poll.information = read_device_information(link);
    poll.settings = read_settings_from_device(link);
    return poll;
}

DevicePoll poll_device()
{
    // Dereferences whatever current_instrument returns; no link is checked here.
    return poll_device(*current_instrument());
}

SettingsForm settings_form_from_device(const QVariantMap& settings)
{
    SettingsForm form;
    // Input 0 reads the keys prefixed "input1_", input 1 those prefixed "input2_".
    for (int input = 0; input < 2; ++input) {
        const QString prefix = QStringLiteral("input%1_").arg(input + 1);
        const auto value = [&](const char* key) { return settings.value(prefix + QLatin1String(key), 0).toInt(); };
        InputForm& shown = form.inputs[static_cast<size_t>(input)];
        // Only a stored 1 ticks a box; 0, 2 or a missing key leave it unticked.
        shown.imitation = value("imitation_signal") == 1;
        shown.siren = value("allow_buzzer") == 1;
        const InputModePositions positions = input_mode_positions(
            value("flashing_mode_speed"), value("ticker_mode_speed"), value("ticker_mode_offset"));
        shown.mode = positions.mode;
        shown.speed = positions.speed;
    }
    // Exactly one input gets the priority box, input 1 unless the inversion is 1.
    const bool input2_has_priority = value_of(settings, "input_priority_inversion") == 1;
    form.inputs[0].priority = !input2_has_priority;
    form.inputs[1].priority = input2_has_priority;
    // The spin boxes hold what they can show: 1..10000 and 0..255.
    const int power_threshold = value_of(settings, "power_threshold_global");
    form.matrix_current = std::clamp(power_threshold, 1, 10000);
    // Uses the unclamped threshold, so a value outside 1..10000 is still matched against
    // BRIGHTNESS_MODES as read.
    form.brightness = std::max(find_brightness_mode(BRIGHTNESS_MODES, power_threshold) - 1, 0);
    form.time_on_display = value_of(settings, "allow_time_on_display") == 1;
    form.time_brightness_adjustment = value_of(settings, "allow_time_brightness_adjustment") == 1;
    // Not clamped like brightness, so a finder number of 0 leaves -1, the form's no selection.
    form.time_mode = find_time_mode(TIME_ON_DISPLAY_MODES, value_of(settings, "time_mode")) - 1;
    form.digits_color_r = std::clamp(value_of(settings, "digits_color_r"), 0, 255);
    form.digits_color_g = std::clamp(value_of(settings, "digits_color_g"), 0, 255);
    form.digits_color_b = std::clamp(value_of(settings, "digits_color_b"), 0, 255);
    return form;
}

void take_polled_settings(const QVariantMap& settings, DeviceSettings& record)
{
    record.power_threshold_global = value_of(settings, "power_threshold_global");
    record.one_led_ic_power_consumption = value_of(settings, "one_led_ic_power_consumption");
    record.picture0_width = value_of(settings, "picture0_width");
    record.picture1_width = value_of(settings, "picture1_width");
    record.picture2_width = value_of(settings, "picture2_width");
    // The widths come from the display but the picture paths do not, so any chosen picture is
    // dropped.
    record.picture0_path.clear();
    record.picture1_path.clear();
    record.picture2_path.clear();
}

void read_settings_form(const SettingsForm& form, DeviceSettings& record)
{
    const InputForm& input1 = form.inputs[0];
    const InputForm& input2 = form.inputs[1];
    // Input 1's mode is handled first, so a missing speed there throws before any flag is copied.
    read_input_mode(input1, record.input1_flashing_mode_speed, record.input1_ticker_mode_speed,
                    record.input1_ticker_mode_offset);
    // Set only when input 1 is unticked and input 2 ticked; both ticked or both unticked give 0.
    record.input_priority_inversion = !input1.priority && input2.priority ? 1 : 0;
    record.input1_imitation_signal = input1.imitation ? 1 : 0;
    record.input1_allow_buzzer = input1.siren ? 1 : 0;
    read_input_mode(input2, record.input2_flashing_mode_speed, record.input2_ticker_mode_speed,
                    record.input2_ticker_mode_offset);
    record.input2_imitation_signal = input2.imitation ? 1 : 0;
    record.input2_allow_buzzer = input2.siren ? 1 : 0;
    record.allow_time_on_display = form.time_on_display ? 1 : 0;
    // A position outside TIME_ON_DISPLAY_MODES becomes an empty key, and code_table_value decides
    // what that gives.
    const QString time_mode_key =
        form.time_mode >= 0 && form.time_mode < static_cast<int>(TIME_ON_DISPLAY_MODES.size())
            ? TIME_ON_DISPLAY_MODES[static_cast<size_t>(form.time_mode)].first
            : QString();
    record.time_mode = code_table_value(TIME_ON_DISPLAY_MODES, time_mode_key, "Режим");
    record.allow_time_brightness_adjustment = form.time_brightness_adjustment ? 1 : 0;
    record.digits_color_r = form.digits_color_r;
    record.digits_color_g = form.digits_color_g;
    record.digits_color_b = form.digits_color_b;
}

void set_input_priority(SettingsForm& form, int input_number, bool priority)
{
    // Input number 1 picks index 0; any other number, 0 or 3 included, picks index 1.
    const size_t chosen = input_number == 1 ? 0 : 1;
    form.inputs[chosen].priority = priority;
    form.inputs[1 - chosen].priority = !priority;
}

}  // namespace services
