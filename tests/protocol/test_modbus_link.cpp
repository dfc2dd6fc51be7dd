// The link to a display: making and closing it, the failure kinds, the
// command-register wait and the wrapper of the short commands, all through
// libmodbus to the simulated display on a pseudo-terminal.

#include "core/console.h"
#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

#include <atomic>

using namespace protocol;

using testing_support::SimBus;
using testing_support::display_at;
using testing_support::open_descriptors_to;

// Lets sim::ReplyFault be a column type in the data tables of failure_kinds.
Q_DECLARE_METATYPE(sim::ReplyFault)

namespace {

// Timeout, in seconds, given to modbus_init wherever the simulated display is meant to answer.
constexpr double ANSWER_TIMEOUT = 0.25;
// Shorter timeout for cases that make the display stay silent, so each failed request costs only
// 0.05 s; six failed reads in a wait then take about 0.3 s.
constexpr double SILENT_TIMEOUT = 0.05;

// Counts the logged requests that read holding registers (function 3) at the command register; the
// wait cases use it to tell how many times a wait polled.
int count_reads_of_command_register(const std::vector<sim::Request>& requests)
{
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const sim::Request& request) {
        return request.function == 3 && request.address == COMMAND_REGISTER;
    }));
}

// Keeps only the countdown lines a wait prints while the display does not answer, dropping the
// error lines printed beside them.
QStringList countdown_lines(const QStringList& lines)
{
    return lines.filter(QRegularExpression(QStringLiteral("^Ждем готовности")));
}

}  // namespace

