#pragma once
// The rig's floor: a Modbus RTU master cut down to what the line needs, with no
// library, the port opened once and held, each request written whole and its
// answer read back at once. What it takes above the wire-time limit is what the
// simulated line, the pseudo-terminal and the kernel add to any master on this
// machine; the configurator's own overhead is what it takes above this.

#include "core/globals.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace bench {

class RawMaster {
public:
    // Opens the port at the speed, 8N2, raw; throws std::runtime_error.
    RawMaster(const QString& port, int bits_per_second, int slave_address);
    ~RawMaster();
    RawMaster(const RawMaster&) = delete;
    RawMaster& operator=(const RawMaster&) = delete;

    uint16_t read_holding_register(int address);
    std::vector<uint16_t> read_input_registers(int first_address, int count);
    void write_register(int address, uint16_t value);
    void write_registers(int first_address, const std::vector<int64_t>& values);

private:
    std::vector<uint8_t> exchange(std::vector<uint8_t> request, size_t answer_length);
    std::vector<uint16_t> read_registers(int function, int first_address, int count);

    int fd_ = -1;
    int slave_address_;
};

// The same requests as the upload worker for input 1, timed from the first request
// to the last answer (the port is already open).
double raw_upload_seconds(const QString& port, int bits_per_second, int slave_address, const core::PictureBitmap& bitmap);
// The poll's three reads.
double raw_poll_seconds(const QString& port, int bits_per_second, int slave_address);

}  // namespace bench
