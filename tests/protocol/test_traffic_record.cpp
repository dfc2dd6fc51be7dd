// The traffic record: what every exchange on the link is recorded as, who is
// told and on which thread, the history of the latest exchanges, the watch on
// swallowed failures, and the CSV log (its two forms, a disk that fills), all
// through libmodbus to the simulated display.

#include "core/file_errors.h"
#include "core/system_texts.h"
#include "core/csv_line.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "services/settings_form.h"
#include "services/traffic_log.h"
#include "sim/rtu_frame.h"
#include "tests/support/csv_rows.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace services;

using testing_support::SimBus;
using testing_support::csv_rows;
using testing_support::log_bytes;
using testing_support::write_bytes;
using testing_support::display_at;

Q_DECLARE_METATYPE(sim::ReplyFault)
Q_DECLARE_METATYPE(ExchangeResult)
Q_DECLARE_METATYPE(CsvForm)

namespace {

constexpr double ANSWER_TIMEOUT = 0.25;
constexpr double SILENT_TIMEOUT = 0.05;

// Every exchange recorded while it lives, with the thread it was recorded on.
class Recorder {
public:
    Recorder()
        : subscription_(TRAFFIC_RECORD.subscribe([this](const Exchange& exchange) {
              const std::lock_guard<std::mutex> lock(mutex_);
              exchanges_.push_back(exchange);
              threads_.push_back(std::this_thread::get_id());
          }))
    {
    }
    std::vector<Exchange> exchanges() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return exchanges_;
    }
    std::vector<std::thread::id> threads() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Exchange> exchanges_;
    std::vector<std::thread::id> threads_;
    TrafficSubscription subscription_;
};

QByteArray frame_head(std::initializer_list<int> bytes)
{
    QByteArray head;
    for (const int byte : bytes)
        head.append(static_cast<char>(byte));
    return head;
}

bool crc_ok(const QByteArray& frame)
{
    const sim::rtu::Bytes bytes(frame.begin(), frame.end());
    return sim::rtu::crc_ok(bytes);
}

std::vector<uint16_t> words(const QVariantList& list)
{
    std::vector<uint16_t> result;
    for (const QVariant& value : list)
        result.push_back(static_cast<uint16_t>(value.toInt()));
    return result;
}

QByteArray bytes_of(const sim::rtu::Bytes& frame)
{
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()));
}

// An exchange made up for the history, numbered by its first register.
Exchange numbered(int number)
{
    Exchange exchange;
    exchange.port = QStringLiteral("/dev/ttyUSB0");
    exchange.function_code = 3;
    exchange.first_register = number;
    exchange.count = 1;
    exchange.read = {static_cast<uint16_t>(number)};
    return exchange;
}

}  // namespace

