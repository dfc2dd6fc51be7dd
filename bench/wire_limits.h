#pragma once
// The least time an operation can take on a real serial line: the bytes of every
// request and answer it exchanges at 11 bits a character (start, 8 data, 2 stop),
// plus 3.5 characters of silence after each frame. Counted here from the frames
// the protocol makes, independently of the simulated display's own delay.

#include <vector>

namespace bench {

struct Exchange {
    int request_bytes;
    int answer_bytes;
};

// Frames of the Modbus RTU functions the configurator uses (address, function,
// data, CRC).
Exchange write_single_register();             // function code 6
Exchange write_multiple_registers(int count);  // function code 16
Exchange read_holding_registers(int count);    // function code 3
Exchange read_input_registers(int count);      // function code 4

// The upload of a picture `width` columns wide by the worker, on a display that
// reads 0 in the command register at once: width, ready read, width code, two
// writes per chunk, ready read, finish code.
std::vector<Exchange> upload_exchanges(int width);
// The poll's three reads: status, identity, settings.
std::vector<Exchange> poll_exchanges();
// Steps 1 to 4 of a production run for one display with a profile that has a
// picture `width` columns wide for each input: the status read; the identity and
// its command; the profile (the poll, each input's settings block and command
// followed by its picture, the brightness's three writes, the clock block and
// its command, the settings read back); the identity read back.
std::vector<Exchange> production_exchanges(int width);

double wire_seconds(const std::vector<Exchange>& exchanges, int bits_per_second);

}  // namespace bench
