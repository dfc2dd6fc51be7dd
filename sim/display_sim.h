#pragma once
// A simulated display: a Modbus RTU slave on a pseudo-terminal that behaves as
// the real display does. Tests start it in-process; lumta-display-sim runs it
// as a program. Several displays may share one virtual bus.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

// What a display does with the next request addressed to it (at its address and speed).
enum class ReplyFault {
    None,           // answer normally
    Silent,         // no answer at all
    BadCrc,         // the right answer with a corrupted CRC
    WrongSlave,     // the right answer from another slave address
    WrongFunction,  // the answer carries another function code
    ShortAnswer,    // the answer cut short
    WrongEcho,      // a write acted on, but its answer echoes another value (6) or count (16)
    Exception,      // a Modbus exception answer with exception_code
    Late,           // the right answer, sent late_answer_ms after the request: after the
                    // master has given up, so that it waits on the line for the next request
    Disconnect,     // the gateway drops the TCP connection the request came by, unanswered
                    // and not acted on (on the serial line: no answer)
    DropAfter,      // answered, then the gateway drops the connection (its idle timeout,
                    // a restart); on the serial line: answered
};

struct ScriptedReply {
    ReplyFault fault = ReplyFault::None;
    int exception_code = 4;
};

// A picture as the display holds it: width in pixels and RGB bytes (48 per column).
struct Picture {
    int width = 0;
    QByteArray bitmap;
};

// One request as a display received it.
struct Request {
    int function = 0;               // 3, 4, 6 or 16
    int address = 0;                // first register
    int count = 0;                  // registers read or written
    std::vector<uint16_t> values;   // values written (6 and 16)
    int slave = 0;                  // slave address in the request; 0 for a broadcast
    ReplyFault fault = ReplyFault::None;  // the fault this request met (Silent: not acted on)
    int exception_code = 0;         // the exception answered (or that would have been), 0 for none
};

// Everything a display remembers; the initial state of a display.
struct DisplayState {
    int address = 1;
    int baud_index = 7;             // 2..7, the speed the display listens at (BAUDRATES_LIST index)
    int reported_baud_index = -1;   // -1: report baud_index; otherwise report this in input register 1
    int status_byte = 0;            // bit 1: signal on input 1, bit 0: signal on input 2
    int control_byte = 0;
    std::array<uint16_t, 4> identity{1, 1, 1, 101};  // device type, PCB version, serial, firmware
    std::array<uint16_t, 19> settings{};              // input registers 10..28 (widths follow the stored pictures)
    uint16_t temperature_raw = 253;                   // input register 30
    std::array<uint16_t, 6> clock_settings{0, 1, 0, 255, 0, 0};  // input registers 31..36
    uint32_t clock_seconds = 0;                       // last time of day set by command 32
    uint16_t power_threshold = 2000;                  // copies of settings words 14 and 15 (the words are reported)
    uint16_t one_led_ic_power_consumption = 24;
    Picture picture_input1;
    Picture picture_input2;
    Picture temporary_picture;      // command 23; discarded on reboot
    bool buzzer_enabled = false;
    int buzzer_frequency = 0;
    bool display_test_mode = false;
    bool debug_enabled = false;
    int reboots = 0;
    int pictures_dropped = 0;       // pictures finished (12, 22, 23) without exactly width * 48 bytes
};

// Speed in bit/s of a baud-rate index 2..7, or 0 for any other index.
int baud_rate_of_index(int index);
// Baud-rate index of a speed in bit/s, or -1 for a speed the display does not know.
int baud_index_of_rate(int bits_per_second);

// Defaults that look like a real display fresh from production.
DisplayState default_display_state();
// Reads a state from a JSON file; missing keys keep the defaults. Throws std::runtime_error.
DisplayState load_display_state(const QString& json_path);

