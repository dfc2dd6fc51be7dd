// The bus scan worker against simulated displays on a virtual bus: what it
// finds, the order and number of its polls, its signals, and how it meets a
// stop, a vanishing port and an exception answer.

#include "core/console.h"
#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"
#include "ui/search/device_search.h"

#include <QtTest>

#include <memory>

using namespace protocol;

using testing_support::display_at;
using testing_support::SimBus;

namespace {

// Long enough for the simulated display to answer under the sanitizers, short
// enough that the silent addresses of a pass cost little.
constexpr int ANSWER_TIMEOUT_MS = 50;
constexpr int SILENT_TIMEOUT_MS = 10;
constexpr int SCAN_END_MS = 60000;

const std::vector<int> SPEEDS_HIGHEST_FIRST{115200, 38400, 19200, 9600, 4800, 2400};

// The worker's signals in the order a window receives them (queued to this thread).
class ScanLog : public QObject {
public:
    explicit ScanLog(Device_polling_via_modbus& worker)
    {
        connect(&worker, &Device_polling_via_modbus::signal_in_progress, this,
                [this](int address, int speed) { events << progress(address, speed); }, Qt::QueuedConnection);
        connect(&worker, &Device_polling_via_modbus::signal_com_port_error, this,
                [this] { events << QStringLiteral("port error"); }, Qt::QueuedConnection);
        connect(&worker, &Device_polling_via_modbus::signal_complete, this,
                [this] { events << QStringLiteral("complete"); }, Qt::QueuedConnection);
    }

    static QString progress(int address, int speed) { return QStringLiteral("progress %1 %2").arg(address).arg(speed); }

    int count(const QString& event) const { return events.count(event); }

    QStringList events;
};

std::unique_ptr<Device_polling_via_modbus> make_worker(const QString& port, int timeout_ms, int poll_count)
{
    auto worker = std::make_unique<Device_polling_via_modbus>();
    worker->port = port;
    worker->baudrate = 2400;
    worker->timeout = timeout_ms;
    worker->poll_count = poll_count;
    worker->port_error_pause = std::chrono::milliseconds(5);
    return worker;
}

// Runs the worker to its end and delivers the signals it queued.
void run_to_end(Device_polling_via_modbus& worker)
{
    worker.start();
    if (!worker.wait(SCAN_END_MS))
        qFatal("the scan did not end");
    QCoreApplication::processEvents();
}

// Every poll a scan makes, in order, until the limit: speeds from the highest, addresses ascending.
QStringList expected_polls(int first_address, int last_address, int limit)
{
    QStringList polls;
    while (polls.size() < limit) {
        for (const int speed : SPEEDS_HIGHEST_FIRST)
            for (int address = first_address; address <= last_address && polls.size() < limit; ++address)
                polls << ScanLog::progress(address, speed);
    }
    return polls;
}

int lines_starting(const ConsoleCapture& console, const QString& prefix)
{
    const QStringList lines = console.lines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(prefix); }));
}

sim::DisplayOptions display_with_bytes(int address, int baud_index, int status_byte, int control_byte)
{
    sim::DisplayOptions options = display_at(address, baud_index);
    options.state.status_byte = status_byte;
    options.state.control_byte = control_byte;
    return options;
}

QString describe(const SlaveForPolling& slave)
{
    return QStringLiteral("%1 '%2' %3 %4 %5 %6")
        .arg(slave.address)
        .arg(slave.device_type)
        .arg(slave.baudrate)
        .arg(slave.id)
        .arg(slave.status_resister ? QString::number(*slave.status_resister) : QStringLiteral("none"))
        .arg(slave.control_register ? QString::number(*slave.control_register) : QStringLiteral("none"));
}

QStringList describe(const std::vector<SlaveForPolling>& slaves)
{
    QStringList result;
    for (const auto& slave : slaves)
        result << describe(slave);
    return result;
}

}  // namespace

class TestDeviceSearch : public QObject {
    Q_OBJECT

private slots:
    void init() { SLAVE_LIST_FOR_POLLING.replace(); }

