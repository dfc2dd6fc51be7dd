#include "sim/rtu_frame.h"

#include <algorithm>
#include <array>

namespace sim::rtu {

namespace {

// The CRC step of each byte value, so that a byte costs one lookup instead of eight shifts.
constexpr std::array<uint16_t, 256> crc_table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        uint16_t crc = static_cast<uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        table[value] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> CRC_TABLE = crc_table();

uint16_t crc_step(uint16_t crc, uint8_t byte)
{
    return static_cast<uint16_t>((crc >> 8) ^ CRC_TABLE[(crc ^ byte) & 0xFF]);
}

bool crc_matches(uint16_t crc, const uint8_t* low_then_high)
{
    return low_then_high[0] == (crc & 0xFF) && low_then_high[1] == (crc >> 8);
}

}  // namespace

uint16_t crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i)
        crc = crc_step(crc, data[i]);
    return crc;
}

void append_crc(Bytes& frame)
{
    const uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

bool crc_ok(const Bytes& frame)
{
    if (frame.size() < 4)
        return false;
    const size_t body = frame.size() - 2;
    const uint16_t crc = crc16(frame.data(), body);
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

int request_length(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    switch (bytes[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        return 8;
    case 15: case 16:
        return size < 7 ? 0 : 9 + bytes[6];
    default:
        return -1;
    }
}

int frame_at(const uint8_t* bytes, size_t size)
{
    const int length = request_length(bytes, size);
    if (length == 0)
        return 0;
    if (length > 0) {
        if (static_cast<size_t>(length) > MAX_FRAME_SIZE)
            return -1;
        if (size < static_cast<size_t>(length))
            return 0;
        return crc_matches(crc16(bytes, static_cast<size_t>(length) - 2), bytes + length - 2) ? length : -1;
    }
    // A function code of unknown layout: the frame ends where its CRC first matches.
    // The CRC runs on byte by byte, so each candidate end costs one step.
    const size_t limit = std::min(size, MAX_FRAME_SIZE);
    uint16_t crc = crc_step(crc_step(0xFFFF, bytes[0]), bytes[1]);
    for (size_t end = 4; end <= limit; ++end) {
        if (crc_matches(crc, bytes + end - 2))
            return static_cast<int>(end);
        crc = crc_step(crc, bytes[end - 2]);
    }
    return size >= MAX_FRAME_SIZE ? -1 : 0;
}

Bytes read_answer(int slave, int function, const std::vector<uint16_t>& values)
{
    Bytes frame{static_cast<uint8_t>(slave), static_cast<uint8_t>(function),
                static_cast<uint8_t>(values.size() * 2)};
    for (const uint16_t value : values) {
        frame.push_back(static_cast<uint8_t>(value >> 8));
        frame.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    append_crc(frame);
    return frame;
}

Bytes write_answer(int slave, int function, int address, int count_or_value)
{
    Bytes frame{static_cast<uint8_t>(slave), static_cast<uint8_t>(function),
                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF),
                static_cast<uint8_t>(count_or_value >> 8), static_cast<uint8_t>(count_or_value & 0xFF)};
    append_crc(frame);
    return frame;
}

Bytes exception_answer(int slave, int function, int code)
{
    Bytes frame{static_cast<uint8_t>(slave), static_cast<uint8_t>(function | 0x80), static_cast<uint8_t>(code)};
    append_crc(frame);
    return frame;
}

uint16_t word_at(const Bytes& frame, size_t offset)
{
    return static_cast<uint16_t>(frame.at(offset) << 8 | frame.at(offset + 1));
}

}  // namespace sim::rtu
