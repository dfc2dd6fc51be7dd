#pragma once
// Modbus RTU framing of the simulated display. The framing is written here by hand,
// not taken from libmodbus's server side, because the display must damage its answers
// at the byte level on request (bad CRC, wrong slave, wrong function, short answer).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::rtu {

using Bytes = std::vector<uint8_t>;

// The longest Modbus RTU frame: address, function code, 252 bytes of data and the CRC.
constexpr size_t MAX_FRAME_SIZE = 256;

// CRC-16 of Modbus RTU: polynomial 0xA001 (reflected), initial value 0xFFFF.
uint16_t crc16(const uint8_t* data, size_t size);
// Appends the CRC, low byte first.
void append_crc(Bytes& frame);
// True when the frame ends with the right CRC of the bytes before it.
bool crc_ok(const Bytes& frame);

// Length of the request frame at the start of `bytes`, as far as its head tells:
// > 0 the whole length, 0 when more bytes are needed to tell, -1 when the function
// code does not tell (the frame ends where its CRC first matches).
int request_length(const uint8_t* bytes, size_t size);

// The request frame that starts at bytes[0], of `size` bytes received so far:
// > 0 the length of a whole frame whose CRC is right; 0 when more bytes are needed
// to tell; -1 when no frame of at most MAX_FRAME_SIZE bytes starts there (the
// receiver drops that byte and looks again from the next). Costs at most one pass
// over MAX_FRAME_SIZE bytes, however many bytes wait behind.
int frame_at(const uint8_t* bytes, size_t size);

// Answers: normal ones and the exception answer. The CRC is appended.
Bytes read_answer(int slave, int function, const std::vector<uint16_t>& values);
Bytes write_answer(int slave, int function, int address, int count_or_value);
Bytes exception_answer(int slave, int function, int code);

uint16_t word_at(const Bytes& frame, size_t offset);

}  // namespace sim::rtu
