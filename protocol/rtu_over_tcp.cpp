#include "protocol/rtu_over_tcp.h"

#include "protocol/traffic_record.h"

#include <modbus.h>

#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace protocol {

namespace {

// Function code and byte count of a read's answer, or the exception code.
constexpr int HEADER_SIZE = 2;
constexpr int CRC_SIZE = 2;
constexpr int EXCEPTION_ANSWER_SIZE = 5;
constexpr int WRITE_ANSWER_SIZE = 8;

int byte_at(const QByteArray& bytes, int index)
{
    return static_cast<uint8_t>(bytes.at(index));
}

int word_at(const QByteArray& bytes, int index)
{
    return byte_at(bytes, index) * 256 + byte_at(bytes, index + 1);
}

// Checked as libmodbus checks a confirmation: the slave first (an answer from
// another slave is not even worth its CRC), then the CRC, then what it says.
int check_answer(const QByteArray& answer, int slave, int function, int first_register, int count,
                 const uint16_t* written, uint16_t* read)
{
    if (byte_at(answer, 0) != slave)
        return EMBBADSLAVE;
    const QByteArray body = answer.left(answer.size() - CRC_SIZE);
    const uint16_t crc = rtu_crc(body);
    if (byte_at(answer, answer.size() - 2) != (crc & 0xFF) || byte_at(answer, answer.size() - 1) != (crc >> 8))
        return EMBBADCRC;
    return check_answer_pdu(body.mid(1), function, first_register, count, written, read);
}

}  // namespace

int check_answer_pdu(const QByteArray& pdu, int function, int first_register, int count, const uint16_t* written,
                     uint16_t* read)
{
    if (pdu.isEmpty())
        return EMBBADDATA;
    const int answered_function = byte_at(pdu, 0);
    if (answered_function == (function | 0x80)) {
        if (pdu.size() != 2)
            return EMBBADDATA;
        const int code = byte_at(pdu, 1);
        return code >= 1 && code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
    }
    if (answered_function != function)
        return EMBBADDATA;
    if (function == 3 || function == 4) {
        if (pdu.size() != 2 + 2 * count || byte_at(pdu, 1) != 2 * count)
            return EMBBADDATA;
        for (int index = 0; index < count; ++index)
            read[index] = static_cast<uint16_t>(word_at(pdu, 2 + 2 * index));
        return 0;
    }
    const int echoed = function == 6 ? written[0] : count;
    if (pdu.size() != 5 || word_at(pdu, 1) != first_register || word_at(pdu, 3) != echoed)
        return EMBBADDATA;
    return 0;
}

QByteArray request_frame(int slave, int function, int first_register, int count, const uint16_t* written)
{
    const std::vector<uint16_t> values =
        written ? std::vector<uint16_t>(written, written + (function == 6 ? 1 : count)) : std::vector<uint16_t>{};
    return rtu_request_frame(slave, function, first_register, count, values);
}

class RtuOverTcp::ThreadUse {
public:
    explicit ThreadUse(RtuOverTcp& link) : link_(link)
    {
        if (link_.socket_ && link_.socket_->thread() != QThread::currentThread())
            link_.socket_->moveToThread(QThread::currentThread());  // from no thread: allowed from any
    }
    ~ThreadUse()
    {
        if (link_.socket_)
            link_.socket_->moveToThread(nullptr);
    }
    ThreadUse(const ThreadUse&) = delete;
    ThreadUse& operator=(const ThreadUse&) = delete;

private:
    RtuOverTcp& link_;
};

RtuOverTcp::RtuOverTcp(const QString& host, quint16 port, double timeout)
    : host_(host), port_(port), timeout_ms_(std::max(1, static_cast<int>(std::lround(timeout * 1000))))
{
}

RtuOverTcp::~RtuOverTcp()
{
    close();
}

int RtuOverTcp::open()
{
    const ThreadUse use(*this);
    return connect_here();
}

