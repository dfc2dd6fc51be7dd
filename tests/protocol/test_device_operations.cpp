// The reads and commands a display is asked for, checked by what the simulated
// display received and answered.

#include "core/console.h"
#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

using namespace protocol;

using testing_support::SimBus;
using testing_support::display_at;

namespace {

// Calls the protocol functions directly against a simulated display bus and checks the requests
// the display logged, the state it ended with and the lines printed on the console. Each test
// builds its own SimBus, points the protocol at it with modbus_init (port, slave address, speed,
// timeout) and often clears the display's log so that only the operation under test is seen.
// Faults scripted on the display's replies show which operations return empty, throw, or swallow
// an error. The helpers turn a settings block into a fixed 19-word array and pick the write
// requests out of the log. ANSWER_TIMEOUT is used where the display answers.
constexpr double ANSWER_TIMEOUT = 0.25;
// Used where the display is scripted to stay silent or answer garbled, so each expected timeout
// costs little.
constexpr double SILENT_TIMEOUT = 0.05;

// Lets a SettingsBlock compare against last_settings_block(); the block is expected to hold 19
// words, as the default one does.
std::array<uint16_t, 19> words_of(const SettingsBlock& block)
{
    std::array<uint16_t, 19> words{};
    std::copy(block.begin(), block.end(), words.begin());
    return words;
}

// The (function, address, values) of every write the display received.
QList<QPair<int, std::vector<uint16_t>>> writes(const std::vector<sim::Request>& requests)
{
    QList<QPair<int, std::vector<uint16_t>>> result;
    for (const auto& request : requests) {
        // Function 6 writes one register and 16 several; each pair holds the start address and the
        // words written, in the order received.
        if (request.function == 6 || request.function == 16)
            result.append({request.address, request.values});
    }
    return result;
}

}  // namespace

