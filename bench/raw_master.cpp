/*
 * A minimal Modbus RTU master on a POSIX serial port, used to time a picture upload and a poll
 * without the program's own protocol stack. RawMaster opens the port raw at one speed, and every
 * request goes through exchange. Exchange appends the CRC, drops stale input, writes the frame and
 * reads an answer of a known length. The register helpers build function 3, 4, 6 and 16 requests
 * and give exchange each answer's length. The two timing functions open a master before starting
 * their timer, so opening the port is not measured.
 */
#include "bench/raw_master.h"

#include "core/system_texts.h"
#include "bench/lost_exchange.h"

#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "sim/rtu_frame.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

using namespace protocol;

namespace bench {

namespace {

// Applies to each poll for more bytes, not to the whole answer, so an answer that arrives slowly
// can take longer than one second in total.
constexpr int ANSWER_TIMEOUT_MS = 1000;

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error("пол стенда: " + what);
}

// Only these six rates are mapped; any other rate throws before the port is opened.
speed_t speed_of(int bits_per_second)
{
    switch (bits_per_second) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    default: throw failure("скорость " + std::to_string(bits_per_second) + " не поддерживается");
    }
}

// High byte first, and only the low 16 bits are kept; for example, 0x1234 becomes 0x12, 0x34.
void append_word(std::vector<uint8_t>& bytes, int word)
{
    bytes.push_back(static_cast<uint8_t>(word >> 8));
    bytes.push_back(static_cast<uint8_t>(word & 0xFF));
}

}  // namespace

RawMaster::RawMaster(const QString& port, int bits_per_second, int slave_address) : slave_address_(slave_address)
{
    const speed_t speed = speed_of(bits_per_second);
    // Non-blocking, so read() never waits; all waiting is done by poll() in exchange.
    fd_ = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw failure("не открывается " + port.toStdString() + ": " + errno_text(errno).toStdString());
    termios attributes{};
    ::tcgetattr(fd_, &attributes);
    ::cfmakeraw(&attributes);
    // cfmakeraw gives 8 data bits with no parity. CSTOPB adds a second stop bit, CLOCAL ignores
    // modem lines, and CREAD enables the receiver.
    attributes.c_cflag |= CSTOPB | CLOCAL | CREAD;
    ::cfsetispeed(&attributes, speed);
    ::cfsetospeed(&attributes, speed);
    // The descriptor is closed here because a constructor that throws never runs the destructor.
    if (::tcsetattr(fd_, TCSANOW, &attributes) != 0) {
        ::close(fd_);
        throw failure(std::string("tcsetattr: ") + errno_text(errno).toStdString());
    }
}

RawMaster::~RawMaster()
{
    ::close(fd_);
}

std::vector<uint8_t> RawMaster::exchange(std::vector<uint8_t> request, size_t answer_length)
{
    // The CRC covers address, function and data, and is appended low byte first.
    const uint16_t crc = sim::rtu::crc16(request.data(), request.size());
    request.push_back(static_cast<uint8_t>(crc & 0xFF));
    request.push_back(static_cast<uint8_t>(crc >> 8));
    // An answer that came after its exchange gave up waits on the line; it is not this one's.
    ::tcflush(fd_, TCIFLUSH);
    // A partial write counts as a failure just like an error.
    if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        throw failure(std::string("запись: ") + errno_text(errno).toStdString());

    std::vector<uint8_t> answer(answer_length);
    size_t received = 0;
    // Reads until exactly answer_length bytes have arrived. A shorter reply, such as an exception
    // frame, ends in the timeout.
    while (received < answer_length) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, ANSWER_TIMEOUT_MS) <= 0)
            throw LostExchange("пол стенда: нет ответа");
        // A read that returns zero or an error adds nothing and goes back to poll.
        const ssize_t count = ::read(fd_, answer.data() + received, answer_length - received);
        if (count > 0)
            received += static_cast<size_t>(count);
    }
    const uint16_t answer_crc = static_cast<uint16_t>(answer[answer_length - 2] | answer[answer_length - 1] << 8);
    // The answer must repeat the slave address and function, and its CRC must match the two
    // trailing bytes read low byte first.
    if (answer[0] != request[0] || answer[1] != request[1] || sim::rtu::crc16(answer.data(), answer_length - 2) != answer_crc)
        throw LostExchange("пол стенда: неверный ответ");
    return answer;
}

