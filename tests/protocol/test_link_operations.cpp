// The display's operations over a link given by the caller, as a worker runs
// them while the windows' current link points elsewhere: each reaches the given
// link's display only, leaves the current link as it was, closes the given
// port, and does what its namesake over the current link does, down to the
// requests, the console lines and the failure.

#include "core/console.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

#include <functional>

using namespace protocol;

using testing_support::open_descriptors_to;
using testing_support::SimBus;

namespace {

constexpr double ANSWER_TIMEOUT = 0.25;
constexpr double SILENT_TIMEOUT = 0.05;
// No display of the buses below listens here.
constexpr int SILENT_ADDRESS = 9;

// One operation in its two forms; reads return what they read, commands nothing.
struct Operation {
    const char* name;
    std::function<QVariantMap(ModbusInstrument&)> over_link;
    std::function<QVariantMap()> over_current;
};

template <class Command>
std::function<QVariantMap()> command(Command&& run)
{
    return [run] {
        run();
        return QVariantMap();
    };
}

template <class Command>
std::function<QVariantMap(ModbusInstrument&)> command_over_link(Command&& run)
{
    return [run](ModbusInstrument& link) {
        run(link);
        return QVariantMap();
    };
}

DeviceSettings sample_settings()
{
    DeviceSettings settings;
    settings.input1_imitation_signal = 0;
    settings.input2_allow_buzzer = 1;
    settings.power_threshold_global = 1500;
    return settings;
}

const QTime CLOCK_TIME(18, 12, 16);

const std::vector<Operation>& operations()
{
    static const std::vector<Operation> table = {
        {"status read", [](ModbusInstrument& link) { return read_status_register(link); },
         [] { return read_status_register(); }},
        {"identity read", [](ModbusInstrument& link) { return read_device_information(link); },
         [] { return read_device_information(); }},
        {"settings read", [](ModbusInstrument& link) { return read_settings_from_device(link); },
         [] { return read_settings_from_device(); }},
        {"input 2 settings",
         command_over_link([](ModbusInstrument& link) { set_input_settings(link, sample_settings(), 2); }),
         command([] { set_input_settings(sample_settings(), 2); })},
        {"identity write",
         command_over_link([](ModbusInstrument& link) { set_device_information(link, 5, 2, 1234, 101); }),
         command([] { set_device_information(5, 2, 1234, 101); })},
        {"brightness", command_over_link([](ModbusInstrument& link) { set_power_threshold_global(link, 1500); }),
         command([] { set_power_threshold_global(1500); })},
        {"address and speed", command_over_link([](ModbusInstrument& link) { set_mb_address_baudrate(link, 5, 7); }),
         command([] { set_mb_address_baudrate(5, 7); })},
        {"siren frequency", command_over_link([](ModbusInstrument& link) { buzzer_set_frq(link, 2500); }),
         command([] { buzzer_set_frq(2500); })},
        {"clock", command_over_link([](ModbusInstrument& link) { rtc_set_current_time(link, 1, 2, 1, 0, 128, 255, CLOCK_TIME); }),
         command([] { rtc_set_current_time(1, 2, 1, 0, 128, 255, CLOCK_TIME); })},
        {"reboot", command_over_link([](ModbusInstrument& link) { reboot(link); }), command([] { reboot(); })},
        {"factory reset", command_over_link([](ModbusInstrument& link) { set_default_settings(link); }),
         command([] { set_default_settings(); })},
        {"flash erase", command_over_link([](ModbusInstrument& link) { clear_flash_memory(link); }),
         command([] { clear_flash_memory(); })},
        {"debug output", command_over_link([](ModbusInstrument& link) { debug_enable(link); }),
         command([] { debug_enable(); })},
        {"siren", command_over_link([](ModbusInstrument& link) { buzzer_enable(link); }),
         command([] { buzzer_enable(); })},
        {"display test", command_over_link([](ModbusInstrument& link) { display_test_mode_enable(link); }),
         command([] { display_test_mode_enable(); })},
        {"ready for a command", command_over_link([](ModbusInstrument& link) { require_ready_for_command(link); }),
         command([] { require_ready_for_command(); })},
    };
    return table;
}

// What an operation did, in a form to compare: its result or its failure's
// kind, and its console lines with the port's name taken out.
struct Outcome {
    QVariantMap result;
    QString failure;
    QStringList lines;
};

Outcome run(const std::function<QVariantMap()>& operation, const QString& port)
{
    Outcome outcome;
    ConsoleCapture console;
    try {
        outcome.result = operation();
    } catch (const NoResponseError&) {
        outcome.failure = QStringLiteral("no answer");
    } catch (const std::exception& error) {
        outcome.failure = QString::fromUtf8(error.what());
    }
    for (QString line : console.lines())
        outcome.lines << line.replace(port, QStringLiteral("PORT"));
    return outcome;
}

// "function:register=values" of every request a display received.
QStringList stream(const std::vector<sim::Request>& requests)
{
    QStringList result;
    for (const auto& request : requests) {
        QStringList values;
        for (const uint16_t value : request.values)
            values << QString::number(value);
        result << QStringLiteral("%1:%2=%3").arg(request.function).arg(request.address).arg(values.join(QLatin1Char(',')));
    }
    return result;
}

}  // namespace

