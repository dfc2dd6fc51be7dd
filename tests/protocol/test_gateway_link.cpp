// Displays behind Ethernet gateways: the link over Modbus TCP (libmodbus) and
// RTU over TCP (our own transport) against the simulated display's gateways on
// the loopback address, beside the serial line: the poll, an upload, a scan,
// the failure kinds, and a connection dropped in the middle of an upload.

#include "core/console.h"
#include "core/picture_files.h"
#include "protocol/bus_scan.h"
#include "protocol/link_address.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

#include <algorithm>
#include <thread>

using namespace protocol;

using testing_support::display_at;
using testing_support::SimBus;

Q_DECLARE_METATYPE(sim::ReplyFault)
Q_DECLARE_METATYPE(std::vector<sim::ScriptedReply>)

namespace {

// Long enough for a loaded machine under the sanitizers; short where silence is waited for.
constexpr double ANSWER_TIMEOUT = 1.0;
constexpr double SILENT_TIMEOUT = 0.1;

PictureBitmap pattern_picture(int width)
{
    QImage image(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * 3 + y * 11) % 256, (x + y * 29) % 256));
    }
    return rgb_bitmap(image);
}

void add_transports()
{
    QTest::addColumn<QString>("transport");
    for (const char* transport : {"serial", "tcp", "rtu-tcp"})
        QTest::newRow(transport) << QString::fromLatin1(transport);
}

// Which failure kind a request met; the most derived one that the link throws.
QString failure_kind(const std::function<void()>& request)
{
    try {
        request();
    } catch (const BadCrcError&) {
        return "bad crc";
    } catch (const WrongSlaveError&) {
        return "wrong slave";
    } catch (const InvalidResponseError&) {
        return "invalid";
    } catch (const NoResponseError&) {
        return "no response";
    } catch (const SlaveExceptionError&) {
        return "exception";
    } catch (const SerialPortError&) {
        return "port";
    }
    return "answered";
}

}  // namespace

class TestGatewayLink : public QObject {
    Q_OBJECT

private slots:

