/*
 * Carries the display's Modbus reads and commands over one link at a time. A ModbusInstrument
 * parses the port field into a serial, Modbus TCP or RTU-over-TCP back-end held in its Context.
 * Each register read or write goes through request(), which opens the link, flushes stale bytes,
 * makes one transfer, closes, and turns a libmodbus error code into a typed exception. Most
 * commands write data words from TRANSFER_DATA_START_REGISTER and then a code into
 * COMMAND_REGISTER, whose return to 0 the handshake functions poll for. Each operation has a form
 * taking an instrument and one using the instrument stored by modbus_init(), which throws while
 * none is set.
 */
#include "protocol/link_operations.h"
#include "protocol/modbus.h"

#include "core/console.h"
#include "core/system_texts.h"
#include "protocol/link_address.h"
#include "protocol/rtu_over_tcp.h"
#include "protocol/serial_latency.h"

#include <modbus.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

namespace protocol {

namespace {

// Guards `timings`, which is read and replaced only as a whole, through protocol_timings() and
// set_protocol_timings(), so a reader never sees a half-written set.
std::mutex timings_mutex;
ProtocolTimings timings;

// Modbus reserves 248..255; libmodbus cannot address them, and no display can be
// set there by this program (new addresses stop at 247).
constexpr int HIGHEST_MODBUS_ADDRESS = 247;

// The exceptions a slave answers with (modbus_strerror's EMBX* texts).
const std::map<int, const char*> MODBUS_EXCEPTIONS = {
    {MODBUS_EXCEPTION_ILLEGAL_FUNCTION, "недопустимая функция"},
    {MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, "недопустимый адрес данных"},
    {MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, "недопустимое значение данных"},
    {MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, "отказ устройства"},
    {MODBUS_EXCEPTION_ACKNOWLEDGE, "запрос принят, выполняется"},
    {MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, "устройство занято"},
    {MODBUS_EXCEPTION_NEGATIVE_ACKNOWLEDGE, "запрос отклонён"},
    {MODBUS_EXCEPTION_MEMORY_PARITY, "ошибка чётности памяти"},
    {MODBUS_EXCEPTION_GATEWAY_PATH, "путь через шлюз недоступен"},
    {MODBUS_EXCEPTION_GATEWAY_TARGET, "устройство за шлюзом не ответило"},
};

// libmodbus's own failures of an answer (modbus_strerror's texts).
const std::map<int, const char*> LIBMODBUS_ERRORS = {
    {EMBBADCRC, "неверная контрольная сумма (CRC)"},
    {EMBBADDATA, "ответ не соответствует запросу"},
    {EMBBADEXC, "неверный код исключения"},
    {EMBUNKEXC, "неизвестный код исключения"},
    {EMBMDATA, "слишком много данных"},
    {EMBBADSLAVE, "ответ не от запрошенного устройства"},
};

// What modbus_strerror tells, in Russian: an exception of the slave, a failure
// of libmodbus, or the system's failure of the port (errno).
QString error_string(int error_code)
{
    // Slave exceptions arrive as MODBUS_ENOBASE plus the exception code, so the base is taken off
    // before the lookup: MODBUS_ENOBASE + 2 finds code 2, «недопустимый адрес данных».
    const auto exception = MODBUS_EXCEPTIONS.find(error_code - MODBUS_ENOBASE);
    if (exception != MODBUS_EXCEPTIONS.end())
        return QString::fromUtf8(exception->second);
    // libmodbus's own failures are keyed by their full EMB* value, not by an offset from the base.
    const auto failure = LIBMODBUS_ERRORS.find(error_code);
    if (failure != LIBMODBUS_ERRORS.end())
        return QString::fromUtf8(failure->second);
    // Any other code above the base is still Modbus's and is shown by its offset; codes at or
    // below it are taken as system errno values.
    if (error_code > MODBUS_ENOBASE)
        return QStringLiteral("неизвестная ошибка Modbus %1").arg(error_code - MODBUS_ENOBASE);
    return errno_text(error_code);
}

// The one place where libmodbus error codes become the link's failure kinds.
[[noreturn]] void throw_link_error(int error_code, const QString& port, int slave_address)
{
    // The port and slave address are added to every failure of an answer, but not to a port error,
    // whose text already names the port.
    const QString where = QStringLiteral(" (порт %1, адрес %2)").arg(port).arg(slave_address);
    switch (error_code) {
    case ETIMEDOUT:
        throw NoResponseError((QStringLiteral("Нет ответа от устройства") + where).toStdString());
    case EMBBADCRC:
        throw BadCrcError(
            (QStringLiteral("Неверный ответ устройства: ") + error_string(error_code) + where).toStdString());
    case EMBBADSLAVE:
        throw WrongSlaveError(
            (QStringLiteral("Неверный ответ устройства: ") + error_string(error_code) + where).toStdString());
    case EMBBADDATA:
    case EMBBADEXC:
    case EMBUNKEXC:
    case EMBMDATA:
        throw InvalidResponseError(
            (QStringLiteral("Неверный ответ устройства: ") + error_string(error_code) + where).toStdString());
    default:
        break;
    }
    // The codes strictly between MODBUS_ENOBASE and EMBBADCRC are taken as slave exceptions; the
    // exception keeps its number (error_code minus the base) for callers that test it.
    if (error_code > MODBUS_ENOBASE && error_code < EMBBADCRC) {
        const int exception_code = error_code - MODBUS_ENOBASE;
        throw SlaveExceptionError(exception_code, (QStringLiteral("Устройство ответило исключением %1: ")
                                                       .arg(exception_code) +
                                                   error_string(error_code) + where)
                                                      .toStdString());
    }
    // Whatever is left is a failure of the port itself, such as an errno from opening or writing
    // the device.
    throw SerialPortError(
        (QStringLiteral("Ошибка порта %1: ").arg(port) + error_string(error_code)).toStdString());
}

// Rejects a value before any frame is sent, so a register never gets a truncated word: 65535
// passes, 65536 and -1 throw RegisterValueError.
void check_register_value(int64_t value)
{
    if (value < 0 || value > 0xFFFF) {
        throw RegisterValueError(
            QStringLiteral("Значение %1 не помещается в регистр (0..65535)").arg(value).toStdString());
    }
}

// Splits seconds into libmodbus's seconds and microseconds, rounding to the nearest microsecond:
// 1.25 gives 1250000 µs, that is {1, 250000}; 0.5 gives {0, 500000}.
timeval to_timeval(double seconds)
{
    const auto microseconds = static_cast<long>(seconds * 1e6 + 0.5);
    return {microseconds / 1000000, microseconds % 1000000};
}

// The wrapper of modbus_function; `close` closes the port, which happens once
// more however the operation ends.
template <class Close>
void run_wrapped(const std::function<void()>& operation, const Close& close)
{
    // The guard's destructor calls `close` on every way out, including an exception that is not
    // caught here and leaves run_wrapped.
    struct CloseOnExit {
        const Close& close;
        ~CloseOnExit() { close(); }
    } const close_port{close};
    // Only NoResponseError is swallowed and printed; any other exception of `operation` reaches
    // the caller after the guard has closed the port.
    try {
        operation();
        close();
    } catch (const NoResponseError& error) {
        console_print(QStringLiteral("Ошибка в modbus_function:\n ") + error_text(error));
    }
}

// The request's name in the message of an address no request can reach.
const char* request_name(int function_code)
{
    // Function codes other than 3, 4 and 6 are named as a multiple write (16), the only other code
    // the instrument sends.
    switch (function_code) {
    case 3:
        return "read holding register";
    case 4:
        return "read input registers";
    case 6:
        return "write register";
    default:
        return "write registers";
    }
}

// Formats words as "[1, 2, 3]" for the console; an empty vector gives "[]".
QString list_text(const std::vector<int64_t>& values)
{
    QStringList parts;
    for (const int64_t value : values)
        parts << QString::number(value);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// Returns a copy, so the caller's limits stay fixed even if they are replaced meanwhile.
ProtocolTimings protocol_timings()
{
    const std::lock_guard<std::mutex> lock(timings_mutex);
    return timings;
}

void set_protocol_timings(const ProtocolTimings& new_timings)
{
    const std::lock_guard<std::mutex> lock(timings_mutex);
    timings = new_timings;
}

// On Windows a COMn name (any case) gets the "\\.\" device prefix, so "COM12" becomes "\\.\COM12";
// other names, and every name on other systems, pass unchanged.
QString serial_device_name(const QString& port, bool windows)
{
    static const QRegularExpression com_port(QStringLiteral("^COM\\d+$"), QRegularExpression::CaseInsensitiveOption);
    // The prefix applies only when the whole name is COM followed by digits, so "COM3x" or an
    // existing "\\.\COM3" is left as given.
    if (windows && com_port.match(port).hasMatch())
        return QStringLiteral("\\\\.\\") + port;
    return port;
}

// ---------------------------------------------------------------- the link

// The link's back-end: libmodbus (a serial port, or a Modbus TCP gateway) or
// our own RTU over TCP. libmodbus's open their port or connection for one
// request and close it after; ours keeps its connection until disconnect().
struct ModbusInstrument::Context {
    // Set for the serial and Modbus TCP back-ends and null for RTU over TCP; the destructor closes
    // and frees it only when set.
    modbus_t* handle = nullptr;
    std::unique_ptr<RtuOverTcp> rtu_over_tcp;
    // Tells request() to ask for the serial port's low latency, which needs libmodbus's socket of
    // a serial handle.
    bool serial = true;
    // Sends requests through tcp_exchange() instead of libmodbus's register calls, so that the
    // answer's unit and contents are checked here.
    bool modbus_tcp = false;

    ~Context()
    {
        if (handle) {
            modbus_close(handle);  // closing a closed port does nothing
            modbus_free(handle);
        }
    }

    // 0, or the errno value of the failure.
    int open()
    {
        // Our own transport reports its own 0 or errno; for libmodbus, errno is cleared first so
        // that a failure reports its own cause and not an older value.
        if (rtu_over_tcp)
            return rtu_over_tcp->open();
        errno = 0;
        return modbus_connect(handle) == -1 ? errno : 0;
    }

    // After a request: the port is not held between requests, a gateway's
    // connection over our own transport is (serial device servers serve one
    // client and are slow to let a closed one go).
    void close() noexcept
    {
        // Our transport's connection is left open here; only disconnect() ends it.
        if (!rtu_over_tcp)
            modbus_close(handle);
    }

    // Drops the connection of either back-end; used when the instrument is let go, not between
    // requests.
    void disconnect() noexcept
    {
        if (rtu_over_tcp)
            rtu_over_tcp->close();
        else
            modbus_close(handle);
    }

    // Drops what waits on the line before a request. Our own transport does so
    // itself at every request.
    void flush()
    {
        // Our own transport has no handle and so is skipped; it drops stale bytes at each
        // exchange.
        if (handle)
            modbus_flush(handle);
    }

    // One request of `shape` on the open port: -1 with the failure in `error_code`, or not -1.
    int transfer(int slave, int function_code, int first_register, int count, const uint16_t* written,
                 uint16_t* read, int& error_code)
    {
        // Our transport returns 0 or an error code, which becomes `count` on success so that the
        // caller's `result == -1` test covers all back-ends alike.
        if (rtu_over_tcp) {
            error_code = rtu_over_tcp->exchange(slave, function_code, first_register, count, written, read);
            return error_code == 0 ? count : -1;
        }
        if (modbus_tcp) {
            error_code = tcp_exchange(slave, function_code, first_register, count, written, read);
            return error_code == 0 ? count : -1;
        }
        // Cleared so that a libmodbus failure leaves its own code in errno and a success leaves 0.
        errno = 0;
        int result = -1;
        // libmodbus returns the number of registers read or written, or -1 with the cause in
        // errno.
        switch (function_code) {
        case 3:
            result = modbus_read_registers(handle, first_register, count, read);
            break;
        case 4:
            result = modbus_read_input_registers(handle, first_register, count, read);
            break;
        case 6:
            // A single write sends only the first word; callers pass count 1.
            result = modbus_write_register(handle, first_register, written[0]);
            break;
        default:
            result = modbus_write_registers(handle, first_register, count, written);
            break;
        }
        // Copied at once, before anything else can change errno.
        error_code = errno;
        return result;
    }

    // libmodbus 3.1.6 takes a Modbus TCP answer from any unit and does not
    // compare what a write echoes: the request goes raw and its answer is
    // checked here as our RTU-over-TCP transport checks its own. 0 or the
    // error code.
    int tcp_exchange(int slave, int function_code, int first_register, int count, const uint16_t* written,
                     uint16_t* read)
    {
        // Built as a full RTU frame, whose last two bytes are its CRC; libmodbus adds its own MBAP
        // header when it sends.
        const QByteArray frame = request_frame(slave, function_code, first_register, count, written);
        errno = 0;
        // A failed send that set no errno is reported as EIO, so a failure never reads as 0, that
        // is, as success.
        if (modbus_send_raw_request(handle, reinterpret_cast<const uint8_t*>(frame.constData()),
                                    frame.size() - 2) == -1)  // without the CRC: libmodbus frames it
            return errno != 0 ? errno : EIO;
        // Sized for the largest Modbus TCP answer, so no valid answer can overflow it.
        uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
        errno = 0;
        // Waits for the answer within the response and byte timeouts set in the constructor.
        const int length = modbus_receive_confirmation(handle, answer);
        if (length == -1)
            return errno != 0 ? errno : EIO;
        // MBAP header: transaction, protocol (0), length, then the unit and the PDU.
        constexpr int UNIT_AT = 6;
        // Needs at least one byte past the unit (the function code), and the protocol identifier
        // in bytes 2 and 3 must be 0.
        if (length <= UNIT_AT + 1 || answer[2] != 0 || answer[3] != 0)
            return EMBBADDATA;
        // An answer from any other unit is refused, not taken as this slave's.
        if (answer[UNIT_AT] != slave)
            return EMBBADSLAVE;
        // The PDU starts after the unit byte: a read of two registers answers 13 bytes, so the
        // checked PDU is the last 6 (function, byte count, four data bytes).
        return check_answer_pdu(QByteArray(reinterpret_cast<const char*>(answer) + UNIT_AT + 1, length - UNIT_AT - 1),
                                function_code, first_register, count, written, read);
    }
};

namespace {

// Creates a libmodbus context without opening it; returns null if libmodbus cannot create it, with
// the cause in errno.
modbus_t* new_libmodbus_link(const LinkAddress& address, int baudrate)
{
    // The port number goes to libmodbus as a service string, for example "502", with the host name
    // or IP address beside it.
    if (address.kind == LinkKind::modbus_tcp) {
        const QByteArray host = address.host.toUtf8();
        const QByteArray service = QByteArray::number(address.port);
        return modbus_new_tcp_pi(host.constData(), service.constData());
    }
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    // The name is turned into the system's local 8-bit encoding, as libmodbus takes a C string for
    // the device.
    const QByteArray device = serial_device_name(address.device, windows).toLocal8Bit();
    // Parity is none; the speed applies to the serial line only, as a gateway's line runs at the
    // gateway's own setting.
    return modbus_new_rtu(device.constData(), baudrate, 'N', BYTESIZE, STOPBITS);
}

}  // namespace

// Throws SerialPortError for a malformed or unknown gateway address and for a port that cannot be
// created or opened, so an instrument that exists has opened its link at least once.
ModbusInstrument::ModbusInstrument(const QString& port, int slave_address, int baudrate, double timeout)
    : context_(std::make_unique<Context>()),
      port_(port),
      slave_address_(slave_address),
      baudrate_(baudrate),
      timeout_(timeout)
{
    // Parsing and the host lookup come first, so that a bad address is reported before any port or
    // connection is tried.
    const LinkAddress address = parse_link_address(port);
    // Passes a serial port and checks only a gateway's host, which yields a clearer message than a
    // refused connection.
    check_gateway_host(address, port);
    context_->serial = address.kind == LinkKind::serial;
    context_->modbus_tcp = address.kind == LinkKind::modbus_tcp;
    // Our transport gets the timeout at creation; libmodbus back-ends get theirs below.
    if (address.kind == LinkKind::rtu_over_tcp) {
        context_->rtu_over_tcp = std::make_unique<RtuOverTcp>(address.host, address.port, timeout);
    } else {
        context_->handle = new_libmodbus_link(address, baudrate);
        // The constructor is the only place errno is read after libmodbus creates a context.
        if (!context_->handle) {
            throw SerialPortError(
                QStringLiteral("Невозможно открыть порт %1: %2").arg(port, error_string(errno)).toStdString());
        }
        modbus_set_debug(context_->handle, FALSE);
        // An address outside 0..247 is kept but not given to libmodbus; request() refuses it
        // before sending anything.
        if (slave_address >= 0 && slave_address <= HIGHEST_MODBUS_ADDRESS)
            modbus_set_slave(context_->handle, slave_address);
        // The same limit serves as the response timeout and the byte timeout.
        const timeval answer_timeout = to_timeval(timeout);
        modbus_set_response_timeout(context_->handle, answer_timeout.tv_sec, answer_timeout.tv_usec);
        // Between two bytes of one answer; a slow USB adapter delivers an answer in pieces.
        modbus_set_byte_timeout(context_->handle, answer_timeout.tv_sec, answer_timeout.tv_usec);
    }

    // Tried once so that a port that cannot be opened fails here, then left
    // closed (a gateway's connection over our own transport stays for the requests).
    if (const int failure = context_->open()) {
        // Raised with the system's reason, for example a busy or missing port.
        throw SerialPortError(
            QStringLiteral("Невозможно открыть порт %1: %2").arg(port, error_string(failure)).toStdString());
    }
    // A libmodbus port is released until the first request; our transport's connection stays open.
    context_->close();
}

ModbusInstrument::~ModbusInstrument() = default;

// Serializes requests on this instrument through mutex_, and each request opens the link and
// closes it again, whether it ends in success or failure.
void ModbusInstrument::request(const RequestShape& shape)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const ModbusRequest named{shape.function_code, shape.first_register, shape.count};
    // The request is refused here and reported as no answer, naming the request that was not sent;
    // nothing is recorded, as no exchange took place.
    if (slave_address_ < 0 || slave_address_ > HIGHEST_MODBUS_ADDRESS) {
        NoResponseError error(QStringLiteral("Адрес %1 вне диапазона Modbus 1..%2: %3 не отправлен")
                                  .arg(slave_address_)
                                  .arg(HIGHEST_MODBUS_ADDRESS)
                                  .arg(QString::fromLatin1(request_name(shape.function_code)))
                                  .toStdString());
        error.set_request(named);
        throw error;
    }
    // Described only while someone listens.
    std::optional<Exchange> exchange;
    // Building the description costs a frame and copies, so it is skipped while no listener
    // watches.
    if (TRAFFIC_RECORD.observed())
        exchange = describe(shape);
    // Each failure gets the request's shape attached, and while observed it is recorded as a
    // failed exchange before it is thrown.
    const auto fail = [&exchange, &named](ModbusError& error) {
        error.set_request(named);
        if (exchange) {
            record_failure(*exchange, error);
            TRAFFIC_RECORD.record(*exchange);
        }
    };

    Context& link = *context_;
    // A failure to open is recorded like any other failure of the request.
    if (const int failure = link.open()) {
        SerialPortError error(
            QStringLiteral("Невозможно открыть порт %1: %2").arg(port_, error_string(failure)).toStdString());
        fail(error);
        throw error;
    }
    // Asked with the open port's socket; the called function is named as asking only once per
    // port.
    if (link.serial)
        request_low_latency_once(port_, modbus_get_socket(link.handle));
    // What waits in the port is no answer to this request: the late answer to one
    // that timed out, here or in a program that ended while the display answered.
    // Read as this request's answer, it would shift every later one by one.
    link.flush();
    // Timed only while observed, from just before the transfer to just after it, excluding open
    // and flush.
    QElapsedTimer exchange_time;
    if (exchange)
        exchange_time.start();
    int error_code = 0;
    // `error_code` is filled only when the result is -1.
    const int result = link.transfer(slave_address_, shape.function_code, shape.first_register, shape.count,
                                     shape.written_values, shape.read_values, error_code);
    // nsecsElapsed is divided by 1000 to give microseconds: 2500000 ns is recorded as 2500 µs.
    if (exchange)
        exchange->duration = std::chrono::microseconds(exchange_time.nsecsElapsed() / 1000);
    // After a timeout, the rest of the answer may still arrive and would otherwise sit in the port
    // until the next request's flush.
    if (result == -1 && error_code == ETIMEDOUT)
        link.flush();  // the part of an answer that came too late
    // Closed before the error is thrown, so the port is released on both paths.
    link.close();
    if (result == -1) {
        // Thrown and caught again so that the typed exception is caught as ModbusError and
        // recorded; `throw;` rethrows the original, keeping its type.
        try {
            throw_link_error(error_code, port_, slave_address_);
        } catch (ModbusError& error) {
            fail(error);
            throw;
        }
    }
    // On success the read words are copied from the caller's buffer, which holds `count` values.
    if (exchange) {
        if (shape.read_values)
            exchange->read.assign(shape.read_values, shape.read_values + shape.count);
        TRAFFIC_RECORD.record(*exchange);
    }
}

// Captures the request as sent: time, link settings, written words, and its frame in RTU form,
// whatever the back-end.
Exchange ModbusInstrument::describe(const RequestShape& shape) const
{
    Exchange exchange;
    exchange.time = QDateTime::currentDateTime();
    exchange.port = port_;
    exchange.baudrate = baudrate_;
    exchange.slave_address = slave_address_;
    exchange.function_code = shape.function_code;
    exchange.first_register = shape.first_register;
    exchange.count = shape.count;
    if (shape.written_values)
        exchange.written.assign(shape.written_values, shape.written_values + shape.count);
    // The frame uses the copied words, which are empty for a read.
    exchange.request_frame = rtu_request_frame(slave_address_, shape.function_code, shape.first_register,
                                               shape.count, exchange.written);
    return exchange;
}

// Function 3 on one holding register; a failure throws from request() and no value is returned.
uint16_t ModbusInstrument::read_register(int address)
{
    uint16_t value = 0;
    request({3, address, 1, nullptr, &value});
    return value;
}

// Function 4; the vector is sized to `count` before the call, as request() writes into it
// directly.
std::vector<uint16_t> ModbusInstrument::read_input_registers(int first_address, int count)
{
    std::vector<uint16_t> values(static_cast<size_t>(count));
    request({4, first_address, count, nullptr, values.data()});
    return values;
}

// The value is checked before request() is called, so an out-of-range value throws
// RegisterValueError without opening the link.
void ModbusInstrument::write_register(int address, int64_t value)
{
    check_register_value(value);
    const auto word = static_cast<uint16_t>(value);
    request({6, address, 1, &word, nullptr});
}

// Each value is checked before any is sent, so one bad word leaves the whole block unwritten; the
// block goes as one function 16 request.
void ModbusInstrument::write_registers(int first_address, const std::vector<int64_t>& values)
{
    std::vector<uint16_t> words;
    words.reserve(values.size());
    for (const int64_t value : values) {
        check_register_value(value);
        words.push_back(static_cast<uint16_t>(value));
    }
    request({16, first_address, static_cast<int>(words.size()), words.data(), nullptr});
}

// Takes the lock so that it cannot close the port in the middle of another thread's request; our
// transport's connection stays open.
void ModbusInstrument::close() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    context_->close();  // closing a closed port does nothing
}

// Unlike close(), this also ends our transport's connection.
void ModbusInstrument::disconnect() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    context_->disconnect();
}

