#pragma once
// The inside of one simulated display, shared by Display (the tests' handle) and the
// bus thread that feeds it requests.

#include "sim/display_sim.h"
#include "sim/rtu_frame.h"

#include <chrono>
#include <deque>
#include <optional>

namespace sim {

struct Display::Impl {
    explicit Impl(DisplayOptions options);

    // What a display does about one request heard on the bus.
    struct Answer {
        rtu::Bytes bytes;                    // empty: nothing is sent
        std::chrono::milliseconds delay{0};  // held back this long (a late answer)
        std::optional<Request> request;      // told to the observer once answered; none: not for this display
        bool disconnect = false;             // the connection the request came by is to be dropped
        bool close_after = false;            // ... dropped once the answer is sent
    };
    // Handles one complete request frame (CRC checked) heard at `bits_per_second`;
    // a negative speed: heard through a gateway, whose serial side runs at the display's speed.
    // The answer has no bytes when the frame is not for this display, is a
    // broadcast or meets silence.
    Answer handle(const rtu::Bytes& frame, int bits_per_second);
    // Sends the answer through `transmit` (empty, or no bytes: nothing is sent) and then
    // applies a new address and speed, under one lock, so that whoever has read the
    // answer already sees the change; then writes the pictures that changed and
    // tells the observer of the request.
    void send_answer(const std::function<void(const rtu::Bytes&)>& transmit, const Answer& answer);

    // Tells the observer of a change: the request, or nullptr for a change not made by one.
    void notify(const Request* request);

    void set_picture_dir(const QString& dir);
    // Writes the PNG files of the pictures that changed since the last call.
    void write_picture_files();

    mutable std::mutex mutex;
    DisplayOptions options;
    DisplayState state;
    std::vector<Request> requests;
    std::vector<int> commands;
    std::array<uint16_t, 19> last_settings_block{};
    int last_settings_command = 0;
    std::deque<ScriptedReply> scripted_replies;
    std::deque<uint16_t> scripted_command_register;
    std::function<void(const Request&)> request_hook;

    std::mutex observer_mutex;       // held while the observer runs, so that removing it waits
    std::function<void(const Request*)> observer;
    int requests_seen = 0;          // requests for silent_after and bad_crc_after

    int busy_reads_left = 0;
    uint16_t busy_value = 0;

    static constexpr int DATA_BLOCK_START = 10;
    static constexpr int DATA_BLOCK_SIZE = 96;
    std::array<uint16_t, DATA_BLOCK_SIZE> data_block{};
    int last_write_start = DATA_BLOCK_START;
    int last_write_count = 0;

    struct Assembly {
        bool active = false;
        int width = 0;
        QByteArray bytes;
    };
    std::array<Assembly, 2> assemblies;  // input 1, input 2

    std::optional<std::pair<int, int>> pending_address;  // address, baud-rate index

    enum PictureBit { INPUT1 = 1, INPUT2 = 2, TEMPORARY = 4, ALL = 7 };
    QString picture_dir;
    int pictures_changed = 0;
    std::mutex file_mutex;           // keeps the writers of the PNG files apart

private:
    struct Result {
        std::vector<uint16_t> read;  // values of a read
        int exception = 0;
    };
    Result process(const Request& request);
    Result read_holding(const Request& request);
    Result read_input(const Request& request);
    Result write(const Request& request);
    Result write_address(uint16_t value);
    void write_data_block(int address, const std::vector<uint16_t>& values);
    void run_command(int code);
    void settings_command(int input);
    void picture_begin(int input);
    void picture_chunk(int input);
    std::optional<Picture> picture_finish(int input);
    std::vector<uint16_t> input_registers() const;
    ReplyFault fault_for_next_request(const Request& request, int* exception_code);
    static rtu::Bytes damaged(rtu::Bytes answer, ReplyFault fault);
};

// Widths in settings words 16..18 follow the stored pictures.
void sync_picture_widths(DisplayState& state);

}  // namespace sim
