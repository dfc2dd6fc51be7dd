#pragma once
// The Modbus RTU link to one display: its parameters, the register map and
// command codes, the command-register handshake, and one operation per thing
// the program asks of a display.
//
// The operations here work on the current link, MB_INSTRUMENT, which the
// windows make and replace with modbus_init. protocol/link_operations.h has the
// same operations over a link given: a worker that talks to a display of its
// own choosing makes its own ModbusInstrument for its run and never touches the
// current one.

#include "protocol/device_settings_class.h"
#include "protocol/layer_names.h"
#include "protocol/modbus_errors.h"
#include "protocol/traffic_record.h"

#include <QString>
#include <QTime>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace protocol {

// Serial parameters: 8 data bits, no parity, 2 stop bits.
constexpr int BYTESIZE = 8;
constexpr int STOPBITS = 2;
// Seconds to wait for an answer by default.
constexpr double TIMEOUT = 0.3;
// Registers in one picture chunk.
constexpr int BUFFER_SIZE = 96;
constexpr int COMMAND_REGISTER = 7;
constexpr int TRANSFER_DATA_START_REGISTER = 10;
// Holding register that takes a new address and speed.
constexpr int ADDRESS_BAUDRATE_REGISTER = 1;

constexpr int COMMAND_SEND_SETTINGS_INPUT1 = 1;
constexpr int COMMAND_SEND_SETTINGS_INPUT2 = 2;
constexpr int COMMAND_SEND_DEVICE_INFORMATION = 3;
constexpr int COMMAND_SET_DEFAULT_SETTINGS = 4;
constexpr int COMMAND_REBOOT = 5;
constexpr int COMMAND_CLEAR_FLASH_MEMORY = 6;
constexpr int COMMAND_DEBUG_ENABLE = 7;
constexpr int COMMAND_SEND_PICTURE_WIDTH1 = 10;
constexpr int COMMAND_SEND_PICTURE_PART1 = 11;
constexpr int COMMAND_FINISH_SENDING_PICTURE1 = 12;
constexpr int COMMAND_SEND_PICTURE_WIDTH2 = 20;
constexpr int COMMAND_SEND_PICTURE_PART2 = 21;
constexpr int COMMAND_FINISH_SENDING_PICTURE2 = 22;
constexpr int COMMAND_DISPLAY_PICTURE = 23;
constexpr int COMMAND_BUZZER_ENABLE = 24;
constexpr int COMMAND_DISPLAY_TEST_MODE_ENABLE = 25;
constexpr int COMMAND_BUZZER_SET_FRQ = 26;
constexpr int COMMAND_SET_POWER_THRESHOLD_GLOBAL = 30;
constexpr int COMMAND_SET_RTC_VALUE = 32;

// Failed reads of the command register after which the wait gives up.
constexpr int COMMAND_REGISTER_MAX_FAILURES = 5;
// How long the wait goes on while the display keeps answering "busy": storing a
// picture or erasing flash takes the display well under this.
constexpr std::chrono::milliseconds COMMAND_REGISTER_BUSY_LIMIT{10000};

// How often a busy display is asked whether it is ready: a display storing a
// picture is not kept answering reads back to back, and the wait ends at most
// this much later than the display becomes ready.
constexpr std::chrono::milliseconds COMMAND_REGISTER_POLL_INTERVAL{20};

// For this long a busy display is read back to back, as a display that is
// ready again within a read or two (after each picture chunk) is at full speed;
// only a longer wait is paced.
constexpr std::chrono::milliseconds COMMAND_REGISTER_BACK_TO_BACK{100};

// The slow constants of the protocol. The program keeps these values; tests
// shorten them so that the suite stays fast.
struct ProtocolTimings {
    // Pause after a failed read of the command register.
    std::chrono::milliseconds failed_read_pause{1000};
    // Bound on a wait that keeps reading a non-zero command register.
    std::chrono::milliseconds busy_limit{COMMAND_REGISTER_BUSY_LIMIT};
    // Pause before the command register is read again while it reads non-zero,
    // once it has done so for longer than busy_back_to_back.
    std::chrono::milliseconds busy_poll_interval{COMMAND_REGISTER_POLL_INTERVAL};
    std::chrono::milliseconds busy_back_to_back{COMMAND_REGISTER_BACK_TO_BACK};
};
ProtocolTimings protocol_timings();
void set_protocol_timings(const ProtocolTimings& timings);

// The name libmodbus opens for a port as the operator sees it: "COM3" becomes
// "\\.\COM3" on Windows (needed from COM10 on); device paths stay as they are.
QString serial_device_name(const QString& port, bool windows);

// A link to one slave: port, address, speed and timeout, 8N2, RTU. The port is
// opened and closed around every request and never held between them.
// Requests on one link are serialised. The port may also name a gateway
// (tcp://HOST:PORT, rtu-tcp://HOST:PORT, protocol/link_address.h), and the
// speed is then the gateway's business: a Modbus TCP connection is made and
// closed around every request in the same way; an RTU-over-TCP connection is
// kept from the link's making to disconnect() or its end, and made again once
// when found broken.
class ModbusInstrument {
public:
    // Makes the link and tries to open the port once; throws SerialPortError
    // when it cannot be opened or a gateway's address is malformed.
    ModbusInstrument(const QString& port, int slave_address, int baudrate, double timeout);
    // Closes the port if it is open.
    ~ModbusInstrument();
    ModbusInstrument(const ModbusInstrument&) = delete;
    ModbusInstrument& operator=(const ModbusInstrument&) = delete;

