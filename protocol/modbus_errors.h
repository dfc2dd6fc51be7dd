#pragma once
// Failures of the link to a display. Every operation of the protocol throws
// these; the libmodbus error codes are mapped to them in one place
// (throw_link_error), the display's readiness in another
// (require_command_register_ready).

#include "protocol/layer_names.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace protocol {

// A request as the link names it in a failure.
struct ModbusRequest {
    int function_code = 0;  // 3, 4, 6 or 16
    int first_register = 0;
    int count = 0;          // registers read or written
};

class ModbusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The request that failed, set by the link as the failure leaves it: what
    // follows a failure (a wait, a restart) may fail in turn, and the first
    // failure still names its own request.
    const std::optional<ModbusRequest>& request() const { return request_; }
    void set_request(const ModbusRequest& request) { request_ = request; }

private:
    std::optional<ModbusRequest> request_;
};

// No answer came within the timeout.
class NoResponseError : public ModbusError {
public:
    using ModbusError::ModbusError;
};

// An answer came but was malformed: bad CRC, wrong length, wrong slave, wrong function.
class InvalidResponseError : public ModbusError {
public:
    using ModbusError::ModbusError;
};

// The answer's CRC did not match its bytes: the line garbled it (or two
// displays answered at once).
class BadCrcError : public InvalidResponseError {
public:
    using InvalidResponseError::InvalidResponseError;
};

// An answer came from another slave address than the one asked.
class WrongSlaveError : public InvalidResponseError {
public:
    using InvalidResponseError::InvalidResponseError;
};

// The serial port cannot be opened or used.
class SerialPortError : public ModbusError {
public:
    using ModbusError::ModbusError;
};

// The display answered with a Modbus exception (illegal function, address, value...).
class SlaveExceptionError : public ModbusError {
public:
    SlaveExceptionError(int exception_code, const std::string& message)
        : ModbusError(message), exception_code_(exception_code)
    {
    }
    int exception_code() const { return exception_code_; }

private:
    int exception_code_;
};

// The display did not become ready for a command: its command register kept
// reading busy past the limit, or could not be read. Only the callers that
// must not go on as if it were ready get it (require_command_register_ready).
class DisplayNotReadyError : public ModbusError {
public:
    using ModbusError::ModbusError;
};

// A value that does not fit a 16-bit register; refused before anything is sent.
class RegisterValueError : public ModbusError {
public:
    using ModbusError::ModbusError;
};

}  // namespace protocol