// Returns a shared owner, so an instrument in use stays alive even if set() replaces it meanwhile.
std::shared_ptr<ModbusInstrument> CurrentInstrument::get() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return instrument_;
}

void CurrentInstrument::set(std::shared_ptr<ModbusInstrument> instrument)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    instrument_ = std::move(instrument);
}

// The instrument used by every operation that is not given one; set by modbus_init() and empty
// until then.
CurrentInstrument MB_INSTRUMENT;

// Throws SerialPortError while no instrument has been set, so the forms without an instrument fail
// before any request.
std::shared_ptr<ModbusInstrument> current_instrument()
{
    auto instrument = MB_INSTRUMENT.get();
    if (!instrument)
        throw SerialPortError("Соединение с устройством ещё не установлено");
    return instrument;
}

void modbus_init(const QString& port, int slaveaddress, int baudrate, double timeout)
{
    // The instrument is fully built, link opened once, before it replaces the current one; if
    // construction throws, the previous instrument stays current.
    MB_INSTRUMENT.set(std::make_shared<ModbusInstrument>(port, slaveaddress, baudrate, timeout));
}

// Disconnects rather than closes, so an RTU-over-TCP connection ends too; does nothing while no
// instrument is set.
void modbus_instrument_close() noexcept
{
    if (const auto instrument = MB_INSTRUMENT.get())
        instrument->disconnect();
}