// Each private slot is one case, run by QtTest in declaration order, and a slot with a _data
// partner runs once per row. MB_INSTRUMENT is the process-wide current link shared by all cases,
// so each case makes its own with modbus_init before it uses one.
class TestModbusLink : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every case and sets the protocol timings they all share; cases that change
    // the timings put the previous ones back.
    void initTestCase()
    {
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    // Relies on running before any case calls modbus_init: closing with no current link must leave
    // none and must not throw.
    void close_without_link_does_nothing()
    {
        QVERIFY(!MB_INSTRUMENT.get());
        modbus_instrument_close();
        QVERIFY(!MB_INSTRUMENT.get());
    }

    void init_makes_link_with_its_parameters_and_leaves_port_closed()
    {
        SimBus bus({display_at(5)});
        // The descriptor count taken before modbus_init shows that making the link does not open
        // the port; it is opened only for each request.
        const int held_before = open_descriptors_to(bus.port());
        modbus_init(bus.port(), 5, 115200, ANSWER_TIMEOUT);
        const auto link = MB_INSTRUMENT.get();
        QVERIFY(link);
        QCOMPARE(link->port(), bus.port());
        QCOMPARE(link->slave_address(), 5);
        QCOMPARE(link->baudrate(), 115200);
        QCOMPARE(link->timeout(), ANSWER_TIMEOUT);
        QCOMPARE(open_descriptors_to(bus.port()), held_before);
    }

    // A first, working link is made so there is something to keep. If the second init threw
    // nothing, message would stay empty and the comparison would fail.
    void init_with_port_that_cannot_open_keeps_previous_link()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        const auto previous = MB_INSTRUMENT.get();
        QString message;
        try {
            modbus_init(QStringLiteral("/dev/lumta-no-such-port"), 1, 115200);
        } catch (const SerialPortError& error) {
            message = error_text(error);
        }
        QCOMPARE(message, QStringLiteral("Невозможно открыть порт /dev/lumta-no-such-port: нет такого файла или папки"));
        // The failed init must leave MB_INSTRUMENT pointing at the very same object, not at a new
        // link.
        QCOMPARE(MB_INSTRUMENT.get(), previous);
    }

    void serial_device_name_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("expected");
        QTest::newRow("linux path") << "/dev/ttyUSB0" << false << "/dev/ttyUSB0";
        QTest::newRow("windows COM3") << "COM3" << true << "\\\\.\\COM3";
        QTest::newRow("windows COM10") << "COM10" << true << "\\\\.\\COM10";
        QTest::newRow("windows other name") << "\\\\.\\COM12" << true << "\\\\.\\COM12";
        QTest::newRow("COM name on linux") << "COM3" << false << "COM3";
    }
    void serial_device_name()
    {
        QFETCH(QString, port);
        QFETCH(bool, windows);
        QFETCH(QString, expected);
        // The leading :: picks the free function serial_device_name rather than this test slot of
        // the same name.
        QCOMPARE(::serial_device_name(port, windows), expected);
    }

    // Every failure of a request arrives as its own kind.
    // Every failure of a request arrives as its own kind, told in Russian.
    void failure_kinds_data()
    {
        // Each row gives the fault the display answers with, the Modbus exception code for
        // Exception rows, the expected exception class by short name, and part of its Russian
        // text.
        QTest::addColumn<sim::ReplyFault>("fault");
        QTest::addColumn<int>("exception_code");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("silent") << sim::ReplyFault::Silent << 0 << "no-response" << "Нет ответа от устройства";
        QTest::newRow("bad crc") << sim::ReplyFault::BadCrc << 0 << "invalid" << "неверная контрольная сумма (CRC)";
        QTest::newRow("wrong slave") << sim::ReplyFault::WrongSlave << 0 << "invalid"
                                     << "ответ не от запрошенного устройства";
        QTest::newRow("wrong function") << sim::ReplyFault::WrongFunction << 0 << "invalid"
                                        << "ответ не соответствует запросу";
        // A cut answer looks to the master like one that stopped coming.
        QTest::newRow("short answer") << sim::ReplyFault::ShortAnswer << 0 << "no-response" << "Нет ответа от устройства";
        // Codes 2, 4 and 6 have texts of their own; 9 has none and falls back to a text carrying
        // the number.
        QTest::newRow("exception 2") << sim::ReplyFault::Exception << 2 << "exception" << "недопустимый адрес данных";
        QTest::newRow("exception 4") << sim::ReplyFault::Exception << 4 << "exception" << "исключением 4: отказ устройства";
        QTest::newRow("exception 6") << sim::ReplyFault::Exception << 6 << "exception" << "устройство занято";
        QTest::newRow("exception 9, of no name") << sim::ReplyFault::Exception << 9 << "exception"
                                                 << "неизвестная ошибка Modbus 9";
    }
    // One faulty reply is scripted, then a read of two input registers from register 1 is made and
    // the thrown exception is sorted into the three kinds; any other exception escapes and fails
    // the case.
    void failure_kinds()
    {
        QFETCH(sim::ReplyFault, fault);
        QFETCH(int, exception_code);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        SimBus bus;
        // The short timeout keeps the Silent and ShortAnswer rows quick.
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        // The scripted list holds one faulty reply, for the next request only.
        bus.display().script_replies({{fault, exception_code}});
        QString caught;
        QString message;
        try {
            MB_INSTRUMENT.get()->read_input_registers(1, 2);
        } catch (const NoResponseError& error) {
            caught = "no-response";
            message = error_text(error);
        } catch (const InvalidResponseError& error) {
            caught = "invalid";
            message = error_text(error);
        } catch (const SlaveExceptionError& error) {
            caught = "exception";
            message = error_text(error);
            QCOMPARE(error.exception_code(), exception_code);
        }
        QCOMPARE(caught, kind);
        QVERIFY2(message.contains(text), qPrintable(message));
        // Rejects a message with two English words in a row, such as untranslated library text;
        // Cyrillic letters never match [A-Za-z], and "(CRC)" alone passes because no lower-case
        // word follows it.
        QVERIFY2(!message.contains(QRegularExpression("[A-Za-z]{3,} [a-z]{3,}")), qPrintable(message));
        // The next request goes through: nothing of the fault lingers on the line.
        QCOMPARE(MB_INSTRUMENT.get()->read_input_registers(1, 1).size(), size_t(1));
    }

    void port_gone_is_serial_port_error()
    {
        // The bus is owned through unique_ptr so it can be destroyed while the link still names
        // its port; the next request must then fail to open the port and throw SerialPortError
        // rather than NoResponseError.
        auto bus = std::make_unique<SimBus>();
        modbus_init(bus->port(), 1, 115200, ANSWER_TIMEOUT);
        bus.reset();
        QVERIFY_EXCEPTION_THROWN(MB_INSTRUMENT.get()->read_input_registers(1, 2), SerialPortError);
    }

    void value_outside_register_range_is_refused_before_sending_data()
    {
        // Values one past the 16-bit register range, well past it, and below zero.
        QTest::addColumn<qint64>("value");
        QTest::newRow("65536") << qint64(65536);
        QTest::newRow("70000") << qint64(70000);
        QTest::newRow("-1") << qint64(-1);
    }
    void value_outside_register_range_is_refused_before_sending()
    {
        QFETCH(qint64, value);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        // Both the single write and a block write whose bad value is last must throw
        // RegisterValueError; the empty log afterwards shows the whole block was checked before
        // anything went out.
        QVERIFY_EXCEPTION_THROWN(MB_INSTRUMENT.get()->write_register(10, value), RegisterValueError);
        QVERIFY_EXCEPTION_THROWN(MB_INSTRUMENT.get()->write_registers(10, {1, 2, value}), RegisterValueError);
        QVERIFY(bus.display().requests().empty());
    }

    void addresses_above_247_get_no_answer_without_sending()
    {
        // Modbus slave addresses for single devices end at 247, so with address 250 the read
        // throws NoResponseError without a byte reaching the display.
        SimBus bus;
        modbus_init(bus.port(), 250, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        QVERIFY_EXCEPTION_THROWN(MB_INSTRUMENT.get()->read_input_registers(1, 2), NoResponseError);
        QVERIFY(bus.display().requests().empty());
    }

    // The port belongs to the link only for the length of one request.
    void port_is_not_held_between_requests()
    {
        SimBus bus;
        // The count must stay as it was after a long read, a write and a failed read alike, so the
        // port is closed on the error path too.
        const int held_before = open_descriptors_to(bus.port());
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        MB_INSTRUMENT.get()->read_input_registers(1, 36);
        MB_INSTRUMENT.get()->write_register(COMMAND_REGISTER, COMMAND_BUZZER_ENABLE);
        QCOMPARE(open_descriptors_to(bus.port()), held_before);
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        QVERIFY_EXCEPTION_THROWN(MB_INSTRUMENT.get()->read_input_registers(1, 2), NoResponseError);
        QCOMPARE(open_descriptors_to(bus.port()), held_before);
    }

    void wait_ready_at_once_reads_once_and_prints_nothing()
    {
        // A fresh display reports the command register ready on the first read, so the wait reads
        // once and prints nothing.
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        ConsoleCapture console;
        wait_command_register_ready();
        QCOMPARE(count_reads_of_command_register(bus.display().requests()), 1);
        QVERIFY(console.lines().isEmpty());
    }

    void wait_reads_until_ready()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        // The command register reads 3, 3 and then 0: two busy reads and a ready one make three
        // reads, still without any console output.
        bus.display().script_command_register({3, 3, 0});
        ConsoleCapture console;
        wait_command_register_ready();
        QCOMPARE(count_reads_of_command_register(bus.display().requests()), 3);
        QVERIFY(console.lines().isEmpty());
    }

    void wait_on_silent_display_counts_down_and_gives_up()
    {
        // silent_after = 0 makes the display stop answering from its first request, so every read
        // of the wait fails.
        SimBus bus({[] {
            auto options = display_at(1);
            options.silent_after = 0;
            return options;
        }()});
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        ConsoleCapture console;
        wait_command_register_ready();
        // Six failed reads count down from 5 to 0, each line with a trailing space, and every
        // failure also prints its own error line.
        const QStringList expected = {"Ждем готовности 5 ", "Ждем готовности 4 ", "Ждем готовности 3 ",
                                      "Ждем готовности 2 ", "Ждем готовности 1 ", "Ждем готовности 0 "};
        QCOMPARE(countdown_lines(console.lines()), expected);
        QCOMPARE(console.lines().filter(QRegularExpression("^Ошибка! Нет ответа")).size(), 6);
    }

    void wait_counts_failures_over_the_whole_wait()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().clear_log();
        const sim::ScriptedReply silent{sim::ReplyFault::Silent};
        const sim::ScriptedReply answer{sim::ReplyFault::None};
        bus.display().script_replies({silent, silent, answer, silent, silent, silent, silent});
        // The one answered read returns 1, busy, so the wait does not end there; that answer does
        // not reset the failure count, and the countdown still reaches 0 after six failures in
        // all.
        bus.display().script_command_register({1});
        ConsoleCapture console;
        wait_command_register_ready();
        QCOMPARE(countdown_lines(console.lines()).size(), 6);
        QCOMPARE(countdown_lines(console.lines()).last(), QStringLiteral("Ждем готовности 0 "));
        // Two failures, the answer 1, four failures: the wait gave up without an eighth read.
        QCOMPARE(count_reads_of_command_register(bus.display().requests()), 7);
    }

    // A display that stays busy ends the wait once the busy limit passes, with one "busy longer"
    // line and no countdown, since every read itself succeeds.
    void wait_on_display_busy_for_ever_ends_at_the_busy_limit()
    {
        auto options = display_at(1);
        options.busy_forever = true;
        SimBus bus({options});
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        ConsoleCapture console;
        wait_command_register_ready();
        QVERIFY(count_reads_of_command_register(bus.display().requests()) > 1);
        QVERIFY(console.lines().filter(QRegularExpression("^Устройство занято дольше")).size() == 1);
        QVERIFY(countdown_lines(console.lines()).isEmpty());
    }

    // A display busy for a read or two is read back to back: with a poll interval
    // far longer than the test may take, the wait still ends at once.
    void wait_reads_a_briefly_busy_display_back_to_back()
    {
        auto options = display_at(1);
        options.busy_reads = 2;
        SimBus bus({options});
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        set_input_settings(DeviceSettings{}, 1);
        // The timings are put back right after the wait and before any check, so a failing
        // QVERIFY, which returns at once, cannot leave the ten-minute interval to later cases.
        const ProtocolTimings before = protocol_timings();
        ProtocolTimings paced = before;
        paced.busy_poll_interval = std::chrono::minutes(10);
        set_protocol_timings(paced);
        QElapsedTimer waited;
        waited.start();
        wait_command_register_ready();
        const qint64 elapsed = waited.elapsed();
        set_protocol_timings(before);
        // elapsed is in milliseconds; staying under one minute, far below the ten-minute interval,
        // shows that no interval was waited. Three reads are the two busy ones and the ready one.
        QVERIFY2(elapsed < std::chrono::milliseconds(std::chrono::minutes(1)).count(), qPrintable(QString::number(elapsed)));
        QCOMPARE(count_reads_of_command_register(bus.display().requests()), 3);
    }

    // A display busy for longer is asked again after the poll interval, not read back
    // to back: each read but the first comes at least one interval after the one
    // before, so the wait that gives up after three intervals reads at most four times.
    void wait_polls_a_busy_display_at_the_interval()
    {
        // With busy_back_to_back at 0 no read goes without a pause, so each read after the first
        // waits the 100 ms interval; within the 300 ms limit reads can fall at about 0, 100, 200
        // and 300 ms, four at most.
        auto options = display_at(1);
        options.busy_forever = true;
        SimBus bus({options});
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        const ProtocolTimings before = protocol_timings();
        ProtocolTimings paced = before;
        paced.busy_limit = std::chrono::milliseconds(300);
        paced.busy_poll_interval = std::chrono::milliseconds(100);
        paced.busy_back_to_back = std::chrono::milliseconds(0);
        set_protocol_timings(paced);
        ConsoleCapture console;
        wait_command_register_ready();
        // Put back before the checks, for the same reason as in the case above.
        set_protocol_timings(before);
        const int reads = count_reads_of_command_register(bus.display().requests());
        QVERIFY2(reads >= 1 && reads <= 4, qPrintable(QString::number(reads)));
        QCOMPARE(console.lines().filter(QRegularExpression("^Устройство занято дольше")).size(), 1);
    }

    // The wait whose end matters: a display that never becomes ready is a failure of
    // its own kind, saying why; the window's wait goes on as before (above).
    void required_wait_fails_on_a_display_that_never_becomes_ready_data()
    {
        // Rows give whether the display stays busy, after how many requests it goes silent (-1 for
        // never), and the expected start of the error text; an empty text means
        // require_command_register_ready must return without throwing.
        QTest::addColumn<bool>("busy_forever");
        QTest::addColumn<int>("silent_after");
        QTest::addColumn<QString>("message");  // empty: ready
        QTest::newRow("ready") << false << -1 << QString();
        // 0.3 s matches the 300 ms set in initTestCase, and 1 is the busy value the display keeps
        // in the command register.
        QTest::newRow("busy for ever") << true << -1 << "Устройство не готово: регистр команд 7 занят (значение 1) дольше 0.3 с";
        QTest::newRow("silent") << false << 0
                                << "Устройство не готово: регистр команд 7 не прочитан 6 раз, последняя ошибка: "
                                   "Нет ответа от устройства";
    }
    void required_wait_fails_on_a_display_that_never_becomes_ready()
    {
        QFETCH(bool, busy_forever);
        QFETCH(int, silent_after);
        QFETCH(QString, message);
        auto options = display_at(1);
        options.busy_forever = busy_forever;
        options.silent_after = silent_after;
        SimBus bus({options});
        // Silent rows take the short timeout so their six failed reads stay quick.
        modbus_init(bus.port(), 1, 115200, silent_after >= 0 ? SILENT_TIMEOUT : ANSWER_TIMEOUT);
        QString caught;
        try {
            require_command_register_ready();
        } catch (const DisplayNotReadyError& error) {
            caught = error_text(error);
        }
        // startsWith with an empty message always holds, so the next line checks that the ready
        // row caught nothing; failing rows must also name the port and the address.
        QVERIFY2(caught.startsWith(message), qPrintable(caught));
        QCOMPARE(caught.isEmpty(), message.isEmpty());
        if (!message.isEmpty())
            QVERIFY2(caught.contains("(порт " + bus.port() + ", адрес 1)"), qPrintable(caught));
    }

    // An answer that comes after the master gave up stays on the line. It is no
    // answer to the next request: that one gets its own, and so does every later one.
    void a_late_answer_does_not_shift_the_exchanges_after_it()
    {
        auto options = display_at(1);
        // Registers 3..6 hold the identity and registers 1..2 the status and control bytes, so the
        // two later reads get different answers and an answer meant for one cannot pass for the
        // other.
        options.state.identity = {3, 2, 4321, 102};
        options.state.status_byte = 2;
        options.state.control_byte = 5;
        options.late_answer_ms = 500;  // well after the master's timeout
        SimBus bus({options});
        std::atomic<int> answered{0};
        // The observer is called from the display's side, hence the atomic counter; only calls
        // that carry a request are counted.
        bus.display().set_observer([&answered](const sim::Request* request) {
            if (request)
                ++answered;
        });
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault::Late}});
        QVERIFY_EXCEPTION_THROWN(MB_INSTRUMENT.get()->read_input_registers(3, 4), NoResponseError);
        // QTRY_COMPARE polls until the late answer has been sent, 500 ms after its request, so the
        // next read starts with those stale bytes on the line.
        QTRY_COMPARE(answered.load(), 1);  // the late answer is on the line now

        // The read of registers 1..2 must get its own values, not the stale answer for registers
        // 3..6, and the read after it must get its own as well.
        QCOMPARE(MB_INSTRUMENT.get()->read_input_registers(1, 2), (std::vector<uint16_t>{1 * 256 + 7, 2 * 256 + 5}));
        QCOMPARE(MB_INSTRUMENT.get()->read_input_registers(3, 4), (std::vector<uint16_t>{3, 2, 4321, 102}));
        // The observer holds a reference to a local counter, so it is removed before the counter
        // goes out of scope.
        bus.display().set_observer({});
    }

    void wrapper_swallows_missing_answer_and_closes_port()
    {
        SimBus bus;
        const int held_before = open_descriptors_to(bus.port());
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        ConsoleCapture console;
        // modbus_function catches the missing answer and prints a header line and the error on two
        // lines, and the port is still closed afterwards.
        modbus_function([] { MB_INSTRUMENT.get()->write_register(COMMAND_REGISTER, COMMAND_BUZZER_ENABLE); });
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Ошибка в modbus_function:"));
        QVERIFY(lines[1].startsWith(QStringLiteral(" Нет ответа от устройства")));
        QCOMPARE(open_descriptors_to(bus.port()), held_before);
    }

    void wrapper_passes_invalid_answer_on_and_closes_port()
    {
        SimBus bus;
        const int held_before = open_descriptors_to(bus.port());
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault::BadCrc}});
        // An invalid answer, unlike a missing one, passes through modbus_function to the caller,
        // and the port is still closed.
        QVERIFY_EXCEPTION_THROWN(modbus_function([] {
                                     MB_INSTRUMENT.get()->write_register(COMMAND_REGISTER, COMMAND_BUZZER_ENABLE);
                                 }),
                                 InvalidResponseError);
        QCOMPARE(open_descriptors_to(bus.port()), held_before);
    }
};

// Runs the cases without a GUI application; the included moc file holds the meta-object code that
// Q_OBJECT needs for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestModbusLink)
#include "test_modbus_link.moc"
