#include "sim/rtu_frame.h"

namespace sim::rtu {

uint16_t crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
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

int request_length(const Bytes& bytes)
{
    if (bytes.size() < 2)
        return 0;
    switch (bytes[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        return 8;
    case 15: case 16:
        return bytes.size() < 7 ? 0 : 9 + bytes[6];
    default:
        return -1;
    }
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