class TestDeviceOperations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set once for the whole run, before any bus is opened; both values are given in
        // milliseconds.
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void default_settings_block()
    {
        // The words a default DeviceSettings produces, in register order; changing a default field
        // changes one of these.
        const SettingsBlock expected = {0, 0, 1, 0, 2, 0, 1, 0, 1, 0, 2, 10, 1, 0, 2000, 24, 0, 0, 0};
        QCOMPARE(settings_block(DeviceSettings{}), expected);
    }

    void status_register_decoding_data()
    {
        QTest::addColumn<int>("status_byte");
        QTest::addColumn<int>("input_1");
        QTest::addColumn<int>("input_2");
        // Bit 1 of the status byte reports a signal on input 1 and bit 0 a signal on input 2; the
        // other bits, as 0xFC shows, report neither.
        QTest::newRow("bit 1 only") << 2 << 1 << 0;
        QTest::newRow("bit 0 only") << 1 << 0 << 1;
        QTest::newRow("both") << 3 << 1 << 1;
        QTest::newRow("other bits") << 0xFC << 0 << 0;
    }
    void status_register_decoding()
    {
        QFETCH(int, status_byte);
        QFETCH(int, input_1);
        QFETCH(int, input_2);
        // Address 5 with speed code 4: raw_data's first word packs them as 5 * 256 + 4 = 1284, and
        // the second packs the status byte above the control byte.
        auto options = display_at(5, 4);
        options.state.status_byte = status_byte;
        options.state.control_byte = 0x5A;
        SimBus bus({options});
        modbus_init(bus.port(), 5, 9600, ANSWER_TIMEOUT);
        const QVariantMap status = read_status_register();
        QCOMPARE(status.value("received_address").toInt(), 5);
        QCOMPARE(status.value("received_baudrate").toInt(), 4);
        QCOMPARE(status.value("signal_on_input_1").toInt(), input_1);
        QCOMPARE(status.value("signal_on_input_2").toInt(), input_2);
        QCOMPARE(status.value("status_resister").toInt(), status_byte);
        QCOMPARE(status.value("control_register").toInt(), 0x5A);
        QCOMPARE(status.value("raw_data").toList(),
                 (QVariantList{5 * 256 + 4, status_byte * 256 + 0x5A}));
    }

    void status_read_is_empty_on_silent_or_garbled_answer_data()
    {
        QTest::addColumn<int>("fault");
        // Each of these faults makes read_status_register return an empty map instead of throwing.
        QTest::newRow("silent") << int(sim::ReplyFault::Silent);
        QTest::newRow("bad crc") << int(sim::ReplyFault::BadCrc);
        QTest::newRow("wrong slave") << int(sim::ReplyFault::WrongSlave);
    }
    void status_read_is_empty_on_silent_or_garbled_answer()
    {
        QFETCH(int, fault);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault(fault)}});
        QVERIFY(read_status_register().isEmpty());
    }

    void status_read_passes_port_failure_on()
    {
        auto bus = std::make_unique<SimBus>();
        modbus_init(bus->port(), 1, 115200, ANSWER_TIMEOUT);
        // Destroying the bus after the protocol opened its port makes the read fail at the port,
        // and that SerialPortError is passed on rather than turned into an empty map.
        bus.reset();
        QVERIFY_EXCEPTION_THROWN(read_status_register(), SerialPortError);
    }

    void device_information_read_and_printed()
    {
        auto options = display_at(1);
        options.state.identity = {3, 2, 4321, 101};
        SimBus bus({options});
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        // ConsoleCapture collects the lines printed while it exists; the expected list ends with
        // an empty line.
        ConsoleCapture console;
        const QVariantMap info = read_device_information();
        QCOMPARE(info.value("device_type").toInt(), 3);
        QCOMPARE(info.value("pcb_version").toInt(), 2);
        // The four identity words come back in the order type, PCB version, serial number,
        // firmware version, each also printed under the heading line.
        QCOMPARE(info.value("serial_number").toInt(), 4321);
        QCOMPARE(info.value("firmware_version").toInt(), 101);
        const QStringList expected = {"Чтение данных об устройстве...", "Тип устройства: 3", "Версия PCB: 2",
                                      "Серийный номер: 4321", "Версия ПО: 101", ""};
        QCOMPARE(console.lines(), expected);
    }

    void device_information_on_silent_display_fails()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        // Unlike the status read, a silent display makes this read throw NoResponseError.
        QVERIFY_EXCEPTION_THROWN(read_device_information(), NoResponseError);
    }

    void settings_read_decodes_every_register()
    {
        auto options = display_at(9, 6);
        options.state.status_byte = 2;
        options.state.control_byte = 7;
        // Each settings word gets 100 plus its index, so each key shows which word it came from,
        // e.g. input1_flashing_mode_speed is word 7 (107) and power_threshold_global is word 14
        // (114).
        for (int word = 0; word < 19; ++word)
            options.state.settings[word] = static_cast<uint16_t>(100 + word);
        // 253 reads as 25.3 degrees.
        options.state.temperature_raw = 253;
        options.state.clock_settings = {1, 2, 1, 10, 20, 30};
        SimBus bus({options});
        modbus_init(bus.port(), 9, 38400, ANSWER_TIMEOUT);
        ConsoleCapture console;
        const QVariantMap settings = read_settings_from_device();
        QCOMPARE(settings.value("modbus_slave_address").toInt(), 9);
        QCOMPARE(settings.value("modbus_baudrate").toInt(), 6);
        QCOMPARE(settings.value("status_register").toInt(), 2);
        QCOMPARE(settings.value("control_register").toInt(), 7);
        QCOMPARE(settings.value("settings_is_default").toInt(), 100);
        QCOMPARE(settings.value("input_priority_inversion").toInt(), 101);
        QCOMPARE(settings.value("input1_flashing_mode_speed").toInt(), 107);
        QCOMPARE(settings.value("input2_imitation_signal").toInt(), 108);
        QCOMPARE(settings.value("input2_flashing_mode_speed").toInt(), 113);
        QCOMPARE(settings.value("power_threshold_global").toInt(), 114);
        QCOMPARE(settings.value("one_led_ic_power_consumption").toInt(), 115);
        // The widths are those of the pictures the display holds, whatever was written.
        const sim::DisplayState state = bus.display().state();
        QCOMPARE(settings.value("picture1_width").toInt(), state.picture_input1.width);
        QCOMPARE(settings.value("picture2_width").toInt(), state.picture_input2.width);
        QCOMPARE(settings.value("temp_sensor_value").toDouble(), 25.3);
        QCOMPARE(settings.value("allow_time_on_display").toInt(), 1);
        QCOMPARE(settings.value("time_mode").toInt(), 2);
        QCOMPARE(settings.value("allow_time_brightness_adjustment").toInt(), 1);
        QCOMPARE(settings.value("digits_color_r").toInt(), 10);
        QCOMPARE(settings.value("digits_color_g").toInt(), 20);
        QCOMPARE(settings.value("digits_color_b").toInt(), 30);
        QVERIFY(console.contains("Получены данные от устройства"));
    }

    void temperature_rule_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("degrees");
        QTest::newRow("253") << 253 << 25.3;
        QTest::newRow("0") << 0 << 0.0;
        // Up to 60000 the raw value is tenths of a degree above zero, so 32768 stays positive;
        // from 60001 up it counts down from 65536, e.g. (60001 - 65536) / 10 = -553.5 and 65535
        // gives -0.1.
        QTest::newRow("32768 is not negative") << 32768 << 3276.8;
        QTest::newRow("60000") << 60000 << 6000.0;
        QTest::newRow("60001") << 60001 << -553.5;
        QTest::newRow("65535") << 65535 << -0.1;
    }
    void temperature_rule()
    {
        QFETCH(int, raw);
        QFETCH(double, degrees);
        QCOMPARE(temperature_from_register(static_cast<uint16_t>(raw)), degrees);
    }

    void input_settings_for_each_input_data()
    {
        QTest::addColumn<int>("input");
        QTest::newRow("input 1") << 1;
        QTest::newRow("input 2") << 2;
    }
    void input_settings_for_each_input()
    {
        QFETCH(int, input);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        // Clearing the log drops what was exchanged before, so only set_input_settings' requests
        // are counted.
        bus.display().clear_log();
        DeviceSettings settings;
        // These land in the block as word 1 (1), word 7 (2050), word 11 (45) and word 12 (2), as
        // the printed block shows.
        settings.input1_flashing_mode_speed = 2050;
        settings.input2_ticker_mode_speed = 45;
        settings.input2_ticker_mode_offset = 2;
        settings.input_priority_inversion = 1;
        ConsoleCapture console;
        set_input_settings(settings, input);
        QCOMPARE(bus.display().last_settings_block(), words_of(settings_block(settings)));
        // The whole block is sent for either input; only the command word, equal to the input
        // number, differs.
        QCOMPARE(bus.display().last_settings_command(), input);
        QCOMPARE(bus.display().commands(), std::vector<int>{input});
        const auto sent = writes(bus.display().requests());
        QCOMPARE(sent.size(), 2);
        // The block goes to register 10 first, and the command to register 7 only after it.
        QCOMPARE(sent[0].first, 10);
        QCOMPARE(sent[1].first, 7);
        QCOMPARE(console.lines(),
                 (QStringList{"Данные настроек для отправки из функции: [0, 1, 1, 0, 2, 0, 1, 2050, 1, 0, 2, 45, 2, 0, "
                              "2000, 24, 0, 0, 0]",
                              QString("Передача настроек входа %1 завершена").arg(input)}));
        const sim::DisplayState state = bus.display().state();
        // The display's state shows input 1's speed in word 7 and input 2's in word 11.
        if (input == 1)
            QCOMPARE(state.settings[7], uint16_t(2050));
        else
            QCOMPARE(state.settings[11], uint16_t(45));
    }

    void input_settings_without_answer_send_no_command()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().clear_log();
        // The block write gets no answer, so no command follows, and the console shows the block
        // line and then the error.
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        ConsoleCapture console;
        QVERIFY_EXCEPTION_THROWN(set_input_settings(DeviceSettings{}, 1), NoResponseError);
        QVERIFY(bus.display().commands().empty());
        QCOMPARE(console.lines().size(), 2);
        QVERIFY(console.lines()[1].startsWith("Ошибка Нет ответа от устройства"));
    }

    void device_information_written()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        // 65535, the largest value a 16-bit register holds, is accepted; the identity holds the
        // four words in call order.
        set_device_information(7, 3, 65535, 102);
        QCOMPARE(bus.display().state().identity, (std::array<uint16_t, 4>{7, 3, 65535, 102}));
        QCOMPARE(bus.display().commands(), std::vector<int>{COMMAND_SEND_DEVICE_INFORMATION});
    }

    void device_information_too_large_sends_nothing()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        const auto identity_before = bus.display().state().identity;
        bus.display().clear_log();
        ConsoleCapture console;
        // 70000 does not fit in 16 bits, so the call throws RegisterValueError before any request
        // goes out, leaving the identity unchanged and one error line on the console.
        QVERIFY_EXCEPTION_THROWN(set_device_information(7, 3, 100, 70000), RegisterValueError);
        QVERIFY(bus.display().requests().empty());
        QCOMPARE(bus.display().state().identity, identity_before);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines()[0].startsWith("Ошибка "));
    }

    void power_threshold_is_three_single_writes()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        set_power_threshold_global(1825);
        const auto requests = bus.display().requests();
        QCOMPARE(int(requests.size()), 3);
        // Register 10 gets the threshold, register 11 a second word the test expects as 25 for
        // 1825, and register 7 the command, each as its own function 6 write.
        const int expected[3][2] = {{10, 1825}, {11, 25}, {7, COMMAND_SET_POWER_THRESHOLD_GLOBAL}};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(requests[i].function, 6);
            QCOMPARE(requests[i].address, expected[i][0]);
            QCOMPARE(int(requests[i].values.at(0)), expected[i][1]);
        }
        QCOMPARE(bus.display().state().settings[14], uint16_t(1825));
    }

    void address_and_speed_change()
    {
        SimBus bus({display_at(1)});
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        ConsoleCapture console;
        // Address 5 and speed code 7 go as one word to register 1, 5 * 256 + 7 = 1287, with no
        // command after it.
        set_mb_address_baudrate(5, 7);
        QCOMPARE(console.lines(), QStringList{"Установка адреса 5 и скорости 7"});
        const auto requests = bus.display().requests();
        QCOMPARE(int(requests.size()), 1);
        QCOMPARE(requests[0].address, 1);
        QCOMPARE(int(requests[0].values.at(0)), 1287);
        QVERIFY(bus.display().commands().empty());
        // The display now answers at address 5, so the protocol is set up again to reach it there.
        modbus_init(bus.port(), 5, 115200, ANSWER_TIMEOUT);
        QCOMPARE(read_status_register().value("received_address").toInt(), 5);
    }

    void clock_block_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("low");
        // Seconds since midnight are split into a high and a low word: 18:12:16 is 65536 s, high 1
        // and low 0; 23:59:59 is 86399 s = 65536 + 20863.
        QTest::newRow("midnight") << QTime(0, 0, 0) << 0 << 0;
        QTest::newRow("65536 seconds") << QTime(18, 12, 16) << 1 << 0;
        QTest::newRow("last second") << QTime(23, 59, 59) << 1 << 20863;
    }
    void clock_block()
    {
        QFETCH(QTime, time);
        QFETCH(int, high);
        QFETCH(int, low);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        ConsoleCapture console;
        // One multi-word write to register 10 carries the two time words and then the six clock
        // settings, which the display keeps; the command follows.
        rtc_set_current_time(1, 2, 0, 0, 255, 0, time);
        const auto sent = writes(bus.display().requests());
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].first, 10);
        QCOMPARE(sent[0].second, (std::vector<uint16_t>{uint16_t(high), uint16_t(low), 1, 2, 0, 0, 255, 0}));
        QCOMPARE(bus.display().commands(), std::vector<int>{COMMAND_SET_RTC_VALUE});
        QCOMPARE(bus.display().state().clock_settings, (std::array<uint16_t, 6>{1, 2, 0, 0, 255, 0}));
        QCOMPARE(console.lines(),
                 QStringList{QString("Отправлена команда на синхронизацию времени. Данные:%1 (%2)")
                                 .arg(high * 65536 + low)
                                 .arg(time.toString("HH:mm:ss.zzz"))});
    }

    void reboot_swallows_garbled_answer_silently()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        // A garbled answer to the reboot counts as done: nothing is printed, and the display
        // counted one reboot.
        bus.display().script_replies({{sim::ReplyFault::BadCrc}});
        ConsoleCapture console;
        reboot();
        QVERIFY(console.lines().isEmpty());
        QCOMPARE(bus.display().state().reboots, 1);
    }

    void reboot_without_answer_fails()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        // No answer at all, unlike a garbled one, makes reboot throw.
        QVERIFY_EXCEPTION_THROWN(reboot(), NoResponseError);
    }

    void single_word_commands_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines");
        // operation indexes the operations array in single_word_commands, code is the one command
        // the display must log, and lines is the console output expected.
        QTest::newRow("reboot") << 0 << 5 << QStringList{"Перезапуск..."};
        QTest::newRow("factory reset") << 1 << 4 << QStringList{"Выполнен сброс настроек на заводские значения..."};
        QTest::newRow("flash erase") << 2 << 6 << QStringList{"Отправлена команда на очистку flash-памяти..."};
        QTest::newRow("debug") << 3 << 7 << QStringList{"Включение отладки..."};
        QTest::newRow("siren") << 4 << 24 << QStringList{"Включение сирены...", "Сирена включена"};
        QTest::newRow("display test") << 5 << 25 << QStringList{"Включен режим диагностики дисплея..."};
        // A frequency that the display's data block does not hold already.
        QTest::newRow("siren frequency") << 6 << 26 << QStringList{"Включен пьезоизлучатель на частоте 2500"};
    }
    void single_word_commands()
    {
        QFETCH(int, operation);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        ConsoleCapture console;
        // The order must match the operation numbers in the data rows.
        const std::function<void()> operations[] = {reboot,       set_default_settings, clear_flash_memory,
                                                    debug_enable, buzzer_enable,        display_test_mode_enable,
                                                    [] { buzzer_set_frq(2500); }};
        operations[operation]();
        QCOMPARE(bus.display().commands(), std::vector<int>{code});
        QCOMPARE(console.lines(), lines);
        // The frequency command first writes 2500 to the data start register, which changes the
        // display's buzzer frequency.
        if (code == COMMAND_BUZZER_SET_FRQ) {
            const sim::Request frequency = bus.display().requests().front();
            QCOMPARE(frequency.function, 6);
            QCOMPARE(frequency.address, TRANSFER_DATA_START_REGISTER);
            QCOMPARE(frequency.values, std::vector<uint16_t>{2500});
            QCOMPARE(bus.display().state().buzzer_frequency, 2500);
        }
        // None of these waits for the command register.
        for (const auto& request : bus.display().requests())
            QVERIFY(request.function != 3);
    }

    void wrapped_command_on_silent_display_returns_normally()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        ConsoleCapture console;
        // buzzer_enable reports the missing answer on the console and returns; the success line is
        // never printed.
        buzzer_enable();
        const QStringList lines = console.lines();
        QCOMPARE(lines.value(0), QStringLiteral("Включение сирены..."));
        QCOMPARE(lines.value(1), QStringLiteral("Ошибка в modbus_function:"));
        QVERIFY(!lines.contains("Сирена включена"));
    }

    void wrapped_command_passes_exception_answer_on()
    {
        auto options = display_at(1);
        // The display answers writes to the command register with a Modbus exception, and the call
        // passes SlaveExceptionError on instead of printing it as it does a silent display.
        options.exception_register = COMMAND_REGISTER;
        SimBus bus({options});
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        QVERIFY_EXCEPTION_THROWN(display_test_mode_enable(), SlaveExceptionError);
    }
};

QTEST_GUILESS_MAIN(TestDeviceOperations)
#include "test_device_operations.moc"