    QString port() const { return port_; }
    int slave_address() const { return slave_address_; }
    int baudrate() const { return baudrate_; }
    double timeout() const { return timeout_; }

    // Function code 3, one register.
    uint16_t read_register(int address);
    // Function code 4.
    std::vector<uint16_t> read_input_registers(int first_address, int count);
    // Function code 6; values outside 0..65535 throw RegisterValueError before sending.
    void write_register(int address, int64_t value);
    // Function code 16; as above for every value.
    void write_registers(int first_address, const std::vector<int64_t>& values);
    // Closes the port if it is open; never fails. An RTU-over-TCP connection stays.
    void close() noexcept;
    // Closes the port, and a gateway's connection too; the next request opens
    // them again. Never fails.
    void disconnect() noexcept;

private:
    // What a request asks, for the traffic record: the values written, and
    // where the values read land, `count` of each.
    struct RequestShape {
        int function_code;
        int first_register;
        int count;
        const uint16_t* written_values;
        uint16_t* read_values;
    };
    // The one place every exchange passes through.
    void request(const RequestShape& shape);
    Exchange describe(const RequestShape& shape) const;

    struct Context;
    std::unique_ptr<Context> context_;
    std::mutex mutex_;
    QString port_;
    int slave_address_;
    int baudrate_;
    double timeout_;
};

// Holder of the one current link, MB_INSTRUMENT: the windows' link. Replaced
// whole by every modbus_init; a worker that runs over it (started by the main
// window after making it) keeps its own reference for the length of its run.
class CurrentInstrument {
public:
    std::shared_ptr<ModbusInstrument> get() const;
    void set(std::shared_ptr<ModbusInstrument> instrument);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ModbusInstrument> instrument_;
};
extern CurrentInstrument MB_INSTRUMENT;

// The current link; throws SerialPortError when no link was made yet.
std::shared_ptr<ModbusInstrument> current_instrument();

// Makes a new link and makes it current. On SerialPortError the previous link stays.
void modbus_init(const QString& port, int slaveaddress, int baudrate, double timeout = TIMEOUT);
// Closes the current link's port and its gateway connection (disconnect());
// does nothing without a link.
void modbus_instrument_close() noexcept;
// Reads the command register until it reads 0, or gives up after the sixth
// failed read or after the busy limit; while it reads non-zero, reads it again
// after the poll interval. The callers do not ask how it ended: they go on with
// their next request either way. The first form uses the current link.
void wait_command_register_ready();
void wait_command_register_ready(ModbusInstrument& instrument);
// The wait for callers that must not go on, nor report success, with a display
// that never became ready: throws DisplayNotReadyError when the wait gives up.
// The first form uses the current link.
void require_command_register_ready();
void require_command_register_ready(ModbusInstrument& instrument);
// Before a command to a display that may be idle: one read of the command
// register, whose failure passes on as it is (a display that does not answer
// is no answer, at once); a busy display is waited for as above.
void require_ready_for_command();
void require_ready_for_command(ModbusInstrument& instrument);

// Runs a command; a missing answer is printed and swallowed, other failures pass on.
// The port is closed in every case: the current link's, or `instrument`'s.
void modbus_function(const std::function<void()>& operation);
void modbus_function(ModbusInstrument& instrument, const std::function<void()>& operation);

// --- Reads ---
// Over the current link; protocol/link_operations.h has each over a link given.
// Input registers 1-2; empty when the display gave no answer or an invalid one.
QVariantMap read_status_register();
// Input registers 3-6.
QVariantMap read_device_information();
// Input registers 1-36.
QVariantMap read_settings_from_device();
// Register 30 in tenths of a degree; above 60000 it is negative.
double temperature_from_register(uint16_t raw);

// --- Commands ---
// Over the current link; protocol/link_operations.h has each over a link given.
void set_input_settings(const DeviceSettings& settings, int alarm_input_number);
void set_device_information(int64_t device_type, int64_t pcb_version, int64_t serial_number,
                            int64_t firmware_version);
void set_power_threshold_global(int64_t threshold_value, int64_t one_led_ic_power_consumption_value = 25);
void set_mb_address_baudrate(int slave_address, int baudrate_index);
void buzzer_set_frq(int64_t frequency);
// The clock block: seconds since midnight (high and low word) and the five settings.
std::vector<int64_t> clock_block(const QTime& time_of_day, int allow_time_on_display, int time_mode,
                                 int allow_time_brightness_adjustment, int color_r, int color_g, int color_b);
void rtc_set_current_time(int allow_time_on_display, int time_mode, int allow_time_brightness_adjustment,
                          int color_r, int color_g, int color_b,
                          const QTime& time_of_day = QTime::currentTime());

void reboot();
void set_default_settings();
void clear_flash_memory();
void debug_enable();
void buzzer_enable();
void display_test_mode_enable();

// Text of a failure for the console lines.
QString error_text(const std::exception& error);

}  // namespace protocol
