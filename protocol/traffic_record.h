#pragma once
// The record of every exchange on every link. ModbusInstrument describes each
// request once, where it is made, and hands the description to the observers
// subscribed at that moment, on the thread of the exchange (the GUI thread, an
// upload or scan worker, a command-line program). Without observers nothing is
// described: one atomic read per request.

#include "protocol/layer_names.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace protocol {

enum class ExchangeResult {
    answered,
    no_answer,         // NoResponseError
    invalid_answer,    // InvalidResponseError
    exception_answer,  // SlaveExceptionError
    port_error,        // SerialPortError: the request did not leave the port
};

// One request and what came of it.
struct Exchange {
    QDateTime time;  // when the request began
    QString port;    // as the operator names it: COM3, /dev/ttyUSB0
    int baudrate = 0;
    int slave_address = 0;
    int function_code = 0;  // 3, 4, 6 or 16
    int first_register = 0;
    int count = 0;                 // registers read or written
    std::vector<uint16_t> written;  // function codes 6 and 16
    std::vector<uint16_t> read;     // function codes 3 and 4, when answered
    ExchangeResult result = ExchangeResult::answered;
    QString failure;  // the failure's text (its reason included); empty when answered
    int exception_code = 0;  // with exception_answer
    std::chrono::microseconds duration{0};  // from sending the request to its answer or failure
    QByteArray request_frame;  // the RTU frame sent, CRC included
};

// CRC-16 of Modbus RTU over `bytes`; a frame carries it low byte first.
uint16_t rtu_crc(const QByteArray& bytes);

// The RTU request frame of a read (3, 4) or write (6, 16), CRC included.
QByteArray rtu_request_frame(int slave_address, int function_code, int first_register, int count,
                             const std::vector<uint16_t>& written);

// The RTU answer frame of an answered exchange or of an exception answer, CRC
// included. libmodbus hands over what it accepted (the values of a read, the
// code of an exception), not the bytes, so the frame is made from that: exact
// for reads and exceptions, whose CRC, address, function and length libmodbus
// checked; for a write, the echo it expects. Empty for no answer, a port error
// and an answer libmodbus refused (the failure's text says why).
QByteArray rtu_answer_frame(const Exchange& exchange);

// Fills result, failure and exception_code from a failure of the link.
void record_failure(Exchange& exchange, const std::exception& failure);

// "answered", "no_answer", ...: the names used in logs and machine-readable output.
QString exchange_result_name(ExchangeResult result);

using TrafficObserver = std::function<void(const Exchange&)>;

class TrafficRecord;

// An observer's place in the record. Ending it (destruction, reset) removes the
// observer and waits for a call of it in progress on another thread, so that
// nothing the observer uses may go away under it. Move-only.
class TrafficSubscription {
public:
    TrafficSubscription() = default;
    ~TrafficSubscription() { reset(); }
    TrafficSubscription(TrafficSubscription&& other) noexcept;
    TrafficSubscription& operator=(TrafficSubscription&& other) noexcept;
    TrafficSubscription(const TrafficSubscription&) = delete;
    TrafficSubscription& operator=(const TrafficSubscription&) = delete;

    void reset() noexcept;
    bool active() const { return entry_ != nullptr; }

private:
    friend class TrafficRecord;
    struct Entry;
    TrafficSubscription(TrafficRecord* record, std::shared_ptr<Entry> entry);

    TrafficRecord* record_ = nullptr;
    std::shared_ptr<Entry> entry_;
};

class TrafficRecord {
public:
    // Any thread. The observer is called for every exchange until the
    // subscription ends; it must not throw and must not make requests itself
    // (it runs while the link is held). A window hands the exchange on through
    // a queued signal.
    TrafficSubscription subscribe(TrafficObserver observer);

    // True while someone listens; the link asks this before describing a request.
    bool observed() const noexcept { return observers_.load(std::memory_order_relaxed) > 0; }

    // Hands the exchange to every observer, on the calling thread.
    void record(const Exchange& exchange) const;

private:
    friend class TrafficSubscription;
    using Entries = std::vector<std::shared_ptr<TrafficSubscription::Entry>>;
    void unsubscribe(const std::shared_ptr<TrafficSubscription::Entry>& entry) noexcept;

    mutable std::mutex mutex_;
    std::shared_ptr<const Entries> entries_ = std::make_shared<const Entries>();
    std::atomic<int> observers_{0};
};

// The one record of the process: every link feeds it.
extern TrafficRecord TRAFFIC_RECORD;

// The latest exchanges of the process, from when it is made: a bounded ring
// that the log window reads when it opens, so that "something failed, open the
// log" shows the failure. Always on, so it is cheap: one lock and one copy into
// a slot whose vectors keep their room, no allocation per exchange once the
// ring is full. Exchanges are numbered from 1 in the order recorded.
class TrafficHistory {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 10000;

    explicit TrafficHistory(std::size_t capacity = DEFAULT_CAPACITY);
    TrafficHistory(const TrafficHistory&) = delete;
    TrafficHistory& operator=(const TrafficHistory&) = delete;

    struct Since {
        std::vector<Exchange> exchanges;  // oldest first
        unsigned long long last = 0;      // the number of the newest recorded
        unsigned long long lost = 0;      // recorded after `after` but no longer held
    };
    // Any thread. The exchanges held that were recorded after number `after`.
    Since since(unsigned long long after) const;
    // The number of the newest exchange recorded (0: none yet).
    unsigned long long last() const;
    std::size_t capacity() const { return capacity_; }

private:
    void add(const Exchange& exchange);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<Exchange> ring_;  // slot of number n: (n - 1) % capacity
    unsigned long long last_ = 0;
    TrafficSubscription subscription_;  // last: ends first
};

// Notes the first failed exchange made on the thread that creates it, while it
// lives. Some operations only print a missing answer (modbus_function); a
// caller that must not report them as done checks them with this.
class FailedExchangeWatch {
public:
    FailedExchangeWatch();
    FailedExchangeWatch(const FailedExchangeWatch&) = delete;
    FailedExchangeWatch& operator=(const FailedExchangeWatch&) = delete;

    bool failed() const;
    // Throws the failure of the first failed exchange as the link threw it
    // (NoResponseError, InvalidResponseError, SlaveExceptionError, SerialPortError).
    void throw_if_failed() const;

private:
    const std::thread::id thread_;
    mutable std::mutex mutex_;
    std::unique_ptr<Exchange> first_failure_;
    TrafficSubscription subscription_;  // last: ends first
};

}  // namespace protocol
