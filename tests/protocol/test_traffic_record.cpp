// The traffic record: what every exchange on the link is recorded as, who is
// told and on which thread, the watch on swallowed failures, and the CSV log,
// all through libmodbus to the simulated display.

#include "app/file_errors.h"
#include "protocol/csv_line.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "protocol/settings_form.h"
#include "protocol/traffic_log.h"
#include "sim/rtu_frame.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

#include <thread>

using testing_support::SimBus;
using testing_support::display_at;

Q_DECLARE_METATYPE(sim::ReplyFault)
Q_DECLARE_METATYPE(ExchangeResult)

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

    void log_file_appends_one_line_per_exchange_at_once()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("traffic.csv");
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        {
            const TrafficLogFile log(path);
            read_status_register();
            bus.display().script_replies({{sim::ReplyFault::BadCrc}});
            read_status_register();
            // Written through already, while the log is open.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = file.readAll().split('\n');
            QCOMPARE(lines.size(), 4);  // header, two exchanges, the end
            QCOMPARE(lines[0] + '\n', traffic_csv_header());
            QVERIFY(lines[1].contains(",4,1,2,,"));
            QVERIFY(lines[1].contains(",answered,"));
            QVERIFY(lines[1].endsWith("01 04 00 01 00 02 20 0B"));
            QVERIFY(lines[2].contains(",invalid_answer,"));
            QVERIFY(lines[2].contains("\"Неверный ответ устройства: "));  // quoted: the text holds commas
        }
        {
            // Another run appends, without a second header.
            const TrafficLogFile log(path);
            set_power_threshold_global(1600);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.count(traffic_csv_header().trimmed()), 1);
        QVERIFY(lines[3].contains(",6,10,1,1600,,answered,"));
        QVERIFY(!TRAFFIC_RECORD.observed());
    }

    void log_file_that_cannot_be_opened_is_refused()
    {
        QTemporaryDir folder;
        QVERIFY_EXCEPTION_THROWN(TrafficLogFile(folder.filePath("missing/traffic.csv")), FileError);
        QVERIFY(!TRAFFIC_RECORD.observed());
    }

    void csv_line_quotes_only_what_would_break_a_column_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << QStringList{"a", "Годен", "12.5"} << QByteArray("a,Годен,12.5\n");
        QTest::newRow("empty fields") << QStringList{"", "x", ""} << QByteArray(",x,\n");
        QTest::newRow("comma") << QStringList{"1,2", "b"} << QByteArray("\"1,2\",b\n");
        QTest::newRow("quote doubled") << QStringList{"ток \"8\""} << QByteArray("\"ток \"\"8\"\"\"\n");
        QTest::newRow("line feed") << QStringList{"a\nb"} << QByteArray("\"a\nb\"\n");
        QTest::newRow("carriage return") << QStringList{"a\rb"} << QByteArray("\"a\rb\"\n");
    }

    void csv_line_quotes_only_what_would_break_a_column()
    {
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, line);
        QCOMPARE(csv_line(fields), line);
    }
};

QTEST_GUILESS_MAIN(TestTrafficRecord)
#include "test_traffic_record.moc"
