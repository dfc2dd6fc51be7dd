#include "protocol/device_settings_class.h"

namespace protocol {

DeviceSettings DEVICE_SETTINGS;

SettingsBlock settings_block(const DeviceSettings& s)
{
    return {
        s.settings_is_default,
        s.input_priority_inversion,
        s.input1_imitation_signal,
        s.input1_allow_buzzer,
        s.input1_buzzer_melody,
        s.input1_ticker_mode_speed,
        s.input1_ticker_mode_offset,
        s.input1_flashing_mode_speed,
        s.input2_imitation_signal,
        s.input2_allow_buzzer,
        s.input2_buzzer_melody,
        s.input2_ticker_mode_speed,
        s.input2_ticker_mode_offset,
        s.input2_flashing_mode_speed,
        s.power_threshold_global,
        s.one_led_ic_power_consumption,
        s.picture0_width,
        s.picture1_width,
        s.picture2_width,
    };
}

}  // namespace protocol
