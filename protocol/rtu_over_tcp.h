#pragma once
// RTU frames carried unchanged over a TCP connection, as transparent serial
// servers (RS-485-to-Ethernet gateways in "TCP server" mode) pass them to their
// serial side. libmodbus has no such back-end; this is the one transport of
// our own under ModbusInstrument: the request frame as on the wire (slave,
// function, data, CRC), the answer read by the RTU framing rules (its length
// from the function code and byte count), checked as libmodbus checks a
// serial answer, with the same answer and between-byte timeouts.
//
// Failures are told as libmodbus tells them (ETIMEDOUT, EMBBADSLAVE,
// EMBBADCRC, EMBBADDATA, an exception code above MODBUS_ENOBASE, a system
// errno for the connection), so that ModbusInstrument maps both back-ends to
// the failure kinds in one place.
//
// One connection serves every request until close(): serial device servers
// often serve a single client and are slow to let a closed one go. One found
// broken (the server's idle timeout, its restart) is made again once, and the
// request sent again when none of its answer had come. A Qt socket belongs to
// one thread: between calls it belongs to none, and the thread that asks next
// takes it (the window's thread, then an upload's worker).

#include "protocol/layer_names.h"

#include <QString>

#include <cstdint>
#include <memory>

class QTcpSocket;

namespace protocol {

// Checks an answer's PDU (function code and data) against the request, as
// libmodbus checks a confirmation and more: the address and value (or count)
// a write echoes must be those sent. Both gateway transports use it; 0, or
// the error code (EMBBADDATA, an exception code above MODBUS_ENOBASE, ...).
int check_answer_pdu(const QByteArray& pdu, int function, int first_register, int count, const uint16_t* written,
                     uint16_t* read);

// The request as an RTU frame, its CRC last.
QByteArray request_frame(int slave, int function, int first_register, int count, const uint16_t* written);

class RtuOverTcp {
public:
    // `timeout` in seconds: for the connection, for the first byte of an answer
    // and between its bytes.
    RtuOverTcp(const QString& host, quint16 port, double timeout);
    ~RtuOverTcp();
    RtuOverTcp(const RtuOverTcp&) = delete;
    RtuOverTcp& operator=(const RtuOverTcp&) = delete;

    // Connects unless connected; 0, or the errno value of the failure.
    int open();
    // Closes the connection; what the gateway still sends is dropped with it.
    void close() noexcept;
    bool is_open() const { return socket_ != nullptr; }

    // One request and its answer on the connection, which is made again once
    // when found broken: function 3 or 4 reads `count` registers into `read`,
    // 6 writes written[0], 16 writes `count` values. 0 when answered as asked,
    // otherwise the error code.
    int exchange(int slave, int function, int first_register, int count, const uint16_t* written, uint16_t* read);

private:
    // Sends the request and reads its answer; `nothing_came` tells that the
    // connection broke before a byte of the answer.
    int send_and_receive(const QByteArray& frame, int slave, int function, int first_register, int count,
                         const uint16_t* written, uint16_t* read, bool& nothing_came);
    // open() in the thread that has the socket.
    int connect_here();
    // Makes the socket this thread's for a call, and no thread's after it.
    class ThreadUse;
    // True when the peer closed or reset the connection while it waited.
    bool broken();
    // Reads until `answer` holds `size` bytes; 0 or the error code.
    int read_up_to(QByteArray& answer, int size);
    int socket_failure() const;

    QString host_;
    quint16 port_;
    int timeout_ms_;
    std::unique_ptr<QTcpSocket> socket_;
};

}  // namespace protocol
