#include "bench/wire_limits.h"

#include <algorithm>

namespace bench {

namespace {

constexpr int BITS_PER_CHARACTER = 11;
constexpr double SILENT_CHARACTERS_PER_FRAME = 3.5;
// Registers in one picture chunk and bytes in one picture column (16 rows of RGB).
constexpr int CHUNK_REGISTERS = 96;
constexpr int BYTES_PER_COLUMN = 48;

}  // namespace

Exchange write_single_register()
{
    // address, function, register (2), value (2), CRC (2); the answer echoes it.
    return {8, 8};
}

Exchange write_multiple_registers(int count)
{
    // address, function, first register (2), count (2), byte count, data, CRC (2);
    // the answer: address, function, first register, count, CRC.
    return {9 + 2 * count, 8};
}

Exchange read_holding_registers(int count)
{
    // request: address, function, first register (2), count (2), CRC (2);
    // answer: address, function, byte count, data, CRC (2).
    return {8, 5 + 2 * count};
}

Exchange read_input_registers(int count)
{
    return read_holding_registers(count);  // the same layout under function code 4
}

std::vector<Exchange> upload_exchanges(int width)
{
    std::vector<Exchange> exchanges{write_single_register(), read_holding_registers(1), write_single_register()};
    const int bytes = width * BYTES_PER_COLUMN;
    for (int start = 0; start < bytes; start += 2 * CHUNK_REGISTERS) {
        const int chunk_bytes = std::min(2 * CHUNK_REGISTERS, bytes - start);
        exchanges.push_back(write_multiple_registers((chunk_bytes + 1) / 2));
        exchanges.push_back(write_single_register());
    }
    exchanges.push_back(read_holding_registers(1));
    exchanges.push_back(write_single_register());
    return exchanges;
}

std::vector<Exchange> poll_exchanges()
{
    return {read_input_registers(2), read_input_registers(4), read_input_registers(36)};
}

std::vector<Exchange> production_exchanges(int width)
{
    // The status and the identity the display carries, then the identity written.
    std::vector<Exchange> exchanges{read_input_registers(2), read_input_registers(4), write_multiple_registers(4),
                                    write_single_register()};
    const std::vector<Exchange> poll = poll_exchanges();
    exchanges.insert(exchanges.end(), poll.begin(), poll.end());
    for (int input = 1; input <= 2; ++input) {
        exchanges.push_back(write_multiple_registers(19));
        exchanges.push_back(write_single_register());
        const std::vector<Exchange> upload = upload_exchanges(width);
        exchanges.insert(exchanges.end(), upload.begin(), upload.end());
    }
    for (int write = 0; write < 3; ++write)
        exchanges.push_back(write_single_register());
    exchanges.push_back(write_multiple_registers(8));
    exchanges.push_back(write_single_register());
    exchanges.push_back(read_input_registers(36));
    exchanges.push_back(read_input_registers(4));
    return exchanges;
}

double wire_seconds(const std::vector<Exchange>& exchanges, int bits_per_second)
{
    double bits = 0;
    for (const Exchange& exchange : exchanges)
        bits += BITS_PER_CHARACTER * (exchange.request_bytes + exchange.answer_bytes + 2 * SILENT_CHARACTERS_PER_FRAME);
    return bits / bits_per_second;
}

}  // namespace bench