struct DisplayOptions {
    DisplayState state = default_display_state();
    int busy_reads = 0;              // the command register reads non-zero this many times after a command
    bool busy_forever = false;       // the command register never reads 0
    int silent_after = -1;           // >= 0: no answer after this many requests
    int bad_crc_after = -1;          // >= 0: corrupt CRC after this many requests
    int late_answer_after = -1;      // >= 0: the request after this many gets its answer late, once
    int late_answer_ms = 1000;       // how late a late answer comes (ReplyFault::Late)
    int exception_register = -1;     // >= 0: requests touching this register get an exception answer
    int exception_code = 2;
    int ignored_command = -1;        // >= 0: this command code is answered and logged but not acted on,
                                     // as by a display that drops the write (settings, identity, ...)
    // A poor line, evenly spread and the same on every run: of every 100 requests this many
    // get no answer (not acted on), and of the rest this many an answer with a corrupted CRC.
    int drop_percent = 0;
    int corrupt_percent = 0;
    int answer_delay_ms = 0;         // every answer comes this much later (a slow display or gateway)
    // A faulty gateway or a stranger on the line, evenly spread: of every 100 requests this
    // many are answered from another slave address, and of every 100 writes this many echo
    // another value or count (the write acted on).
    int wrong_slave_percent = 0;
    int wrong_echo_percent = 0;
    bool keep_log = true;            // false: requests() and commands() stay empty (long-running program)
};

// One display on the bus. Every method is safe to call while the bus runs.
class Display {
public:
    explicit Display(DisplayOptions options);

    DisplayState state() const;
    void set_state(const DisplayState& state);
    // Changes the state in one step, so that no request is acted on halfway through
    // the change (a switch raising an alarm input while the bus runs).
    void update_state(const std::function<void(DisplayState&)>& change);
    // Replaces the busy and fault options; options.state is ignored (use set_state).
    // The count of requests for silent_after and bad_crc_after starts again from 0.
    void set_options(const DisplayOptions& options);

    // Every request addressed to this display at its speed (broadcasts included), in
    // order, whether answered, refused or met by a fault.
    std::vector<Request> requests() const;
    // Every code written to the command register, in order.
    std::vector<int> commands() const;
    // The 19 words of the last settings block taken with command 1 or 2, and that command.
    std::array<uint16_t, 19> last_settings_block() const;
    int last_settings_command() const;
    void clear_log();

    // The next requests addressed to this display meet these faults, one each, in order
    // (broadcasts take none). A scripted reply replaces the options' faults for its request.
    void script_replies(const std::vector<ScriptedReply>& replies);
    // The next reads of the command register return these values, in order, before
    // the display's own value.
    void script_command_register(const std::vector<uint16_t>& values);

    // Called on the bus thread with every request addressed to this display,
    // before it is answered; an empty function removes the hook.
    void set_request_hook(std::function<void(const Request&)> hook);

    // Told of every change: on the bus thread with each request addressed to this display
    // once it has been acted on and answered (state() then shows its effect), and on the
    // caller's thread with nullptr after set_state and update_state. Keep it short and do
    // not call set_observer from it. Once set_observer returns, the previous observer is
    // neither running nor called again; an empty function removes it.
    void set_observer(std::function<void(const Request*)> observer);

    // Used by the bus.
    struct Impl;
    std::shared_ptr<Impl> impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

struct BusOptions {
    QString link_path;       // symbolic link to the pseudo-terminal's slave side; empty: no link
    bool wire_time = false;  // delay answers by their time on a real line
    QString picture_dir;     // when set, what the displays show is written there as PNG
                             // (several displays: in subfolders display1, display2, ...)
    int partial_frame_timeout_ms = 50;  // silence after which bytes that make no whole frame are dropped
    // Ethernet gateways on the loopback address, in front of the same displays: Modbus TCP
    // and RTU frames over TCP. -1: none; 0: a free port, told by tcp_port() and rtu_tcp_port().
    // Through them each display is heard at its own speed, as on a gateway's serial side.
    int tcp_port = -1;
    int rtu_tcp_port = -1;
};

class VirtualBus {
public:
    explicit VirtualBus(BusOptions options);
    ~VirtualBus();
    VirtualBus(const VirtualBus&) = delete;
    VirtualBus& operator=(const VirtualBus&) = delete;

    // Before start().
    Display& add_display(DisplayOptions options);
    // Makes the pseudo-terminal and the link, starts serving. Throws std::runtime_error.
    void start();
    // Stops serving, closes the pseudo-terminal and removes the link. Idempotent.
    void stop();

    // The TCP ports listened on once started; -1 when not asked for.
    int tcp_port() const;
    int rtu_tcp_port() const;
    // Connections the gateways have accepted since start.
    int connections_accepted() const;

    // The link path, or the pseudo-terminal's own name when no link was asked for.
    QString link_path() const;
    Display& display(int index);
    int display_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