// Exception texts here are built from UTF-8 (toStdString), so they are read back the same way.
QString error_text(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// ---------------------------------------------------------------- command register handshake

namespace {

// How a wait for the command register ended.
struct CommandRegisterWait {
    // Only set when a read returned 0; the other fields tell why it is false.
    bool ready = false;   // the register read 0
    // Counts failed reads; the wait gives up once it exceeds COMMAND_REGISTER_MAX_FAILURES.
    int failed_reads = 0;
    // Reported in the busy message, so the caller sees what the display was still doing.
    int busy_value = 0;   // the last non-zero value read
    QString last_error;   // of the last failed read
    // Copied from the limits used, so the message reports the limit that applied even if the
    // shared timings change.
    std::chrono::milliseconds busy_limit{};
};

// The wait of both kinds; prints what it meets.
CommandRegisterWait await_command_register(ModbusInstrument& instrument)
{
    // One snapshot of the timings serves the whole wait.
    const ProtocolTimings limits = protocol_timings();
    QElapsedTimer busy_time;
    busy_time.start();
    // The busy clock starts before the first read, so time spent on failed reads counts against
    // busy_limit too.
    CommandRegisterWait wait;
    wait.busy_limit = limits.busy_limit;
    // Starts non-zero only to enter the loop; the first read replaces it.
    int last_read_value = 1;
    while (last_read_value != 0) {
        // A failed read is retried after a pause and is never thrown from here; with a limit of 3
        // the countdown prints 3, 2, 1, 0 and the fourth failure ends the wait.
        try {
            last_read_value = instrument.read_register(COMMAND_REGISTER);
            instrument.close();
        } catch (const std::exception& error) {
            wait.last_error = error_text(error);
            console_print(QStringLiteral("Ошибка! ") + wait.last_error);
            console_print(QStringLiteral("Ждем готовности %1 ").arg(COMMAND_REGISTER_MAX_FAILURES - wait.failed_reads));
            std::this_thread::sleep_for(limits.failed_read_pause);
            ++wait.failed_reads;
            if (wait.failed_reads > COMMAND_REGISTER_MAX_FAILURES)
                return wait;
            continue;
        }
        if (last_read_value == 0)
            break;
        wait.busy_value = last_read_value;
        // A value that stays non-zero for busy_limit ends the wait, so a stuck display cannot hold
        // the caller forever.
        if (busy_time.elapsed() >= limits.busy_limit.count()) {
            console_print(QStringLiteral("Устройство занято дольше %1 с, ожидание прекращено")
                              .arg(limits.busy_limit.count() / 1000.0));
            return wait;
        }
        // A display long at work is asked again after a pause, not read back to back.
        if (busy_time.elapsed() >= limits.busy_back_to_back.count())
            std::this_thread::sleep_for(limits.busy_poll_interval);
    }
    // Reached only by a read of 0.
    wait.ready = true;
    return wait;
}

}  // namespace

// Waits and returns however the wait ends; callers that must not go on with a display that is not
// ready use require_command_register_ready().
void wait_command_register_ready(ModbusInstrument& instrument)
{
    await_command_register(instrument);
}

void wait_command_register_ready()
{
    const auto instrument = MB_INSTRUMENT.get();
    // Without an instrument this prints the error and returns instead of throwing.
    if (!instrument) {
        console_print(QStringLiteral("Ошибка! Соединение с устройством ещё не установлено"));
        return;
    }
    wait_command_register_ready(*instrument);
}

void require_command_register_ready(ModbusInstrument& instrument)
{
    // Throws DisplayNotReadyError when the wait ends without a read of 0, with one message for too
    // many failed reads and another for a value that stayed non-zero too long.
    const CommandRegisterWait wait = await_command_register(instrument);
    if (wait.ready)
        return;
    const QString where = QStringLiteral(" (порт %1, адрес %2)").arg(instrument.port()).arg(instrument.slave_address());
    // More failures than the limit means the wait ended on reads, not on a busy display.
    if (wait.failed_reads > COMMAND_REGISTER_MAX_FAILURES) {
        throw DisplayNotReadyError(QStringLiteral("Устройство не готово: регистр команд %1 не прочитан %2 раз, "
                                                  "последняя ошибка: %3")
                                       .arg(COMMAND_REGISTER)
                                       .arg(wait.failed_reads)
                                       .arg(wait.last_error)
                                       .toStdString());
    }
    throw DisplayNotReadyError((QStringLiteral("Устройство не готово: регистр команд %1 занят (значение %2) дольше %3 с")
                                    .arg(COMMAND_REGISTER)
                                    .arg(wait.busy_value)
                                    .arg(wait.busy_limit.count() / 1000.0) +
                                where)
                                   .toStdString());
}

void require_command_register_ready()
{
    require_command_register_ready(*current_instrument());
}

// A single read first: a display already at 0 costs one request and no wait; only a non-zero value
// starts the full wait with its retries.
void require_ready_for_command(ModbusInstrument& instrument)
{
    // A failure of this first read is thrown to the caller, not retried.
    const uint16_t value = instrument.read_register(COMMAND_REGISTER);
    instrument.close();
    if (value != 0)
        require_command_register_ready(instrument);
}

void require_ready_for_command()
{
    require_ready_for_command(*current_instrument());
}

// Runs `operation`, prints a NoResponseError instead of throwing it, and closes this instrument's
// port however it ends.
void modbus_function(ModbusInstrument& instrument, const std::function<void()>& operation)
{
    run_wrapped(operation, [&instrument] { instrument.close(); });
}

// Ends by disconnecting the current instrument, which also drops an RTU-over-TCP connection.
void modbus_function(const std::function<void()>& operation)
{
    run_wrapped(operation, [] { modbus_instrument_close(); });
}

// ---------------------------------------------------------------- reads

double temperature_from_register(uint16_t raw)
{
    // Values above 60000 are taken as negative two's complement: 65436 gives -100, that is -10.0°;
    // 235 gives 23.5°.
    const int value = raw > 60000 ? raw - 65536 : raw;
    return value / 10.0;
}

// Returns an empty map when the display does not answer or answers wrongly; other failures are
// thrown.
QVariantMap read_status_register(ModbusInstrument& instrument)
{
    std::vector<uint16_t> words;
    try {
        // Input registers 1 and 2.
        words = instrument.read_input_registers(1, 2);
    } catch (const NoResponseError&) {
        return {};
    } catch (const InvalidResponseError&) {
        return {};
    }
    instrument.close();
    // The high byte of the second word is the status byte and its low byte the control byte:
    // 0x0203 gives status 2, so input 1 is 1, input 2 is 0, and control is 3.
    const int status_byte = words[1] / 256;
    // The first word carries the address in its high byte and the baud-rate code in its low byte.
    return {
        {QStringLiteral("raw_data"), QVariantList{words[0], words[1]}},
        {QStringLiteral("received_address"), words[0] / 256},
        {QStringLiteral("received_baudrate"), words[0] % 256},
        {QStringLiteral("signal_on_input_1"), (status_byte >> 1) & 1},
        {QStringLiteral("signal_on_input_2"), status_byte & 1},
        {QStringLiteral("status_resister"), status_byte},
        {QStringLiteral("control_register"), words[1] % 256},
    };
}

QVariantMap read_status_register()
{
    return read_status_register(*current_instrument());
}

// Reads input registers 3 to 6 and both prints and returns them.
QVariantMap read_device_information(ModbusInstrument& instrument)
{
    console_print(QStringLiteral("Чтение данных об устройстве..."));
    const auto words = instrument.read_input_registers(3, 4);
    instrument.close();
    console_print(QStringLiteral("Тип устройства: %1\nВерсия PCB: %2\nСерийный номер: %3\nВерсия ПО: %4\n")
                      .arg(words[0])
                      .arg(words[1])
                      .arg(words[2])
                      .arg(words[3]));
    return {
        {QStringLiteral("device_type"), words[0]},
        {QStringLiteral("pcb_version"), words[1]},
        {QStringLiteral("serial_number"), words[2]},
        {QStringLiteral("firmware_version"), words[3]},
    };
}

QVariantMap read_device_information()
{
    return read_device_information(*current_instrument());
}

// Reads input registers 1 to 36 in one request; the settings block must lie within them, that is,
// TRANSFER_DATA_START_REGISTER + SETTINGS_BLOCK_SIZE - 1 must not exceed 36.
QVariantMap read_settings_from_device(ModbusInstrument& instrument)
{
    const auto words = instrument.read_input_registers(1, 36);
    instrument.close();
    // Input register n is words[n - 1].
    const auto reg = [&words](int n) { return static_cast<int>(words[static_cast<size_t>(n - 1)]); };
    // Names the block's words in order, from TRANSFER_DATA_START_REGISTER onward; a name's place
    // is its offset in the block.
    static const char* const block_keys[SETTINGS_BLOCK_SIZE] = {
        "settings_is_default",       "input_priority_inversion",
        "input1_imitation_signal",   "input1_allow_buzzer",
        "input1_buzzer_melody",      "input1_ticker_mode_speed",
        "input1_ticker_mode_offset", "input1_flashing_mode_speed",
        "input2_imitation_signal",   "input2_allow_buzzer",
        "input2_buzzer_melody",      "input2_ticker_mode_speed",
        "input2_ticker_mode_offset", "input2_flashing_mode_speed",
        "power_threshold_global",    "one_led_ic_power_consumption",
        "picture0_width",            "picture1_width",
        "picture2_width",
    };
    // words[29] is input register 30, the temperature, decoded by temperature_from_register();
    // registers 31 to 36 hold the clock's settings.
    QVariantMap result{
        {QStringLiteral("modbus_slave_address"), reg(1) / 256},
        {QStringLiteral("modbus_baudrate"), reg(1) % 256},
        {QStringLiteral("status_register"), reg(2) / 256},
        {QStringLiteral("control_register"), reg(2) % 256},
        {QStringLiteral("temp_sensor_value"), temperature_from_register(words[29])},
        {QStringLiteral("allow_time_on_display"), reg(31)},
        {QStringLiteral("time_mode"), reg(32)},
        {QStringLiteral("allow_time_brightness_adjustment"), reg(33)},
        {QStringLiteral("digits_color_r"), reg(34)},
        {QStringLiteral("digits_color_g"), reg(35)},
        {QStringLiteral("digits_color_b"), reg(36)},
    };
    // A key set in the list above would be overwritten if the block overlapped those registers.
    for (int word = 0; word < SETTINGS_BLOCK_SIZE; ++word)
        result.insert(QString::fromLatin1(block_keys[word]), reg(TRANSFER_DATA_START_REGISTER + word));
    console_print(QStringLiteral("Получены данные от устройства"));
    return result;
}

QVariantMap read_settings_from_device()
{
    return read_settings_from_device(*current_instrument());
}

// ---------------------------------------------------------------- commands

namespace {

// The settings block as it is sent, printed first.
std::vector<int64_t> announced_settings_words(const DeviceSettings& settings)
{
    // The words are printed before anything is sent, so the console shows the block even when
    // sending fails.
    const SettingsBlock block = settings_block(settings);
    const std::vector<int64_t> words(block.begin(), block.end());
    console_print(QStringLiteral("Данные настроек для отправки из функции: ") + list_text(words));
    return words;
}

// The block goes first and the command after it, as the command tells the display to take the
// words already written.
void send_settings_words(ModbusInstrument& instrument, const std::vector<int64_t>& words, int alarm_input_number)
{
    // A failure of the block is printed and rethrown, and the command is then not sent.
    try {
        instrument.write_registers(TRANSFER_DATA_START_REGISTER, words);
        instrument.close();
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
        throw;
    }
    // Input 1 picks its command; any other number picks input 2's.
    const int command = alarm_input_number == 1 ? COMMAND_SEND_SETTINGS_INPUT1 : COMMAND_SEND_SETTINGS_INPUT2;
    instrument.write_register(COMMAND_REGISTER, command);
    instrument.close();
    console_print(QStringLiteral("Передача настроек входа %1 завершена").arg(alarm_input_number));
}

}  // namespace

void set_input_settings(ModbusInstrument& instrument, const DeviceSettings& settings, int alarm_input_number)
{
    send_settings_words(instrument, announced_settings_words(settings), alarm_input_number);
}

// Unlike the other commands, this prints before looking for the current instrument, so the block's
// line comes first even without a link.
void set_input_settings(const DeviceSettings& settings, int alarm_input_number)
{
    // The block is printed before the link is looked for: without a link, the
    // window's send fails after the block's line, as at a request.
    const std::vector<int64_t> words = announced_settings_words(settings);
    send_settings_words(*current_instrument(), words, alarm_input_number);
}

// Writes the four values as one block and then the command; a value outside 0..65535 throws before
// anything is sent.
void set_device_information(ModbusInstrument& instrument, int64_t device_type, int64_t pcb_version,
                            int64_t serial_number, int64_t firmware_version)
{
    try {
        instrument.write_registers(TRANSFER_DATA_START_REGISTER,
                                   {device_type, pcb_version, serial_number, firmware_version});
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
        throw;
    }
    // A failure of the command is thrown without the console line printed for the block.
    instrument.write_register(COMMAND_REGISTER, COMMAND_SEND_DEVICE_INFORMATION);
    instrument.close();
}

void set_device_information(int64_t device_type, int64_t pcb_version, int64_t serial_number,
                            int64_t firmware_version)
{
    set_device_information(*current_instrument(), device_type, pcb_version, serial_number, firmware_version);
}

// Two single writes then the command; each write's value is checked, so an out-of-range
// consumption value throws after the threshold was already written.
void set_power_threshold_global(ModbusInstrument& instrument, int64_t threshold_value,
                                int64_t one_led_ic_power_consumption_value)
{
    instrument.write_register(TRANSFER_DATA_START_REGISTER, threshold_value);
    instrument.write_register(TRANSFER_DATA_START_REGISTER + 1, one_led_ic_power_consumption_value);
    instrument.write_register(COMMAND_REGISTER, COMMAND_SET_POWER_THRESHOLD_GLOBAL);
    instrument.close();
}

void set_power_threshold_global(int64_t threshold_value, int64_t one_led_ic_power_consumption_value)
{
    set_power_threshold_global(*current_instrument(), threshold_value, one_led_ic_power_consumption_value);
}

// Writes one register directly, with no command register handshake; the instrument keeps using its
// own address and speed afterwards.
void set_mb_address_baudrate(ModbusInstrument& instrument, int slave_address, int baudrate_index)
{
    // Address in the high byte, baud-rate code in the low byte: address 5 with code 3 gives 5 ×
    // 256 + 3 = 1283; address 256 would exceed 65535 and be refused.
    const int64_t value = static_cast<int64_t>(slave_address) * 256 + baudrate_index;
    console_print(QStringLiteral("Установка адреса %1 и скорости %2").arg(slave_address).arg(baudrate_index));
    instrument.write_register(ADDRESS_BAUDRATE_REGISTER, value);
    instrument.close();
}

void set_mb_address_baudrate(int slave_address, int baudrate_index)
{
    set_mb_address_baudrate(*current_instrument(), slave_address, baudrate_index);
}

// Through modbus_function(): a display that does not answer is reported on the console, not
// thrown; other failures are thrown.
void buzzer_set_frq(ModbusInstrument& instrument, int64_t frequency)
{
    modbus_function(instrument, [&instrument, frequency] {
        instrument.write_register(TRANSFER_DATA_START_REGISTER, frequency);
        instrument.write_register(COMMAND_REGISTER, COMMAND_BUZZER_SET_FRQ);
        // Printed only when both writes succeeded.
        console_print(QStringLiteral("Включен пьезоизлучатель на частоте %1").arg(frequency));
    });
}

void buzzer_set_frq(int64_t frequency)
{
    buzzer_set_frq(*current_instrument(), frequency);
}

// Seconds since midnight split into a high and a low 16-bit word, then the display settings:
// 23:59:59 is 86399, sent as 1 and 20863; milliseconds are dropped.
std::vector<int64_t> clock_block(const QTime& time_of_day, int allow_time_on_display, int time_mode,
                                 int allow_time_brightness_adjustment, int color_r, int color_g, int color_b)
{
    const int64_t seconds = time_of_day.hour() * 3600 + time_of_day.minute() * 60 + time_of_day.second();
    return {seconds / 65536,   seconds % 65536, allow_time_on_display, time_mode,
            allow_time_brightness_adjustment, color_r, color_g, color_b};
}

// The default time is taken when the call is made, so the time sent is the caller's, before any
// wait for the link.
void rtc_set_current_time(ModbusInstrument& instrument, int allow_time_on_display, int time_mode,
                          int allow_time_brightness_adjustment, int color_r, int color_g, int color_b,
                          const QTime& time_of_day)
{
    modbus_function(instrument, [&] {
        const std::vector<int64_t> block = clock_block(time_of_day, allow_time_on_display, time_mode,
                                                       allow_time_brightness_adjustment, color_r, color_g, color_b);
        instrument.write_registers(TRANSFER_DATA_START_REGISTER, block);
        instrument.write_register(COMMAND_REGISTER, COMMAND_SET_RTC_VALUE);
        // The printed number joins the two words again, 1 × 65536 + 20863 = 86399, with the time
        // of day beside it.
        console_print(QStringLiteral("Отправлена команда на синхронизацию времени. Данные:%1 (%2)")
                          .arg(block[0] * 65536 + block[1])
                          .arg(time_of_day.toString(QStringLiteral("HH:mm:ss.zzz"))));
    });
}

void rtc_set_current_time(int allow_time_on_display, int time_mode, int allow_time_brightness_adjustment,
                          int color_r, int color_g, int color_b, const QTime& time_of_day)
{
    rtc_set_current_time(*current_instrument(), allow_time_on_display, time_mode, allow_time_brightness_adjustment,
                         color_r, color_g, color_b, time_of_day);
}

// A garbled answer to a reboot counts as sent and ends quietly, without the restart line; other
// failures are thrown.
void reboot(ModbusInstrument& instrument)
{
    try {
        instrument.write_register(COMMAND_REGISTER, COMMAND_REBOOT);
    } catch (const InvalidResponseError&) {
        // A display that restarts may garble its answer; the command arrived all the same.
        instrument.close();
        return;
    }
    console_print(QStringLiteral("Перезапуск..."));
    instrument.close();
}

void reboot()
{
    reboot(*current_instrument());
}

// The line is printed only after the write succeeded; a failure throws before it.
void set_default_settings(ModbusInstrument& instrument)
{
    instrument.write_register(COMMAND_REGISTER, COMMAND_SET_DEFAULT_SETTINGS);
    instrument.close();
    console_print(QStringLiteral("Выполнен сброс настроек на заводские значения..."));
}

void set_default_settings()
{
    set_default_settings(*current_instrument());
}

// Like the other single commands, it writes only COMMAND_REGISTER, so nothing from an earlier data
// block is rewritten.
void clear_flash_memory(ModbusInstrument& instrument)
{
    instrument.write_register(COMMAND_REGISTER, COMMAND_CLEAR_FLASH_MEMORY);
    instrument.close();
    console_print(QStringLiteral("Отправлена команда на очистку flash-памяти..."));
}

void clear_flash_memory()
{
    clear_flash_memory(*current_instrument());
}

// Closes inside the operation and again in modbus_function(); closing a closed port does nothing.
void debug_enable(ModbusInstrument& instrument)
{
    modbus_function(instrument, [&instrument] {
        instrument.write_register(COMMAND_REGISTER, COMMAND_DEBUG_ENABLE);
        instrument.close();
        console_print(QStringLiteral("Включение отладки..."));
    });
}

void debug_enable()
{
    debug_enable(*current_instrument());
}

// Prints one line before the write and one after it, so the console shows whether the command got
// through.
void buzzer_enable(ModbusInstrument& instrument)
{
    modbus_function(instrument, [&instrument] {
        console_print(QStringLiteral("Включение сирены..."));
        instrument.write_register(COMMAND_REGISTER, COMMAND_BUZZER_ENABLE);
        console_print(QStringLiteral("Сирена включена"));
    });
}

void buzzer_enable()
{
    buzzer_enable(*current_instrument());
}

// A missing answer is printed, not thrown, and the success line is then not printed.
void display_test_mode_enable(ModbusInstrument& instrument)
{
    modbus_function(instrument, [&instrument] {
        instrument.write_register(COMMAND_REGISTER, COMMAND_DISPLAY_TEST_MODE_ENABLE);
        console_print(QStringLiteral("Включен режим диагностики дисплея..."));
    });
}

// Throws SerialPortError while no instrument has been set, before any request.
void display_test_mode_enable()
{
    display_test_mode_enable(*current_instrument());
}

}  // namespace protocol