std::vector<uint16_t> RawMaster::read_registers(int function, int first_address, int count)
{
    std::vector<uint8_t> request{static_cast<uint8_t>(slave_address_), static_cast<uint8_t>(function)};
    append_word(request, first_address);
    append_word(request, count);
    // The answer holds address, function, byte count, the data and two CRC bytes; for example, 36
    // registers give 5 + 72 = 77 bytes. Values start at offset 3.
    const std::vector<uint8_t> answer = exchange(std::move(request), 5 + 2 * static_cast<size_t>(count));
    std::vector<uint16_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(static_cast<uint16_t>(answer[3 + 2 * i] << 8 | answer[4 + 2 * i]));
    return values;
}

uint16_t RawMaster::read_holding_register(int address)
{
    return read_registers(3, address, 1).front();
}

std::vector<uint16_t> RawMaster::read_input_registers(int first_address, int count)
{
    return read_registers(4, first_address, count);
}

void RawMaster::write_register(int address, uint16_t value)
{
    std::vector<uint8_t> request{static_cast<uint8_t>(slave_address_), 6};
    append_word(request, address);
    append_word(request, value);
    // A single-register write is answered with an echo of the 8-byte request.
    exchange(std::move(request), 8);
}

void RawMaster::write_registers(int first_address, const std::vector<int64_t>& values)
{
    std::vector<uint8_t> request{static_cast<uint8_t>(slave_address_), 16};
    append_word(request, first_address);
    // Sends the register count, then the byte count. Each value is cut to 16 bits by append_word.
    append_word(request, static_cast<int>(values.size()));
    request.push_back(static_cast<uint8_t>(2 * values.size()));
    for (const int64_t value : values)
        append_word(request, static_cast<int>(value));
    // The answer carries address, function, first address, count and CRC, which is 8 bytes.
    exchange(std::move(request), 8);
}

double raw_upload_seconds(const QString& port, int bits_per_second, int slave_address, const PictureBitmap& bitmap)
{
    RawMaster master(port, bits_per_second, slave_address);
    const auto chunks = picture_chunks(bitmap);
    // Busy-polls with no pause; each check is a full exchange, so its time is part of the upload
    // time.
    const auto wait_ready = [&master] {
        while (master.read_holding_register(COMMAND_REGISTER) != 0) {
        }
    };
    QElapsedTimer timer;
    timer.start();
    // The width goes into the data area first, and its command is sent only after the command
    // register reads zero.
    master.write_register(TRANSFER_DATA_START_REGISTER, static_cast<uint16_t>(picture_width(bitmap)));
    wait_ready();
    master.write_register(COMMAND_REGISTER, COMMAND_SEND_PICTURE_WIDTH1);
    // No wait separates the parts, so each part's data follows the previous part's command
    // directly.
    for (const auto& registers : chunks) {
        master.write_registers(TRANSFER_DATA_START_REGISTER, registers);
        master.write_register(COMMAND_REGISTER, COMMAND_SEND_PICTURE_PART1);
    }
    wait_ready();
    master.write_register(COMMAND_REGISTER, COMMAND_FINISH_SENDING_PICTURE1);
    return timer.nsecsElapsed() / 1e9;
}

double raw_poll_seconds(const QString& port, int bits_per_second, int slave_address)
{
    RawMaster master(port, bits_per_second, slave_address);
    QElapsedTimer timer;
    timer.start();
    // Three reads of 2, 4 and 36 input registers, timed together as one poll.
    master.read_input_registers(1, 2);
    master.read_input_registers(3, 4);
    master.read_input_registers(1, 36);
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace bench
