#pragma once
// The record of one display's settings as the main window holds them, and the
// 19-word settings block built from it.

#include "core/globals.h"
#include "protocol/layer_names.h"

#include <QString>

#include <array>
#include <cstdint>

namespace protocol {

struct DeviceSettings {
    int modbus_slave_address = 127;
    int modbus_baudrate = 7;
    int status_register = 0;
    int control_register = 0;
    int settings_is_default = 0;
    int input_priority_inversion = 0;
    int input1_imitation_signal = 1;
    int input1_allow_buzzer = 0;
    int input1_buzzer_melody = 2;
    int input1_ticker_mode_speed = 0;
    int input1_ticker_mode_offset = 1;
    int input1_flashing_mode_speed = 0;
    int input2_imitation_signal = 1;
    int input2_allow_buzzer = 0;
    int input2_buzzer_melody = 2;
    int input2_ticker_mode_speed = 10;
    int input2_ticker_mode_offset = 1;
    int input2_flashing_mode_speed = 0;
    int power_threshold_global = 2000;
    int one_led_ic_power_consumption = 24;
    // Empty: nothing chosen. PICTURE_PATH_BLACK: cleared to black by the operator.
    QString picture0_path;
    QString picture1_path;
    QString picture2_path;
    int picture0_width = 0;
    int picture1_width = 0;
    int picture2_width = 0;
    PictureBitmap picture0_bitmap;
    PictureBitmap picture1_bitmap;
    PictureBitmap picture2_bitmap;
    int allow_time_on_display = 0;
    int time_mode = 1;
    int allow_time_brightness_adjustment = 0;
    int digits_color_r = 255;
    int digits_color_g = 0;
    int digits_color_b = 0;
};

// Marker in a picture path: the operator cleared the picture to black.
inline const QString PICTURE_PATH_BLACK = QStringLiteral("BLACK");

constexpr int SETTINGS_BLOCK_SIZE = 19;
using SettingsBlock = std::array<int64_t, SETTINGS_BLOCK_SIZE>;

// Word n goes to holding register 10 + n and comes back in input register 10 + n.
SettingsBlock settings_block(const DeviceSettings& settings);

// The one record of the program; written on the GUI thread only.
extern DeviceSettings DEVICE_SETTINGS;

}  // namespace protocol