int RtuOverTcp::connect_here()
{
    if (socket_)
        return 0;
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host_, port_);
    if (!socket->waitForConnected(timeout_ms_)) {
        socket_ = std::move(socket);
        const int failure = socket_failure();
        close();
        return failure;
    }
    // Frames of a few bytes: sent at once, not held back to be joined.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_ = std::move(socket);
    return 0;
}

void RtuOverTcp::close() noexcept
{
    if (!socket_)
        return;
    if (socket_->thread() != QThread::currentThread())
        socket_->moveToThread(QThread::currentThread());
    socket_->abort();
    socket_.reset();
}

bool RtuOverTcp::broken()
{
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return true;
    // A close by the peer shows as the socket turning readable with nothing to read.
    socket_->waitForReadyRead(0);
    return socket_->state() != QAbstractSocket::ConnectedState;
}

int RtuOverTcp::socket_failure() const
{
    switch (socket_->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    default:
        return socket_->state() == QAbstractSocket::ConnectedState ? EIO : ECONNRESET;
    }
}

int RtuOverTcp::read_up_to(QByteArray& answer, int size)
{
    while (answer.size() < size) {
        if (socket_->bytesAvailable() > 0) {
            answer += socket_->read(size - answer.size());
            continue;
        }
        // The answer timeout before the first byte, the same between bytes.
        if (!socket_->waitForReadyRead(timeout_ms_)) {
            if (socket_->bytesAvailable() > 0)
                continue;
            if (socket_->error() == QAbstractSocket::SocketTimeoutError)
                return ETIMEDOUT;
            return socket_failure();
        }
    }
    return 0;
}

int RtuOverTcp::exchange(int slave, int function, int first_register, int count, const uint16_t* written,
                         uint16_t* read)
{
    const ThreadUse use(*this);
    if (!socket_)
        return ENOTCONN;
    const QByteArray frame = request_frame(slave, function, first_register, count, written);
    bool reconnected = false;
    if (broken()) {
        close();
        if (const int failure = connect_here())
            return failure;
        reconnected = true;
    }
    bool nothing_came = false;
    const int result = send_and_receive(frame, slave, function, first_register, count, written, read, nothing_came);
    if (result == 0 || !nothing_came || reconnected)
        return result;
    // Broken under the request, before any answer: once more on a new connection.
    close();
    if (const int failure = connect_here())
        return failure;
    return send_and_receive(frame, slave, function, first_register, count, written, read, nothing_came);
}

int RtuOverTcp::send_and_receive(const QByteArray& frame, int slave, int function, int first_register, int count,
                                 const uint16_t* written, uint16_t* read, bool& nothing_came)
{
    QByteArray answer;
    const auto failed = [this, &answer, &nothing_came](int failure) {
        nothing_came = answer.isEmpty() && (failure == ECONNRESET || failure == EPIPE);
        // A broken connection is no use for the next request: it is made again.
        if (socket_->state() != QAbstractSocket::ConnectedState)
            close();
        return failure;
    };
    // Bytes that wait before the request are no answer to it: a late answer to
    // one that timed out.
    if (socket_->bytesAvailable() > 0)
        socket_->readAll();
    if (socket_->write(frame) != frame.size() || !socket_->waitForBytesWritten(timeout_ms_))
        return failed(socket_failure());

    // The length of the answer, as its function code and byte count tell.
    if (const int failure = read_up_to(answer, HEADER_SIZE))
        return failed(failure);
    const int answered_function = byte_at(answer, 1);
    int size = 0;
    if (answered_function & 0x80) {
        size = EXCEPTION_ANSWER_SIZE;
    } else if (answered_function == 3 || answered_function == 4) {
        if (const int failure = read_up_to(answer, HEADER_SIZE + 1))
            return failed(failure);
        size = HEADER_SIZE + 1 + byte_at(answer, 2) + CRC_SIZE;
    } else if (answered_function == 6 || answered_function == 16) {
        size = WRITE_ANSWER_SIZE;
    } else {
        size = HEADER_SIZE + CRC_SIZE;  // a function that tells no length: only its CRC follows
    }
    if (const int failure = read_up_to(answer, size))
        return failed(failure);
    return check_answer(answer, slave, function, first_register, count, written, read);
}

}  // namespace protocol
