#pragma once
// The display's reads and commands of modbus.h over a link given by the caller
// (a worker's own link, lumta-ctl's), as every libmodbus call takes its
// context. Each behaves as its namesake over the current link, down to the
// console lines, and closes the given link's port after its requests.
//
// Declared apart from modbus.h so that each of the current link's operations
// stays a single function there, which can be named as a value.

#include "protocol/layer_names.h"
#include "protocol/modbus.h"

namespace protocol {

// --- Reads ---
QVariantMap read_status_register(ModbusInstrument& instrument);
QVariantMap read_device_information(ModbusInstrument& instrument);
QVariantMap read_settings_from_device(ModbusInstrument& instrument);

// --- Commands ---
void set_input_settings(ModbusInstrument& instrument, const DeviceSettings& settings, int alarm_input_number);
void set_device_information(ModbusInstrument& instrument, int64_t device_type, int64_t pcb_version,
                            int64_t serial_number, int64_t firmware_version);
void set_power_threshold_global(ModbusInstrument& instrument, int64_t threshold_value,
                                int64_t one_led_ic_power_consumption_value = 25);
void set_mb_address_baudrate(ModbusInstrument& instrument, int slave_address, int baudrate_index);
void buzzer_set_frq(ModbusInstrument& instrument, int64_t frequency);
void rtc_set_current_time(ModbusInstrument& instrument, int allow_time_on_display, int time_mode,
                          int allow_time_brightness_adjustment, int color_r, int color_g, int color_b,
                          const QTime& time_of_day = QTime::currentTime());

void reboot(ModbusInstrument& instrument);
void set_default_settings(ModbusInstrument& instrument);
void clear_flash_memory(ModbusInstrument& instrument);
void debug_enable(ModbusInstrument& instrument);
void buzzer_enable(ModbusInstrument& instrument);
void display_test_mode_enable(ModbusInstrument& instrument);

}  // namespace protocol