class TestTrafficRecord : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void cleanup() { MB_INSTRUMENT.set(nullptr); }

    void one_poll_is_recorded_request_by_request()
    {
        auto options = display_at(9, 5);
        options.state.identity = {3, 2, 4321, 101};
        options.state.status_byte = 2;
        SimBus bus({options});
        modbus_init(bus.port(), 9, 19200, ANSWER_TIMEOUT);
        QVERIFY(!TRAFFIC_RECORD.observed());
        Recorder recorder;
        QVERIFY(TRAFFIC_RECORD.observed());
        const QDateTime before = QDateTime::currentDateTime();
        const DevicePoll poll = poll_device();

        const std::vector<Exchange> exchanges = recorder.exchanges();
        QCOMPARE(exchanges.size(), size_t{3});
        struct Expected {
            int first_register;
            int count;
            QByteArray head;
        };
        const Expected expected[] = {
            {1, 2, frame_head({9, 4, 0, 1, 0, 2})},
            {3, 4, frame_head({9, 4, 0, 3, 0, 4})},
            {1, 36, frame_head({9, 4, 0, 1, 0, 36})},
        };
        for (size_t i = 0; i < exchanges.size(); ++i) {
            const Exchange& exchange = exchanges[i];
            QCOMPARE(exchange.port, bus.port());
            QCOMPARE(exchange.baudrate, 19200);
            QCOMPARE(exchange.slave_address, 9);
            QCOMPARE(exchange.function_code, 4);
            QCOMPARE(exchange.first_register, expected[i].first_register);
            QCOMPARE(exchange.count, expected[i].count);
            QVERIFY(exchange.written.empty());
            QCOMPARE(exchange.result, ExchangeResult::answered);
            QVERIFY(exchange.failure.isEmpty());
            QVERIFY(exchange.time >= before.addMSecs(-1));
            QVERIFY(exchange.duration.count() > 0);
            QCOMPARE(exchange.request_frame.size(), 8);
            QCOMPARE(exchange.request_frame.left(6), expected[i].head);
            QVERIFY(crc_ok(exchange.request_frame));
        }
        // The answers as the display gave them, and as the reads decoded them.
        QCOMPARE(exchanges[0].read, words(poll.status.value("raw_data").toList()));
        QCOMPARE(exchanges[1].read, (std::vector<uint16_t>{3, 2, 4321, 101}));
        QCOMPARE(exchanges[2].read.size(), size_t{36});
        QCOMPARE(exchanges[2].read[0], uint16_t(9 * 256 + 5));
        QCOMPARE(int(exchanges[2].read[9]), poll.settings.value("settings_is_default").toInt());
        // What the display received is what was recorded.
        const std::vector<sim::Request> received = bus.display().requests();
        QCOMPARE(received.size(), exchanges.size());
        for (size_t i = 0; i < received.size(); ++i) {
            QCOMPARE(received[i].function, exchanges[i].function_code);
            QCOMPARE(received[i].address, exchanges[i].first_register);
            QCOMPARE(received[i].count, exchanges[i].count);
            // The answer frame, as the display's own framing sends it.
            QCOMPARE(rtu_answer_frame(exchanges[i]), bytes_of(sim::rtu::read_answer(9, 4, exchanges[i].read)));
        }
    }

    void writes_record_their_values_and_frames()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        Recorder recorder;
        set_device_information(5, 3, 700, 102);
        const std::vector<Exchange> exchanges = recorder.exchanges();
        QCOMPARE(exchanges.size(), size_t{2});
        QCOMPARE(exchanges[0].function_code, 16);
        QCOMPARE(exchanges[0].first_register, TRANSFER_DATA_START_REGISTER);
        QCOMPARE(exchanges[0].count, 4);
        QCOMPARE(exchanges[0].written, (std::vector<uint16_t>{5, 3, 700, 102}));
        QVERIFY(exchanges[0].read.empty());
        QCOMPARE(exchanges[0].request_frame,
                 frame_head({1, 16, 0, 10, 0, 4, 8, 0, 5, 0, 3, 2, 188, 0, 102}) + exchanges[0].request_frame.right(2));
        QVERIFY(crc_ok(exchanges[0].request_frame));
        QCOMPARE(exchanges[1].function_code, 6);
        QCOMPARE(exchanges[1].first_register, COMMAND_REGISTER);
        QCOMPARE(exchanges[1].written, (std::vector<uint16_t>{COMMAND_SEND_DEVICE_INFORMATION}));
        QCOMPARE(exchanges[1].request_frame.left(6), frame_head({1, 6, 0, 7, 0, 3}));
        QVERIFY(crc_ok(exchanges[1].request_frame));
        // The answers, as the display's own framing sends them.
        QCOMPARE(rtu_answer_frame(exchanges[0]), bytes_of(sim::rtu::write_answer(1, 16, TRANSFER_DATA_START_REGISTER, 4)));
        QCOMPARE(rtu_answer_frame(exchanges[1]),
                 bytes_of(sim::rtu::write_answer(1, 6, COMMAND_REGISTER, COMMAND_SEND_DEVICE_INFORMATION)));
    }

    void failures_are_recorded_by_kind_data()
    {
        QTest::addColumn<sim::ReplyFault>("fault");
        QTest::addColumn<ExchangeResult>("result");
        QTest::addColumn<int>("exception_code");
        QTest::newRow("silent") << sim::ReplyFault::Silent << ExchangeResult::no_answer << 0;
        QTest::newRow("bad crc") << sim::ReplyFault::BadCrc << ExchangeResult::invalid_answer << 0;
        QTest::newRow("wrong slave") << sim::ReplyFault::WrongSlave << ExchangeResult::invalid_answer << 0;
        QTest::newRow("exception") << sim::ReplyFault::Exception << ExchangeResult::exception_answer << 3;
    }
    void failures_are_recorded_by_kind()
    {
        QFETCH(sim::ReplyFault, fault);
        QFETCH(ExchangeResult, result);
        QFETCH(int, exception_code);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{fault, 3}});
        Recorder recorder;
        QString thrown;
        try {
            current_instrument()->read_register(COMMAND_REGISTER);
        } catch (const ModbusError& error) {
            thrown = QString::fromUtf8(error.what());
        }
        const std::vector<Exchange> exchanges = recorder.exchanges();
        QCOMPARE(exchanges.size(), size_t{1});
        QCOMPARE(exchanges[0].result, result);
        QCOMPARE(exchanges[0].exception_code, exception_code);
        QCOMPARE(exchanges[0].failure, thrown);  // the reason as the link told it
        QVERIFY(!thrown.isEmpty());
        QVERIFY(exchanges[0].read.empty());
        // Only an exception answer has a frame to show; a refused answer's bytes are not known.
        const QByteArray answer = rtu_answer_frame(exchanges[0]);
        if (result == ExchangeResult::exception_answer)
            QCOMPARE(answer, bytes_of(sim::rtu::exception_answer(1, 3, exception_code)));
        else
            QCOMPARE(answer, QByteArray());
    }

    void a_port_that_cannot_be_opened_is_recorded()
    {
        auto bus = std::make_unique<SimBus>();
        modbus_init(bus->port(), 1, 115200, ANSWER_TIMEOUT);
        bus.reset();
        Recorder recorder;
        QVERIFY_EXCEPTION_THROWN(read_device_information(), SerialPortError);
        const std::vector<Exchange> exchanges = recorder.exchanges();
        QCOMPARE(exchanges.size(), size_t{1});
        QCOMPARE(exchanges[0].result, ExchangeResult::port_error);
        QVERIFY(exchanges[0].failure.contains("Невозможно открыть порт"));
    }

    void observers_are_called_on_the_thread_of_the_exchange_until_they_leave()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        Recorder recorder;
        int calls_of_second = 0;
        auto second = std::make_unique<TrafficSubscription>(
            TRAFFIC_RECORD.subscribe([&calls_of_second](const Exchange&) { ++calls_of_second; }));
        const std::atomic<bool> never{false};
        QCOMPARE(upload_picture(BLACK_PICTURE_BITMAP, 1, never), UploadEnd::complete);
        const std::vector<std::thread::id> threads = recorder.threads();
        QVERIFY(!threads.empty());
        QCOMPARE(calls_of_second, static_cast<int>(threads.size()));
        // The upload's exchanges ran on its worker, not here.
        QVERIFY(std::count(threads.begin(), threads.end(), std::this_thread::get_id()) == 0);

        second.reset();
        read_status_register();
        QCOMPARE(calls_of_second, static_cast<int>(threads.size()));
        QCOMPARE(recorder.exchanges().size(), threads.size() + 1);
    }

    void an_observer_may_leave_from_inside_its_call()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        int calls = 0;
        TrafficSubscription subscription;
        subscription = TRAFFIC_RECORD.subscribe([&](const Exchange&) {
            ++calls;
            subscription.reset();
        });
        read_status_register();
        read_status_register();
        QCOMPARE(calls, 1);
        QVERIFY(!TRAFFIC_RECORD.observed());
    }

    void watch_tells_a_failure_that_an_operation_only_printed()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        const FailedExchangeWatch watch;
        debug_enable();  // prints the missing answer and returns
        QVERIFY(watch.failed());
        QVERIFY_EXCEPTION_THROWN(watch.throw_if_failed(), NoResponseError);
    }

    void watch_ignores_other_threads_and_answered_exchanges()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        const FailedExchangeWatch watch;
        read_status_register();
        std::thread other([&bus] {
            bus.display().script_replies({{sim::ReplyFault::Silent}});
            read_status_register();  // empty: no answer, on another thread
        });
        other.join();
        QVERIFY(!watch.failed());
        watch.throw_if_failed();
    }

    void history_keeps_the_latest_from_its_start_data()
    {
        QTest::addColumn<int>("recorded");
        QTest::addColumn<int>("after");  // the number of the last exchange already taken
        QTest::addColumn<QList<int>>("given");
        QTest::addColumn<int>("lost");
        QTest::newRow("none yet") << 0 << 0 << QList<int>{} << 0;
        QTest::newRow("within the capacity") << 3 << 0 << QList<int>{1, 2, 3} << 0;
        QTest::newRow("only the new ones") << 3 << 2 << QList<int>{3} << 0;
        QTest::newRow("nothing new") << 3 << 3 << QList<int>{} << 0;
        QTest::newRow("full ring") << 5 << 0 << QList<int>{1, 2, 3, 4, 5} << 0;
        QTest::newRow("wrapped, oldest lost") << 12 << 0 << QList<int>{8, 9, 10, 11, 12} << 7;
        QTest::newRow("wrapped, taken late") << 12 << 6 << QList<int>{8, 9, 10, 11, 12} << 1;
        QTest::newRow("wrapped, taken in time") << 12 << 9 << QList<int>{10, 11, 12} << 0;
    }
    void history_keeps_the_latest_from_its_start()
    {
        QFETCH(int, recorded);
        QFETCH(int, after);
        QFETCH(QList<int>, given);
        QFETCH(int, lost);
        for (int number = 1; number <= 2; ++number)
            TRAFFIC_RECORD.record(numbered(-number));  // before it: not kept
        const TrafficHistory history(5);
        for (int number = 1; number <= recorded; ++number)
            TRAFFIC_RECORD.record(numbered(number));
        const TrafficHistory::Since since = history.since(static_cast<unsigned long long>(after));
        QList<int> numbers;
        for (const Exchange& exchange : since.exchanges)
            numbers << exchange.first_register;
        QCOMPARE(numbers, given);
        QCOMPARE(int(since.lost), lost);
        QCOMPARE(int(since.last), recorded);
        QCOMPARE(int(history.last()), recorded);
    }

    void history_records_the_link_from_every_thread()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        const TrafficHistory history;
        read_status_register();
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        std::thread([] {
            try {
                read_status_register();
            } catch (const NoResponseError&) {
            }
        }).join();
        const TrafficHistory::Since since = history.since(0);
        QCOMPARE(since.exchanges.size(), size_t{2});
        QCOMPARE(since.exchanges[0].result, ExchangeResult::answered);
        QCOMPARE(since.exchanges[1].result, ExchangeResult::no_answer);
        QCOMPARE(since.exchanges[1].port, bus.port());
    }

    void log_file_appends_one_row_per_exchange_at_once_data()
    {
        QTest::addColumn<CsvForm>("form");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QStringList>("answered");  // the first exchange after the port and speed
        QTest::addColumn<QString>("values");        // how its values are written: %1 and %2
        QTest::addColumn<int>("result_column");
        QTest::addColumn<QString>("bad_crc");
        QTest::newRow("for people")
            << CsvForm::for_people << QByteArray("\xEF\xBB\xBF\xD0\x94\xD0\xB0\xD1\x82\xD0\xB0;")  // mark, "Дата;"
            << QStringList{"115200", "1", "4: чтение входных", "1", "2", ""} << "[%1, %2]" << 11 << "неверный ответ";
        QTest::newRow("for programs") << CsvForm::for_programs << QByteArray("time,port,")
                                      << QStringList{"115200", "1", "4", "1", "2", ""} << "%1 %2" << 9
                                      << "invalid_answer";
    }
    void log_file_appends_one_row_per_exchange_at_once()
    {
        QFETCH(CsvForm, form);
        QFETCH(QByteArray, start);
        QFETCH(QStringList, answered);
        QFETCH(QString, values);
        QFETCH(int, result_column);
        QFETCH(QString, bad_crc);
        QTemporaryDir folder;
        const QString path = folder.filePath("traffic.csv");
        const QStringList header = traffic_csv_header(form);
        // Where the port is: after the date, the time and its milliseconds for people.
        const int port_column = form == CsvForm::for_people ? 3 : 1;
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        {
            const TrafficLogFile log(path, form);
            QCOMPARE(log.layout().form, form);
            const Recorder recorder;
            read_status_register();
            bus.display().script_replies({{sim::ReplyFault::BadCrc}});
            read_status_register();
            // Written through already, while the log is open.
            const QByteArray bytes = log_bytes(path);
            QVERIFY(bytes.startsWith(start));
            bool whole = false;
            const QList<QStringList> rows = csv_rows(bytes, &whole);
            QVERIFY(whole);
            QCOMPARE(rows.size(), 3);
            QCOMPARE(rows[0], header);
            for (const QStringList& row : rows)
                QCOMPARE(row.size(), header.size());
            const std::vector<uint16_t> read = recorder.exchanges().at(0).read;
            QCOMPARE(read.size(), size_t{2});
            QCOMPARE(rows[1][port_column], bus.port());
            QCOMPARE(rows[1].mid(port_column + 1, answered.size()), answered);
            QCOMPARE(rows[1][port_column + 1 + answered.size()], values.arg(read[0]).arg(read[1]));
            QCOMPARE(rows[1][result_column - 1], values.arg(read[0]).arg(read[1]));
            QCOMPARE(rows[1][header.size() - 2], QStringLiteral("01 04 00 01 00 02 20 0B"));  // the request
            QCOMPARE(rows[1].last(), frame_hex(bytes_of(sim::rtu::read_answer(1, 4, read))));  // the answer
            QCOMPARE(rows[2][result_column], bad_crc);
            QVERIFY(rows[2][header.indexOf(form == CsvForm::for_people ? "Ошибка" : "failure")].startsWith(
                "Неверный ответ устройства: "));
            QCOMPARE(rows[2].last(), QString());  // a refused answer's bytes are not known
        }
        {
            // Another run appends, without a second header, in the file's form whatever is asked.
            const TrafficLogFile log(path, form == CsvForm::for_people ? CsvForm::for_programs : CsvForm::for_people);
            QCOMPARE(log.layout().form, form);
            set_power_threshold_global(1600);
        }
        const QByteArray bytes = log_bytes(path);
        QVERIFY(bytes.startsWith(start));
        QCOMPARE(bytes.count(csv_file_start(form) + csv_line(header, form)), 1);
        const QList<QStringList> rows = csv_rows(bytes);
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows[3].size(), header.size());
        QCOMPARE(rows[3][port_column + 4], QStringLiteral("10"));  // the first register
        QCOMPARE(rows[3][port_column + 6], form == CsvForm::for_people ? "[1600]" : "1600");
        QVERIFY(!TRAFFIC_RECORD.observed());
    }

    void log_file_people_form_cells()
    {
        // The cells a spreadsheet takes for numbers and dates, written as one with Russian settings reads them.
        Exchange exchange;
        exchange.time = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 25));
        exchange.port = QStringLiteral("COM3");
        exchange.baudrate = 9600;
        exchange.slave_address = 5;
        exchange.function_code = 3;
        exchange.first_register = 7;
        exchange.count = 1;
        exchange.result = ExchangeResult::exception_answer;
        exchange.exception_code = 2;
        exchange.failure = QStringLiteral("Устройство ответило исключением 2; адрес 5");
        exchange.duration = std::chrono::microseconds(3100);
        const CsvLayout people{CsvForm::for_people, int(traffic_csv_header(CsvForm::for_people).size())};
        const QList<QStringList> rows = csv_rows(csv_file_start(people.form) + exchange_csv_line(exchange, people));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0], (QStringList{"2024-03-05", "14:07:09", "25", "COM3", "9600", "5", "3: чтение", "7", "1", "",
                                       "", "исключение 2", "Устройство ответило исключением 2; адрес 5", "3,1",
                                       "05 03 00 07 00 01 34 4F", "05 83 02 81 30"}));
        const CsvLayout programs{CsvForm::for_programs, int(traffic_csv_header(CsvForm::for_programs).size())};
        QCOMPARE(exchange_csv_line(exchange, programs),
                 QByteArray("2024-03-05T14:07:09.025,COM3,9600,5,3,7,1,,,exception,2,"
                            "Устройство ответило исключением 2; адрес 5,3.1,05 03 00 07 00 01 34 4F,05 83 02 81 30\n"));
    }

    void log_file_goes_on_in_the_form_it_began_with_data()
    {
        QTest::addColumn<QByteArray>("begun");  // what the file holds before
        QTest::addColumn<CsvForm>("form");      // the form it goes on in
        QTest::addColumn<int>("columns");
        const QByteArray older = "time,port,baudrate,slave,function,first_register,count,written,read,result,"
                                 "exception_code,failure,duration_ms,request_hex\n"
                                 "2026-12-16T10:02:11.418,/tmp/ttyDisplay,115200,127,4,1,2,,32519 1,answered,,,3.1,"
                                 "7F 04 00 01 00 02 2A 15\n";
        QTest::newRow("an older version's file: its columns") << older << CsvForm::for_programs << 14;
        QTest::newRow("the form for people")
            << csv_file_start(CsvForm::for_people) + csv_line(traffic_csv_header(CsvForm::for_people), CsvForm::for_people)
            << CsvForm::for_people << 16;
        QTest::newRow("empty: a new file") << QByteArray() << CsvForm::for_people << 16;
    }
    void log_file_goes_on_in_the_form_it_began_with()
    {
        QFETCH(QByteArray, begun);
        QFETCH(CsvForm, form);
        QFETCH(int, columns);
        QTemporaryDir folder;
        const QString path = folder.filePath("traffic.csv");
        write_bytes(path, begun);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        {
            const TrafficLogFile log(path);  // for people, unless the file says otherwise
            QCOMPARE(log.layout().form, form);
            QCOMPARE(log.layout().columns, columns);
            read_status_register();
        }
        const QByteArray bytes = log_bytes(path);
        QVERIFY(bytes.startsWith(begun));
        const QList<QStringList> rows = csv_rows(bytes);
        for (const QStringList& row : rows)
            QCOMPARE(row.size(), columns);
        QCOMPARE(rows.last()[form == CsvForm::for_people ? 3 : 1], bus.port());
    }

    void log_file_refuses_what_it_cannot_append_to_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::addColumn<QString>("message");
        QTest::newRow("missing folder") << "missing/traffic.csv" << QByteArray() << "Невозможно открыть журнал обмена";
        QTest::newRow("another program's file") << "notes.csv" << QByteArray("name;value\r\nА;1\r\n")
                                                << "начинается не с заголовка журнала";
        QTest::newRow("another log's header") << "production.csv"
                                              << QByteArray("time,serial_number,step,result,detail,seconds\n")
                                              << "начинается не с заголовка журнала";
    }
    void log_file_refuses_what_it_cannot_append_to()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir folder;
        const QString path = folder.filePath(name);
        if (!content.isNull())
            write_bytes(path, content);
        QString refused;
        try {
            const TrafficLogFile log(path);
        } catch (const FileError& error) {
            refused = QString::fromUtf8(error.what());
        }
        QVERIFY2(refused.contains(message) && refused.contains(path), qPrintable(refused));
        QVERIFY(!TRAFFIC_RECORD.observed());
        if (!content.isNull())
            QCOMPARE(log_bytes(path), content);  // untouched
    }

    void log_file_on_a_disk_that_fills_and_recovers_data()
    {
        QTest::addColumn<CsvForm>("form");
        QTest::newRow("for people") << CsvForm::for_people;
        QTest::newRow("for programs") << CsvForm::for_programs;
    }
    void log_file_on_a_disk_that_fills_and_recovers()
    {
#ifndef Q_OS_UNIX
        QSKIP("the file size limit of the process is a POSIX facility");
#else
        QFETCH(CsvForm, form);
        QTemporaryDir folder;
        const QString path = folder.filePath("traffic.csv");
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        QStringList told;
        auto log = std::make_unique<TrafficLogFile>(path, form, [&told](const QString& line) { told << line; });
        read_status_register();
        const qint64 one_row = QFileInfo(path).size() - (csv_file_start(form) + csv_line(traffic_csv_header(form), form)).size();

        // The file may grow by half a row more: the next row is cut short, then nothing goes.
        // Beyond the limit write() fails with EFBIG (SIGXFSZ ignored), as on a full disk.
        rlimit old_limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_limit;
        limit.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size() + one_row / 2);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        for (int i = 0; i < 4; ++i)
            read_status_register();
        const QByteArray while_full = log_bytes(path);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
        std::signal(SIGXFSZ, old_handler);

        // No row cut short stays behind; the failure was told once, with the system's reason.
        bool whole = false;
        QCOMPARE(csv_rows(while_full, &whole).size(), 2);
        QVERIFY(whole);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].contains(path) && told[0].contains(errno_text(EFBIG)),
                 qPrintable(told[0]));

        // Space again: a row counts the four lost exchanges, then the new exchange.
        read_status_register();
        log.reset();
        const QList<QStringList> rows = csv_rows(log_bytes(path), &whole);
        QVERIFY(whole);
        QCOMPARE(rows.size(), 4);
        const int columns = traffic_csv_header(form).size();
        for (const QStringList& row : rows)
            QCOMPARE(row.size(), columns);
        const QStringList header = traffic_csv_header(form);
        const QStringList& marker = rows[2];
        QCOMPARE(marker[header.indexOf(form == CsvForm::for_people ? "Результат" : "result")],
                 form == CsvForm::for_people ? "пропуск записи" : "skipped");
        QCOMPARE(marker[header.indexOf(form == CsvForm::for_people ? "Количество" : "count")], QStringLiteral("4"));
        const QString failure = marker[header.indexOf(form == CsvForm::for_people ? "Ошибка" : "failure")];
        QVERIFY2(failure.startsWith("не записано обменов: 4, с ") &&
                     failure.endsWith(errno_text(EFBIG)),
                 qPrintable(failure));
        QCOMPARE(rows[3][form == CsvForm::for_people ? 3 : 1], bus.port());
        QCOMPARE(told.size(), 2);
        QVERIFY2(told[1].contains("не записано обменов: 4"), qPrintable(told[1]));