    void addresses_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("tcp_port");
        QTest::addColumn<QString>("fault");  // a part of the message; empty when accepted
        QTest::newRow("serial") << "/dev/ttyUSB0" << int(LinkKind::serial) << "" << 0 << "";
        QTest::newRow("windows port") << "COM3" << int(LinkKind::serial) << "" << 0 << "";
        QTest::newRow("modbus tcp") << "tcp://gw.local:502" << int(LinkKind::modbus_tcp) << "gw.local" << 502 << "";
        QTest::newRow("rtu over tcp") << "RTU-TCP://10.0.0.7:4001" << int(LinkKind::rtu_over_tcp) << "10.0.0.7" << 4001
                                      << "";
        QTest::newRow("ipv6") << "rtu-tcp://[::1]:4001" << int(LinkKind::rtu_over_tcp) << "::1" << 4001 << "";
        QTest::newRow("no port") << "tcp://gw.local" << 0 << "" << 0 << "не указан порт TCP";
        QTest::newRow("no host") << "rtu-tcp://:4001" << 0 << "" << 0 << "не указан узел";
        QTest::newRow("port 0") << "tcp://gw:0" << 0 << "" << 0 << "не число от 1 до 65535";
        QTest::newRow("port too large") << "tcp://gw:65536" << 0 << "" << 0 << "не число от 1 до 65535";
        QTest::newRow("port not a number") << "rtu-tcp://gw:modbus" << 0 << "" << 0 << "«modbus»";
    }

    void addresses()
    {
        QFETCH(QString, port);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(int, tcp_port);
        QFETCH(QString, fault);
        if (!fault.isEmpty()) {
            try {
                parse_link_address(port);
                QFAIL("accepted");
            } catch (const SerialPortError& error) {
                const QString message = QString::fromUtf8(error.what());
                QVERIFY2(message.contains(port) && message.contains(fault), qPrintable(message));
            }
            // The link refuses it the same way, before anything is opened.
            QVERIFY_EXCEPTION_THROWN(ModbusInstrument(port, 1, 115200, SILENT_TIMEOUT), SerialPortError);
            return;
        }
        const LinkAddress address = parse_link_address(port);
        QCOMPARE(int(address.kind), kind);
        QCOMPARE(address.host, host);
        QCOMPARE(int(address.port), tcp_port);
        QCOMPARE(is_network_port(port), kind != int(LinkKind::serial));
    }

    void host_that_cannot_be_reached_is_named_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("told");
        QTest::newRow("tcp, unknown host") << "tcp://nosuch.invalid:502" << "узел «nosuch.invalid» не найден";
        QTest::newRow("rtu-tcp, unknown host") << "rtu-tcp://nosuch.invalid:4001" << "узел «nosuch.invalid» не найден";
        QTest::newRow("tcp, no IPv4 address") << "tcp://300.1.2.3:502" << "неверный адрес «300.1.2.3»";
        QTest::newRow("rtu-tcp, no IPv6 address") << "rtu-tcp://[::g1]:4001" << "неверный адрес «::g1»";
    }

    // Not «соединение отклонено», as libmodbus tells every failure to look a host up.
    void host_that_cannot_be_reached_is_named()
    {
        QFETCH(QString, port);
        QFETCH(QString, told);
        try {
            ModbusInstrument link(port, 1, 115200, SILENT_TIMEOUT);
            QFAIL("opened");
        } catch (const SerialPortError& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(port) && message.contains(told) && !message.contains("отклонено"),
                     qPrintable(message));
        }
    }

    void gateway_not_listening()
    {
        // A port nobody listens on: refused at once, as a port that cannot be opened.
        SimBus bus({display_at(1)}, false, true);
        const QString port = bus.rtu_tcp_port();
        bus.bus().stop();
        for (const QString& name : {port, QString(port).replace("rtu-tcp", "tcp")}) {
            try {
                ModbusInstrument link(name, 1, 115200, SILENT_TIMEOUT);
                QFAIL("opened");
            } catch (const SerialPortError& error) {
                QVERIFY2(QString::fromUtf8(error.what()).contains(name), error.what());
            }
        }
    }

    void poll_data() { add_transports(); }

    void poll()
    {
        QFETCH(QString, transport);
        SimBus bus({display_at(12, 5)}, false, true);  // 19200 bit/s
        // Over a gateway the speed asked is of no matter: the gateway's side is at the display's.
        const int speed = transport == "serial" ? 19200 : 115200;
        ModbusInstrument link(bus.port_of(transport), 12, speed, ANSWER_TIMEOUT);
        const QVariantMap status = read_status_register(link);
        QCOMPARE(status.value("received_address").toInt(), 12);
        QCOMPARE(status.value("received_baudrate").toInt(), 5);
        const QVariantMap information = read_device_information(link);
        QCOMPARE(information.value("serial_number").toInt(), int(bus.display().state().identity[2]));
        const QVariantMap settings = read_settings_from_device(link);
        QCOMPARE(settings.value("modbus_slave_address").toInt(), 12);
        // A write goes through as well.
        set_power_threshold_global(link, 1500, 20);
        QCOMPARE(int(bus.display().state().power_threshold), 1500);
    }

    void upload_data() { add_transports(); }

    void upload()
    {
        QFETCH(QString, transport);
        SimBus bus({display_at(1)}, false, true);
        ModbusInstrument link(bus.port_of(transport), 1, 115200, ANSWER_TIMEOUT);
        const PictureBitmap picture = pattern_picture(61);  // a last chunk that is not full
        const std::atomic<bool> stop{false};
        QCOMPARE(upload_picture(link, picture, 2, stop), UploadEnd::complete);
        const sim::Picture stored = bus.display().state().picture_input2;
        QCOMPARE(stored.width, 61);
        QCOMPARE(stored.bitmap, picture);
    }

    void scan_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("rtu-tcp") << "rtu-tcp";
    }

    void scan()
    {
        // Each display once, at the one speed a scan over a gateway tries, whatever its own.
        QFETCH(QString, transport);
        SimBus bus({display_at(3, 7), display_at(5, 4)}, false, true);
        SLAVE_LIST_FOR_POLLING.replace();
        create_slave_list(1, 6);
        Device_polling_via_modbus worker;
        worker.port = bus.port_of(transport);
        worker.timeout = 100;
        // As many polls as a serial scan of every speed makes: over a gateway, passes at one speed.
        worker.poll_count = 6 * static_cast<int>(worker.speeds.size());
        QSignalSpy complete(&worker, &Device_polling_via_modbus::signal_complete);
        worker.start();
        QVERIFY(worker.wait(30000));
        QCOMPARE(complete.count(), 1);
        std::vector<int> found;
        for (const SlaveForPolling& slave : SLAVE_LIST_FOR_POLLING.copy())
            found.push_back(slave.address);
        QCOMPARE(found, (std::vector<int>{3, 5}));
        SLAVE_LIST_FOR_POLLING.replace();
    }

    void failure_kinds_data()
    {
        // RTU over TCP checks an answer as libmodbus checks one on the serial line.
        QTest::addColumn<QString>("transport");
        QTest::addColumn<sim::ReplyFault>("fault");
        QTest::addColumn<QString>("kind");
        struct Case {
            sim::ReplyFault fault;
            const char* name;
            const char* kind;
        };
        const std::vector<Case> faults = {
            {sim::ReplyFault::None, "none", "answered"},
            {sim::ReplyFault::BadCrc, "bad crc", "bad crc"},
            {sim::ReplyFault::WrongSlave, "wrong slave", "wrong slave"},
            {sim::ReplyFault::WrongFunction, "wrong function", "invalid"},
            {sim::ReplyFault::Exception, "exception", "exception"},
            {sim::ReplyFault::ShortAnswer, "short answer", "no response"},
            {sim::ReplyFault::Silent, "silent", "no response"},
        };
        for (const char* transport : {"serial", "rtu-tcp"}) {
            for (const Case& fault : faults)
                QTest::addRow("%s, %s", transport, fault.name) << QString(transport) << fault.fault << QString(fault.kind);
        }
        // A gateway that drops the connection: a failure of the port, as libmodbus tells one;
        // RTU over TCP sends the request once more on a new connection.
        QTest::newRow("rtu-tcp, dropped") << "rtu-tcp" << sim::ReplyFault::Disconnect << "answered";
        QTest::newRow("tcp, dropped") << "tcp" << sim::ReplyFault::Disconnect << "port";
        // A Modbus TCP gateway drops a frame that fails its CRC on its serial side.
        QTest::newRow("tcp, bad crc") << "tcp" << sim::ReplyFault::BadCrc << "no response";
        QTest::newRow("tcp, exception") << "tcp" << sim::ReplyFault::Exception << "exception";
    }

    void failure_kinds()
    {
        QFETCH(QString, transport);
        QFETCH(sim::ReplyFault, fault);
        QFETCH(QString, kind);
        SimBus bus({display_at(1)}, false, true);
        ModbusInstrument link(bus.port_of(transport), 1, 115200, SILENT_TIMEOUT);
        for (const int function : {4, 16}) {
            bus.display().script_replies({{fault, 4}});
            const QString met = failure_kind([&] {
                if (function == 4)
                    link.read_input_registers(1, 2);
                else
                    link.write_registers(10, {1, 2, 3});
            });
            QVERIFY2(met == kind, qPrintable(QString("function %1: %2").arg(function).arg(met)));
            // The next request is answered: nothing of the failed one is left in the way.
            QCOMPARE(link.read_input_registers(1, 1).at(0), uint16_t(1 * 256 + 7));
        }
    }

    void gateway_answers_are_checked_data()
    {
        // libmodbus's TCP back-end checks neither the unit of an answer nor what a write echoes.
        QTest::addColumn<QString>("transport");
        QTest::addColumn<sim::ReplyFault>("fault");
        QTest::addColumn<int>("function");
        QTest::addColumn<QString>("kind");
        for (const char* transport : {"tcp", "rtu-tcp"}) {
            QTest::addRow("%s, another unit, read", transport)
                << QString(transport) << sim::ReplyFault::WrongSlave << 4 << "wrong slave";
            QTest::addRow("%s, another unit, write", transport)
                << QString(transport) << sim::ReplyFault::WrongSlave << 6 << "wrong slave";
            QTest::addRow("%s, another unit, writes", transport)
                << QString(transport) << sim::ReplyFault::WrongSlave << 16 << "wrong slave";
            QTest::addRow("%s, another value echoed", transport)
                << QString(transport) << sim::ReplyFault::WrongEcho << 6 << "invalid";
            QTest::addRow("%s, another count echoed", transport)
                << QString(transport) << sim::ReplyFault::WrongEcho << 16 << "invalid";
            QTest::addRow("%s, another function", transport)
                << QString(transport) << sim::ReplyFault::WrongFunction << 16 << "invalid";
        }
    }

    void gateway_answers_are_checked()
    {
        QFETCH(QString, transport);
        QFETCH(sim::ReplyFault, fault);
        QFETCH(int, function);
        QFETCH(QString, kind);
        SimBus bus({display_at(1)}, false, true);
        ModbusInstrument link(bus.port_of(transport), 1, 115200, ANSWER_TIMEOUT);
        bus.display().script_replies({{fault, 4}});
        const QString met = failure_kind([&] {
            if (function == 4)
                link.read_input_registers(1, 2);
            else if (function == 6)
                link.write_register(10, 1234);
            else
                link.write_registers(10, {1, 2, 3});
        });
        QCOMPARE(met, kind);
        QCOMPARE(bus.display().requests().front().function, function);
        // The next request is answered: nothing of the failed one is left in the way.
        QCOMPARE(link.read_input_registers(1, 1).at(0), uint16_t(1 * 256 + 7));
        QCOMPARE(link.read_input_registers(3, 1).at(0), bus.display().state().identity[0]);
    }

    // A whole operation over a gateway that answers from another unit or echoes
    // another value fails; one that answers as asked succeeds.
    void operations_over_a_faulty_gateway_fail_data()
    {
        QTest::addColumn<int>("wrong_slave_percent");
        QTest::addColumn<int>("wrong_echo_percent");
        QTest::addColumn<bool>("fails");
        QTest::newRow("sound") << 0 << 0 << false;
        QTest::newRow("every answer from another unit") << 100 << 0 << true;
        QTest::newRow("every write echoes another value") << 0 << 100 << true;
    }

    void operations_over_a_faulty_gateway_fail()
    {
        QFETCH(int, wrong_slave_percent);
        QFETCH(int, wrong_echo_percent);
        QFETCH(bool, fails);
        sim::DisplayOptions options = display_at(1);
        options.wrong_slave_percent = wrong_slave_percent;
        options.wrong_echo_percent = wrong_echo_percent;
        SimBus bus({options}, false, true);
        ModbusInstrument link(bus.tcp_port(), 1, 115200, ANSWER_TIMEOUT);
        bool failed = false;
        try {
            set_power_threshold_global(link, 1500, 20);
        } catch (const InvalidResponseError&) {
            failed = true;
        }
        QCOMPARE(failed, fails);
    }

    void connection_dropped_in_upload_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<int>("drops");  // in a row, at the fifth chunk
        // Modbus TCP connects for every request; RTU over TCP makes a dropped connection again once.
        QTest::newRow("tcp") << "tcp" << 1;
        QTest::newRow("rtu-tcp, dropped again after the new connection") << "rtu-tcp" << 2;
    }

    void connection_dropped_in_upload()
    {
        QFETCH(QString, transport);
        QFETCH(int, drops);
        SimBus bus({display_at(1)}, false, true);
        sim::Display& display = bus.display();
        const sim::Picture before = display.state().picture_input1;
        // The gateway drops the connection at the fifth chunk.
        int chunks_seen = 0;
        display.set_request_hook([&display, &chunks_seen, drops](const sim::Request& request) {
            if (request.function == 16 && ++chunks_seen == 5)
                display.script_replies(std::vector<sim::ScriptedReply>(size_t(drops), {sim::ReplyFault::Disconnect}));
        });
        ModbusInstrument link(bus.port_of(transport), 1, 115200, ANSWER_TIMEOUT);
        const std::atomic<bool> stop{false};
        UploadReport report;
        QVERIFY_EXCEPTION_THROWN(upload_picture(link, pattern_picture(48), 1, stop, {}, &report), SerialPortError);
        display.set_request_hook({});
        // The usual end of a failed upload: the display restarted, the picture it had kept.
        QVERIFY(report.started);
        QCOMPARE(report.chunks_sent, 4);
        QVERIFY(report.rebooted);
        QCOMPARE(display.state().reboots, 1);
        QCOMPARE(display.state().picture_input1.bitmap, before.bitmap);
        // The next poll makes a new connection.
        QCOMPARE(read_status_register(link).value("received_address").toInt(), 1);
    }

    // RTU over TCP: one connection for the link's life, whichever thread asks.
    void one_connection_for_a_link()
    {
        SimBus bus({display_at(1)}, false, true);
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type != QtDebugMsg && type != QtInfoMsg)
                    warnings << message;
            });
        {
            // The windows' link, whose letting go of the port comes last.
            modbus_init(bus.rtu_tcp_port(), 1, 115200, ANSWER_TIMEOUT);
            ModbusInstrument& link = *current_instrument();
            // The window's poll, then a write, in this thread.
            QCOMPARE(read_status_register(link).value("received_address").toInt(), 1);
            read_device_information(link);
            read_settings_from_device(link);
            set_power_threshold_global(link, 1500, 20);
            // An upload in a worker's thread over the same link, then this thread again.
            const PictureBitmap picture = pattern_picture(61);
            UploadEnd end = UploadEnd::stopped;
            std::thread worker([&] {
                const std::atomic<bool> stop{false};
                end = upload_picture(link, picture, 2, stop);
            });
            worker.join();
            QCOMPARE(end, UploadEnd::complete);
            QCOMPARE(bus.display().state().picture_input2.bitmap, picture);
            QCOMPARE(read_status_register(link).value("received_address").toInt(), 1);
            QCOMPARE(bus.bus().connections_accepted(), 1);
            // The windows' letting go of the port closes it; the next request connects anew.
            modbus_instrument_close();
            QCOMPARE(read_status_register(link).value("received_address").toInt(), 1);
            QCOMPARE(bus.bus().connections_accepted(), 2);
            MB_INSTRUMENT.set(nullptr);
        }
        qInstallMessageHandler(previous);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void broken_connection_is_made_again_once_data()
    {
        QTest::addColumn<std::vector<sim::ScriptedReply>>("replies");  // to the first request
        QTest::addColumn<QString>("second");       // what the second request meets
        QTest::addColumn<int>("connections");      // accepted by the gateway after the second request
        QTest::addColumn<int>("requests");         // the display heard
        // The gateway's idle timeout, or its restart: the next request finds it closed.
        QTest::newRow("closed after an answer")
            << std::vector<sim::ScriptedReply>{{sim::ReplyFault::DropAfter}} << "answered" << 2 << 2;
        // Dropped under the request, unanswered and not acted on: sent again on a new one.
        QTest::newRow("dropped under the second request")
            << std::vector<sim::ScriptedReply>{{sim::ReplyFault::None}, {sim::ReplyFault::Disconnect}} << "answered" << 2
            << 3;
        // Once only: dropped again, the failure is told.
        QTest::newRow("dropped twice")
            << std::vector<sim::ScriptedReply>{{sim::ReplyFault::None}, {sim::ReplyFault::Disconnect},
                                               {sim::ReplyFault::Disconnect}}
            << "port" << 2 << 3;
    }

    void broken_connection_is_made_again_once()
    {
        QFETCH(std::vector<sim::ScriptedReply>, replies);
        QFETCH(QString, second);
        QFETCH(int, connections);
        QFETCH(int, requests);
        SimBus bus({display_at(1)}, false, true);
        ModbusInstrument link(bus.rtu_tcp_port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().script_replies(replies);
        QCOMPARE(link.read_input_registers(1, 1).at(0), uint16_t(1 * 256 + 7));
        QCOMPARE(failure_kind([&] { link.write_register(10, 77); }), second);
        QCOMPARE(bus.bus().connections_accepted(), connections);
        QCOMPARE(int(bus.display().requests().size()), requests);
        // Whatever came before, the next request is answered.
        QCOMPARE(link.read_input_registers(1, 1).at(0), uint16_t(1 * 256 + 7));
    }
};

QTEST_GUILESS_MAIN(TestGatewayLink)
#include "test_gateway_link.moc"
