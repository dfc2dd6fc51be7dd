#include "protocol/traffic_record.h"

#include "core/uncaught.h"
#include "protocol/modbus_errors.h"

#include <algorithm>
#include <array>

namespace protocol {

TrafficRecord TRAFFIC_RECORD;

namespace {

// CRC-16 of Modbus RTU (polynomial 0xA001 reflected, start 0xFFFF), sent low
// byte first. By table: every exchange of the program is described with its
// frame, and the log window makes frames again for its rows.
constexpr std::array<uint16_t, 256> CRC_TABLE = [] {
    std::array<uint16_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        table[static_cast<std::size_t>(byte)] = crc;
    }
    return table;
}();

void append_word(QByteArray& bytes, int word)
{
    bytes.append(static_cast<char>((word >> 8) & 0xFF));
    bytes.append(static_cast<char>(word & 0xFF));
}

}  // namespace

uint16_t rtu_crc(const QByteArray& bytes)
{
    uint16_t crc = 0xFFFF;
    for (const char byte : bytes)
        crc = static_cast<uint16_t>((crc >> 8) ^ CRC_TABLE[(crc ^ static_cast<uint8_t>(byte)) & 0xFF]);
    return crc;
}

QByteArray rtu_request_frame(int slave_address, int function_code, int first_register, int count,
                             const std::vector<uint16_t>& written)
{
    QByteArray frame;
    frame.reserve(9 + 2 * static_cast<int>(written.size()));
    frame.append(static_cast<char>(slave_address & 0xFF));
    frame.append(static_cast<char>(function_code & 0xFF));
    append_word(frame, first_register);
    if (function_code == 6) {
        append_word(frame, written.empty() ? 0 : written.front());
    } else {
        append_word(frame, count);
        if (function_code == 16) {
            frame.append(static_cast<char>((written.size() * 2) & 0xFF));
            for (const uint16_t value : written)
                append_word(frame, value);
        }
    }
    const uint16_t crc = rtu_crc(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

QByteArray rtu_answer_frame(const Exchange& exchange)
{
    QByteArray frame;
    frame.reserve(5 + 2 * static_cast<int>(exchange.read.size()));
    frame.append(static_cast<char>(exchange.slave_address & 0xFF));
    if (exchange.result == ExchangeResult::exception_answer) {
        frame.append(static_cast<char>((exchange.function_code | 0x80) & 0xFF));
        frame.append(static_cast<char>(exchange.exception_code & 0xFF));
    } else if (exchange.result == ExchangeResult::answered) {
        frame.append(static_cast<char>(exchange.function_code & 0xFF));
        if (exchange.function_code == 3 || exchange.function_code == 4) {
            frame.append(static_cast<char>((exchange.read.size() * 2) & 0xFF));
            for (const uint16_t value : exchange.read)
                append_word(frame, value);
        } else {
            append_word(frame, exchange.first_register);
            append_word(frame, exchange.function_code == 6 && !exchange.written.empty() ? exchange.written.front()
                                                                                         : exchange.count);
        }
    } else {
        return QByteArray();
    }
    const uint16_t crc = rtu_crc(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

void record_failure(Exchange& exchange, const std::exception& failure)
{
    exchange.failure = QString::fromUtf8(failure.what());
    if (const auto* slave_exception = dynamic_cast<const SlaveExceptionError*>(&failure)) {
        exchange.result = ExchangeResult::exception_answer;
        exchange.exception_code = slave_exception->exception_code();
    } else if (dynamic_cast<const NoResponseError*>(&failure)) {
        exchange.result = ExchangeResult::no_answer;
    } else if (dynamic_cast<const InvalidResponseError*>(&failure)) {
        exchange.result = ExchangeResult::invalid_answer;
    } else {
        exchange.result = ExchangeResult::port_error;
    }
}

QString exchange_result_name(ExchangeResult result)
{
    switch (result) {
    case ExchangeResult::answered:
        return QStringLiteral("answered");
    case ExchangeResult::no_answer:
        return QStringLiteral("no_answer");
    case ExchangeResult::invalid_answer:
        return QStringLiteral("invalid_answer");
    case ExchangeResult::exception_answer:
        return QStringLiteral("exception");
    case ExchangeResult::port_error:
        return QStringLiteral("port_error");
    }
    return QString();
}

// ---------------------------------------------------------------- subscriptions

struct TrafficSubscription::Entry {
    explicit Entry(TrafficObserver function) : observer(std::move(function)) {}
    TrafficObserver observer;
    // Held while the observer runs. Recursive, so that an observer may end its
    // own subscription from inside the call.
    std::recursive_mutex calling;
    bool active = true;  // under `calling`
};

TrafficSubscription::TrafficSubscription(TrafficRecord* record, std::shared_ptr<Entry> entry)
    : record_(record), entry_(std::move(entry))
{
}

TrafficSubscription::TrafficSubscription(TrafficSubscription&& other) noexcept
    : record_(other.record_), entry_(std::move(other.entry_))
{
    other.record_ = nullptr;
}

TrafficSubscription& TrafficSubscription::operator=(TrafficSubscription&& other) noexcept
{
    if (this != &other) {
        reset();
        record_ = other.record_;
        entry_ = std::move(other.entry_);
        other.record_ = nullptr;
    }
    return *this;
}

void TrafficSubscription::reset() noexcept
{
    if (record_ && entry_)
        record_->unsubscribe(entry_);
    record_ = nullptr;
    entry_.reset();
}

TrafficSubscription TrafficRecord::subscribe(TrafficObserver observer)
{
    auto entry = std::make_shared<TrafficSubscription::Entry>(std::move(observer));
    const std::lock_guard<std::mutex> lock(mutex_);
    auto entries = std::make_shared<Entries>(*entries_);
    entries->push_back(entry);
    entries_ = std::move(entries);
    observers_.store(static_cast<int>(entries_->size()), std::memory_order_relaxed);
    return TrafficSubscription(this, std::move(entry));
}

void TrafficRecord::unsubscribe(const std::shared_ptr<TrafficSubscription::Entry>& entry) noexcept
{
    try {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            auto entries = std::make_shared<Entries>();
            for (const auto& kept : *entries_) {
                if (kept != entry)
                    entries->push_back(kept);
            }
            entries_ = std::move(entries);
            observers_.store(static_cast<int>(entries_->size()), std::memory_order_relaxed);
        }
        // A record that took the entry before it was removed may be calling it now.
        const std::lock_guard<std::recursive_mutex> calling(entry->calling);
        entry->active = false;
    } catch (...) {
        report_uncaught_exception(std::current_exception());
    }
}

void TrafficRecord::record(const Exchange& exchange) const
{
    std::shared_ptr<const Entries> entries;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries = entries_;
    }
    for (const auto& entry : *entries) {
        const std::lock_guard<std::recursive_mutex> calling(entry->calling);
        if (!entry->active)
            continue;
        try {
            entry->observer(exchange);
        } catch (...) {
            // A failing observer must not fail the exchange it watches.
            report_uncaught_exception(std::current_exception());
        }
    }
}

// ---------------------------------------------------------------- history

TrafficHistory::TrafficHistory(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      subscription_(TRAFFIC_RECORD.subscribe([this](const Exchange& exchange) { add(exchange); }))
{
}

void TrafficHistory::add(const Exchange& exchange)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ring_.size() < capacity_) {
        if (ring_.capacity() == 0)
            ring_.reserve(capacity_);
        ring_.push_back(exchange);
    } else {
        // Copied into the slot: its vectors keep their room, the texts and frames are shared.
        ring_[static_cast<std::size_t>(last_ % capacity_)] = exchange;
    }
    ++last_;
}

TrafficHistory::Since TrafficHistory::since(unsigned long long after) const
{
    Since result;
    const std::lock_guard<std::mutex> lock(mutex_);
    result.last = last_;
    if (after >= last_)
        return result;
    const unsigned long long first_held = last_ - ring_.size() + 1;
    const unsigned long long first = std::max(after + 1, first_held);
    result.lost = first - (after + 1);
    result.exchanges.reserve(static_cast<std::size_t>(last_ - first + 1));
    for (unsigned long long number = first; number <= last_; ++number)
        result.exchanges.push_back(ring_[static_cast<std::size_t>((number - 1) % capacity_)]);
    return result;
}

unsigned long long TrafficHistory::last() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// ---------------------------------------------------------------- failed exchanges

FailedExchangeWatch::FailedExchangeWatch()
    : thread_(std::this_thread::get_id()),
      subscription_(TRAFFIC_RECORD.subscribe([this](const Exchange& exchange) {
          if (exchange.result == ExchangeResult::answered || std::this_thread::get_id() != thread_)
              return;
          const std::lock_guard<std::mutex> lock(mutex_);
          if (!first_failure_)
              first_failure_ = std::make_unique<Exchange>(exchange);
      }))
{
}

bool FailedExchangeWatch::failed() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return first_failure_ != nullptr;
}

void FailedExchangeWatch::throw_if_failed() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_failure_)
        return;
    const std::string text = first_failure_->failure.toStdString();
    const ModbusRequest request{first_failure_->function_code, first_failure_->first_register, first_failure_->count};
    const auto named = [&request](auto error) {
        error.set_request(request);
        return error;
    };
    switch (first_failure_->result) {
    case ExchangeResult::no_answer:
        throw named(NoResponseError(text));
    case ExchangeResult::invalid_answer:
        throw named(InvalidResponseError(text));
    case ExchangeResult::exception_answer:
        throw named(SlaveExceptionError(first_failure_->exception_code, text));
    case ExchangeResult::port_error:
    case ExchangeResult::answered:
        break;
    }
    throw named(SerialPortError(text));
}

}  // namespace protocol