#endif
    }

    void csv_line_quotes_only_what_would_break_a_column_data()
    {
        QTest::addColumn<CsvForm>("form");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("line");
        const CsvForm programs = CsvForm::for_programs;
        const CsvForm people = CsvForm::for_people;
        QTest::newRow("plain") << programs << QStringList{"a", "Годен", "12.5"} << QByteArray("a,Годен,12.5\n");
        QTest::newRow("empty fields") << programs << QStringList{"", "x", ""} << QByteArray(",x,\n");
        QTest::newRow("comma") << programs << QStringList{"1,2", "b"} << QByteArray("\"1,2\",b\n");
        QTest::newRow("semicolon kept") << programs << QStringList{"a;b"} << QByteArray("a;b\n");
        QTest::newRow("quote doubled") << programs << QStringList{"ток \"8\""} << QByteArray("\"ток \"\"8\"\"\"\n");
        QTest::newRow("line feed") << programs << QStringList{"a\nb"} << QByteArray("\"a\nb\"\n");
        QTest::newRow("carriage return") << programs << QStringList{"a\rb"} << QByteArray("\"a\rb\"\n");
        QTest::newRow("people: semicolon") << people << QStringList{"1;2", "b"} << QByteArray("\"1;2\";b\r\n");
        QTest::newRow("people: comma kept") << people << QStringList{"12,5", "тип 2, плата 4"}
                                            << QByteArray("12,5;тип 2, плата 4\r\n");
        QTest::newRow("people: quote doubled") << people << QStringList{"«\"x\"»"} << QByteArray("\"«\"\"x\"\"»\"\r\n");
    }

    void csv_line_quotes_only_what_would_break_a_column()
    {
        QFETCH(CsvForm, form);
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, line);
        QCOMPARE(csv_line(fields, form), line);
    }
};

QTEST_GUILESS_MAIN(TestTrafficRecord)
#include "test_traffic_record.moc"