class TestLinkOperations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }
    void cleanup() { MB_INSTRUMENT.set(nullptr); }

    void over_the_link_given_as_over_the_current_link_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("answers");
        for (int index = 0; index < static_cast<int>(operations().size()); ++index) {
            const char* const name = operations()[static_cast<size_t>(index)].name;
            QTest::addRow("%s", name) << index << true;
            QTest::addRow("%s, no answer", name) << index << false;
        }
    }
    void over_the_link_given_as_over_the_current_link()
    {
        QFETCH(int, operation);
        QFETCH(bool, answers);
        const Operation& chosen = operations()[static_cast<size_t>(operation)];
        const int address = answers ? 1 : SILENT_ADDRESS;
        const double timeout = answers ? ANSWER_TIMEOUT : SILENT_TIMEOUT;

        // The windows' link, to a display of its own, while the operation goes
        // over a link made for it.
        SimBus windows_bus;
        SimBus own_bus;
        modbus_init(windows_bus.port(), address, 115200, timeout);
        const std::shared_ptr<ModbusInstrument> windows_link = MB_INSTRUMENT.get();
        windows_bus.display().clear_log();
        own_bus.display().clear_log();
        // The simulated display's own end of each port.
        const int held_by_own_bus = open_descriptors_to(own_bus.port());
        const int held_by_windows_bus = open_descriptors_to(windows_bus.port());
        Outcome over_link;
        {
            ModbusInstrument link(own_bus.port(), address, 115200, timeout);
            over_link = run([&] { return chosen.over_link(link); }, own_bus.port());
            QCOMPARE(open_descriptors_to(own_bus.port()), held_by_own_bus);
        }
        QCOMPARE(MB_INSTRUMENT.get(), windows_link);
        QVERIFY(windows_bus.display().requests().empty());
        const QStringList own_requests = stream(own_bus.display().requests());

        // The same operation over the current link, on a display in the same state.
        const Outcome over_current = run(chosen.over_current, windows_bus.port());
        QCOMPARE(MB_INSTRUMENT.get(), windows_link);
        QCOMPARE(open_descriptors_to(windows_bus.port()), held_by_windows_bus);
        QCOMPARE(own_requests, stream(windows_bus.display().requests()));
        QCOMPARE(over_link.failure, over_current.failure);
        QCOMPARE(over_link.result, over_current.result);
        QCOMPARE(over_link.lines, over_current.lines);
        if (answers)
            QVERIFY(!own_requests.isEmpty());
    }

    // A worker's link needs no current link at all.
    void over_the_link_given_without_a_current_link()
    {
        SimBus bus;
        MB_INSTRUMENT.set(nullptr);
        ModbusInstrument link(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        ConsoleCapture console;
        set_input_settings(link, sample_settings(), 1);
        buzzer_enable(link);
        QCOMPARE(bus.display().commands(), (std::vector<int>{COMMAND_SEND_SETTINGS_INPUT1, COMMAND_BUZZER_ENABLE}));
        const SettingsBlock sent = settings_block(sample_settings());
        const std::array<uint16_t, SETTINGS_BLOCK_SIZE> received = bus.display().last_settings_block();
        QVERIFY(std::equal(sent.begin(), sent.end(), received.begin()));
        QVERIFY(!MB_INSTRUMENT.get());
        QVERIFY(!console.contains(QStringLiteral("Ошибка в modbus_function:")));
    }
};

QTEST_GUILESS_MAIN(TestLinkOperations)
#include "test_link_operations.moc"
