// lumta-ctl scan: the search window's bus scan, each display printed as it is found.

#include "core/globals.h"
#include "core/utils.h"
#include "ctl/ctl.h"
#include "protocol/bus_scan.h"
#include "protocol/modbus.h"

#include <QJsonArray>

using namespace services;

namespace ctl {

namespace {

// Enough for a line watched for hours; the polls of all passes stay a whole number.
constexpr int MAX_PASSES = 10000;

// Splits on commas, skips empty parts and keeps the first copy of each speed in order, e.g.
// "9600,,9600,19200" gives {9600, 19200}. Each word is checked by parse_baudrate, which names
// --speeds in its errors. A list with nothing left is a UsageError.
std::vector<int> parse_speeds(const QString& text)
{
    std::vector<int> speeds;
    for (const QString& word : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int speed = parse_baudrate(word, QStringLiteral("--speeds"));
        if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end())
            speeds.push_back(speed);
    }
    if (speeds.empty())
        throw UsageError("--speeds: пустой список скоростей");
    return speeds;
}

QJsonObject found_result(const SlaveForPolling& slave)
{
    // The id is the address followed by the speed tried, both in decimal.
    const int tried = slave.id.mid(QString::number(slave.address).size()).toInt();
    // slave.baudrate is the index the display reports, which may name a speed different from the
    // one that reached it.
    const auto reported = get_key(BAUDRATES_LIST, slave.baudrate);
    return {
        {"type", "found"},
        {"address", slave.address},
        {"baudrate", tried},
        {"reported_baudrate_index", slave.baudrate},
        {"reported_baudrate", reported ? QJsonValue(reported->toInt()) : QJsonValue()},
        {"status_byte", slave.status_resister ? QJsonValue(*slave.status_resister) : QJsonValue()},
        {"control_byte", slave.control_register ? QJsonValue(*slave.control_register) : QJsonValue()},
    };
}

// Builds one text line per display found. The "reports speed" suffix is added only when the
// reported speed is known and differs from the speed tried.
QStringList found_lines(const QJsonObject& found)
{
    const QJsonValue reported = found.value("reported_baudrate");
    // A register the display did not return prints as "-" instead of binary.
    const auto bits = [](const QJsonValue& value) {
        return value.isNull() ? QStringLiteral("-") : value_to_str_0b(value.toInt(), 8);
    };
    return {QStringLiteral("Найден дисплей: скорость %1 бит/с, адрес %2, состояние %3, управление %4%5")
                .arg(found.value("baudrate").toInt())
                .arg(found.value("address").toInt())
                .arg(bits(found.value("status_byte")), bits(found.value("control_byte")),
                     reported.isNull() || reported.toInt() == found.value("baudrate").toInt()
                         ? QString()
                         : QStringLiteral(" (сообщает скорость %1)")
                               .arg(reported.isNull() ? QStringLiteral("?") : QString::number(reported.toInt())))};
}

void scan(const Context& context)
{
    const QCommandLineParser& parser = context.parser;
    // Addresses accept 1..247, with defaults 1 and 127. interval is 10..60000 ms with default 100,
    // and passes is 1..MAX_PASSES with default 1.
    const int first = parser.isSet("from") ? context.number_option("from", 1, 247) : 1;
    const int last = parser.isSet("to") ? context.number_option("to", 1, 247) : 127;
    const int interval = parser.isSet("interval") ? context.number_option("interval", 10, 60000) : 100;
    const int passes = parser.isSet("passes") ? context.number_option("passes", 1, MAX_PASSES) : 1;
    // Without --speeds, the full polling list is used. Either list goes through speeds_to_try
    // together with the port.
    const std::vector<int> speeds = speeds_to_try(
        context.options.port,
        parser.isSet("speeds") ? parse_speeds(parser.value("speeds")) : BAUDRATES_LIST_FOR_POLLING.list());

    // As the search window's start: a fresh list, then the port tried once;
    // the scan's polls make links of their own.
    SLAVE_LIST_FOR_POLLING.replace();
    create_slave_list(first, last);
    {
        // The instrument is built and destroyed inside its own block, so the port is released
        // before the worker opens its own links. An exception from opening ends scan before the
        // worker starts.
        const ModbusInstrument port_test(context.options.port, 1, BAUDRATES_LIST.front().first.toInt(), TIMEOUT);
    }

    const Context::LongWork long_work(context);
    Device_polling_via_modbus worker;
    worker.port = context.options.port;
    // The per-poll wait (--interval) is handed to the worker as its timeout.
    worker.timeout = interval;
    worker.speeds = speeds;
    // Whole passes: the window's limit of polls per speed would cut a pass short or repeat it.
    worker.poll_count = passes * static_cast<int>(SLAVE_ADDRESSES_LIST_FOR_POLLING.copy().size() * speeds.size());
    // The counter is atomic because the lambda, connected without a context object, runs in
    // whatever thread emits the signal, while the loop below reads it.
    std::atomic<int> port_errors{0};
    QObject::connect(&worker, &Device_polling_via_modbus::signal_com_port_error, [&port_errors] { ++port_errors; });
    worker.start();

    // printed counts the entries already output. At the end it is also the "found" figure of the
    // summary.
    size_t printed = 0;
    int port_errors_told = 0;
    // Works from a copy of the shared list and prints only entries past printed. A port warning is
    // issued once per rise of the error count, e.g. errors going from 0 to 3 between two checks
    // give a single warning.
    const auto report_new = [&] {
        const std::vector<SlaveForPolling> found = SLAVE_LIST_FOR_POLLING.copy();
        for (; printed < found.size(); ++printed)
            context.output.result(found_result(found[printed]), found_lines);
        if (port_errors > port_errors_told) {
            port_errors_told = port_errors;
            const QString line = QStringLiteral("Невозможно открыть порт %1").arg(context.options.port);
            context.output.notice(
                QJsonObject{{"type", "warning"}, {"kind", "port"}, {"message", line}, {"port", context.options.port}},
                line);
        }
    };
    // wait(20) returns true once the worker thread has finished, so the loop wakes every 20 ms.
    // After stop_and_wait the next wait returns at once.
    while (!worker.wait(20)) {
        if (context.stop_requested())
            worker.stop_and_wait();  // as «СТОП»
        report_new();
        // The progress values are read from the worker's atomics and POLL_COUNTER while the thread
        // runs, so they can be a poll behind.
        context.output.progress(QStringLiteral("Поиск: скорость %1 бит/с, адрес %2, опрос %3 из %4")
                                    .arg(worker.baudrate.load())
                                    .arg(worker.address.load())
                                    .arg(POLL_COUNTER.load())
                                    .arg(worker.poll_count));
    }
    // One more pass after the thread has ended prints displays added after the loop's last check.
    report_new();
    context.output.end_progress();

    // The stop state is read once, so the summary and the Interrupted exception agree.
    const bool stopped = context.stop_requested();
    context.output.result(QJsonObject{{"type", "summary"},
                                      {"found", static_cast<int>(printed)},
                                      {"polls", POLL_COUNTER.load()},
                                      {"stopped", stopped}},
                          [](const QJsonObject& done) {
                              return QStringList{QStringLiteral("Поиск %1: найдено дисплеев: %2, опросов: %3")
                                                     .arg(done.value("stopped").toBool() ? QStringLiteral("остановлен")
                                                                                         : QStringLiteral("завершён"))
                                                     .arg(done.value("found").toInt())
                                                     .arg(done.value("polls").toInt())};
                          });
    if (stopped)
        throw Interrupted("поиск остановлен");
}

}  // namespace

std::vector<Subcommand> scan_subcommands()
{
    return {
        {QStringLiteral("scan"), QString(),
         QStringLiteral("поиск дисплеев на порту: каждый адрес на каждой скорости, один проход (или --passes N)"),
         {
             QCommandLineOption("from", QStringLiteral("первый адрес (по умолчанию 1)"), QStringLiteral("N")),
             QCommandLineOption("to", QStringLiteral("последний адрес (по умолчанию 127)"), QStringLiteral("N")),
             QCommandLineOption("interval", QStringLiteral("ожидание ответа на каждый опрос, мс (по умолчанию 100)"),
                                QStringLiteral("МС")),
             QCommandLineOption("speeds",
                                QStringLiteral("скорости через запятую (по умолчанию все, от 115200 вниз)"),
                                QStringLiteral("B,...")),
             QCommandLineOption("passes",
                                QStringLiteral("сколько раз пройти весь диапазон (по умолчанию 1, до 10000)"),
                                QStringLiteral("N")),
         },
         0, 0, scan, false},
    };
}

}  // namespace ctl