    void speeds_and_poll_limit()
    {
        QCOMPARE(BAUDRATES_LIST_FOR_POLLING.list(), SPEEDS_HIGHEST_FIRST);
        const Device_polling_via_modbus worker;
        QCOMPARE(worker.poll_count, 1536);
        QCOMPARE(worker.timeout, 100);
        QVERIFY(!worker.running);
        QVERIFY(!worker.pause_flag);
    }

    void create_slave_list_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("default range") << 1 << 127 << 1 << 127;
        QTest::newRow("widest range") << 1 << 254 << 1 << 254;
        QTest::newRow("stop below start is swapped") << 10 << 5 << 5 << 10;
        QTest::newRow("one address") << 7 << 7 << 7 << 7;
    }

    void create_slave_list()
    {
        QFETCH(int, start);
        QFETCH(int, stop);
        QFETCH(int, first);
        QFETCH(int, last);
        ConsoleCapture console;
        ::create_slave_list(start, stop);

        std::vector<int> expected;
        for (int address = first; address <= last; ++address)
            expected.push_back(address);
        QCOMPARE(SLAVE_ADDRESSES_LIST_FOR_POLLING.copy(), expected);
        QCOMPARE(console.lines(), QStringList{QStringLiteral("Создан список из %1 slave-устройств ").arg(expected.size())});
    }

    // Four displays: two at one address on different speeds, one that reports an index other
    // than its speed. Two whole passes and three polls of a third: each is listed once, in the
    // order found, with the values of its first answer.
    void finds_every_display_once_with_its_reported_index()
    {
        SimBus bus({
            display_with_bytes(9, 7, 0x02, 0x10),
            display_with_bytes(7, 5, 0x01, 0x00),
            display_with_bytes(5, 4, 0x05, 0xA0),
            display_with_bytes(5, 2, 0x03, 0x7F),
        });
        sim::DisplayState reporting_other_index = bus.display(1).state();
        reporting_other_index.reported_baud_index = 3;
        bus.display(1).set_state(reporting_other_index);

        ::create_slave_list(4, 9);
        const int limit = 2 * 36 + 3;
        auto worker = make_worker(bus.port(), ANSWER_TIMEOUT_MS, limit);
        ScanLog log(*worker);
        // The display at 5, 9600 bit/s changes its status byte after its first answer;
        // the record must keep the first one.
        sim::Display& changing = bus.display(2);
        std::atomic<bool> changed{false};
        connect(worker.get(), &Device_polling_via_modbus::signal_in_progress, this,
                [&](int address, int speed) {
                    if (address == 5 && speed == 9600 && !changed.exchange(true)) {
                        sim::DisplayState state = changing.state();
                        state.status_byte = 0xFF;
                        changing.set_state(state);
                    }
                },
                Qt::DirectConnection);
        ConsoleCapture console;
        run_to_end(*worker);

        QCOMPARE(describe(SLAVE_LIST_FOR_POLLING.copy()), (QStringList{
                                                              "9 '' 7 9115200 2 16",
                                                              "7 '' 3 719200 1 0",
                                                              "5 '' 4 59600 5 160",
                                                              "5 '' 2 52400 3 127",
                                                          }));
        QCOMPARE(int(changing.requests().size()), 2);  // it answered in both passes

        QCOMPARE(log.events, expected_polls(4, 9, limit) << QStringLiteral("complete"));
        QCOMPARE(POLL_COUNTER.load(), limit);
        QVERIFY(!worker->running);

        const QStringList lines = console.lines();
        QCOMPARE(lines.first(), QStringLiteral("--- Запущен поток для опроса приборов ---"));
        QCOMPARE(lines.last(), QStringLiteral("--- Поток завершен ---"));
        QCOMPARE(lines.count(QStringLiteral("Сработал лимит по опросам 75")), 1);
        QCOMPARE(lines_starting(console, QStringLiteral("Опрос завершен за ")), 3);
        QCOMPARE(lines_starting(console, QStringLiteral("Адрес: 4. Данные: {}")), 13);
        QVERIFY(lines.contains(QStringLiteral(
            "Адрес: 9. Данные: {control_register: 16, raw_data: [2311, 528], received_address: 9, "
            "received_baudrate: 7, signal_on_input_1: 1, signal_on_input_2: 0, status_resister: 2}")));
    }

    // The scan polls over links of its own: the windows' current link, to
    // another display, is the same link after the scan and still answers the
    // windows' reads; the scan sent nothing through it.
    void a_scan_leaves_the_current_link_as_it_was()
    {
        SimBus windows_bus({display_at(12, 5)});
        SimBus scanned_bus({display_at(3, 7)});
        modbus_init(windows_bus.port(), 12, 19200, ANSWER_TIMEOUT_MS / 1000.0);
        const std::shared_ptr<ModbusInstrument> before = MB_INSTRUMENT.get();
        windows_bus.display().clear_log();

        ::create_slave_list(2, 4);
        auto worker = make_worker(scanned_bus.port(), ANSWER_TIMEOUT_MS, 6);
        run_to_end(*worker);
        QCOMPARE(describe(SLAVE_LIST_FOR_POLLING.copy()), QStringList{"3 '' 7 3115200 0 1"});

        const std::shared_ptr<ModbusInstrument> after = MB_INSTRUMENT.get();
        QCOMPARE(after, before);
        QCOMPARE(after->port(), windows_bus.port());
        QCOMPARE(after->slave_address(), 12);
        QCOMPARE(after->baudrate(), 19200);
        QVERIFY(windows_bus.display().requests().empty());
        QCOMPARE(read_status_register().value(QStringLiteral("received_address")).toInt(), 12);
        QCOMPARE(int(windows_bus.display().requests().size()), 1);
        MB_INSTRUMENT.set(nullptr);
    }

    void poll_limit_counts_across_passes_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("passes");
        QTest::newRow("one address, limit at the end of the second pass") << 1 << 1 << 12 << 2;
        QTest::newRow("one address, one poll into the third pass") << 1 << 1 << 13 << 3;
        QTest::newRow("limit inside the first pass") << 3 << 5 << 4 << 1;
    }

    void poll_limit_counts_across_passes()
    {
        QFETCH(int, start);
        QFETCH(int, stop);
        QFETCH(int, limit);
        QFETCH(int, passes);
        SimBus bus(std::vector<sim::DisplayOptions>{});
        ::create_slave_list(start, stop);
        auto worker = make_worker(bus.port(), SILENT_TIMEOUT_MS, limit);
        ScanLog log(*worker);
        ConsoleCapture console;
        run_to_end(*worker);

        QCOMPARE(log.events, expected_polls(start, stop, limit) << QStringLiteral("complete"));
        QCOMPARE(lines_starting(console, QStringLiteral("Опрос завершен за ")), passes);
        QVERIFY(console.contains(QStringLiteral("Сработал лимит по опросам %1").arg(limit)));
        QVERIFY(SLAVE_LIST_FOR_POLLING.copy().empty());
    }

    // The window clears `running` while a poll waits for its answer: that poll is
    // completed, no further poll starts, and no signal_complete follows.
    void stop_during_a_poll()
    {
        SimBus bus({display_at(3, 7)});
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        ::create_slave_list(3, 3);
        auto worker = make_worker(bus.port(), 2000, 1536);
        ScanLog log(*worker);
        ConsoleCapture console;
        worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(int(bus.display().requests().size()), 1, 10000);
        worker->running = false;
        QVERIFY(worker->wait(10000));
        QCoreApplication::processEvents();

        QCOMPARE(log.events, QStringList{ScanLog::progress(3, 115200)});
        QCOMPARE(int(bus.display().requests().size()), 1);
        QCOMPARE(lines_starting(console, QStringLiteral("Сработал лимит")), 0);
        QCOMPARE(lines_starting(console, QStringLiteral("Опрос завершен за ")), 1);
        QCOMPARE(console.lines().last(), QStringLiteral("--- Поток завершен ---"));
    }

    // The port disappears after three polls: every later poll is a port error with its
    // signal and no progress signal, and the scan goes on until its limit.
    void port_that_vanishes_mid_scan()
    {
        SimBus bus({display_with_bytes(2, 7, 0x02, 0x00)});
        ::create_slave_list(1, 2);
        const int limit = 8;
        auto worker = make_worker(bus.port(), ANSWER_TIMEOUT_MS, limit);
        ScanLog log(*worker);
        int polls = 0;
        connect(worker.get(), &Device_polling_via_modbus::signal_in_progress, this,
                [&] {
                    if (++polls == 3)
                        bus.bus().stop();
                },
                Qt::DirectConnection);
        ConsoleCapture console;
        run_to_end(*worker);

        QStringList expected = expected_polls(1, 2, 3);
        for (int i = 3; i < limit; ++i)
            expected << QStringLiteral("port error");
        QCOMPARE(log.events, expected << QStringLiteral("complete"));
        QCOMPARE(lines_starting(console, QStringLiteral("Ошибка последовательного порта: ")), limit - 3);
        QCOMPARE(describe(SLAVE_LIST_FOR_POLLING.copy()), QStringList{"2 '' 7 2115200 2 0"});
    }

    // A stop during the pause after a port error ends the worker without waiting out the pause.
    void stop_cuts_the_port_error_pause_short()
    {
        ::create_slave_list(1, 1);
        auto worker = make_worker(QStringLiteral("/nonexistent/lumta-port"), ANSWER_TIMEOUT_MS, 1536);
        worker->port_error_pause = std::chrono::seconds(60);
        ScanLog log(*worker);
        ConsoleCapture console;
        worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(lines_starting(console, QStringLiteral("Ошибка последовательного порта: ")), 1,
                                  10000);
        worker->running = false;
        QVERIFY(worker->wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(log.events, QStringList{QStringLiteral("port error")});
    }

    // A device answering with a Modbus exception is present but gives no status: not
    // listed, reported on the console, and the scan goes on with its progress signals.
    void exception_answer_does_not_stop_the_scan()
    {
        sim::DisplayOptions refusing = display_at(4, 7);
        refusing.exception_register = 1;
        refusing.exception_code = 2;
        SimBus bus({refusing, display_with_bytes(6, 7, 0x01, 0x03)});
        ::create_slave_list(4, 6);
        auto worker = make_worker(bus.port(), ANSWER_TIMEOUT_MS, 18);
        ScanLog log(*worker);
        ConsoleCapture console;
        run_to_end(*worker);

        QCOMPARE(int(bus.display(0).requests().size()), 1);
        QCOMPARE(bus.display(0).requests().front().exception_code, 2);
        QCOMPARE(log.events, expected_polls(4, 6, 18) << QStringLiteral("complete"));
        QCOMPARE(lines_starting(console, QStringLiteral("Адрес: 4. Данные не получены: ")), 1);
        QCOMPARE(describe(SLAVE_LIST_FOR_POLLING.copy()), QStringList{"6 '' 7 6115200 1 3"});
    }

    // pause_flag holds the worker before its next poll; a stop while it holds ends the run.
    void pause_flag_holds_the_scan()
    {
        SimBus bus({display_at(1, 7)});
        ::create_slave_list(1, 1);
        auto worker = make_worker(bus.port(), ANSWER_TIMEOUT_MS, 1536);
        worker->pause_flag = true;
        ScanLog log(*worker);
        ConsoleCapture console;
        worker->start();
        QTRY_VERIFY(console.contains(QStringLiteral("--- Запущен поток для опроса приборов ---")));
        QTest::qWait(100);
        QVERIFY(log.events.isEmpty());
        QVERIFY(bus.display().requests().empty());

        worker->pause_flag = false;
        QTRY_VERIFY(log.count(ScanLog::progress(1, 115200)) >= 1);

        worker->pause_flag = true;
        worker->running = false;
        QVERIFY(worker->wait(10000));
    }
};

QTEST_GUILESS_MAIN(TestDeviceSearch)
#include "test_device_search.moc"
