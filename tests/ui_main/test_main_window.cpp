// The main window's start-up, connection and poll against a simulated display.

#include "core/console.h"
#include "app/crash_handler.h"
#include "tests/ui_main/main_window_fixture.h"

#include <QtTest>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// A display that reports a bit of everything.
sim::DisplayOptions reporting_display()
{
    // Starts from the plain display at address 127 and overrides its registers. In the polls
    // below, setting slot 5 is the ticker speed, slot 6 its offset, slot 7 the flashing speed and
    // slot 14 the current threshold. Here input 1 gets flashing 1333, which the form shows as
    // speed 3.
    auto options = display_at(127);
    sim::DisplayState& state = options.state;
    state.status_byte = 2;
    state.identity = {3, 7, 4321, 101};
    state.settings = {0, 1, 1, 1, 2, 0, 1, 1333, 0, 0, 2, 28, 2, 1333, 1825, 24, 0, 48, 96};
    // Read as a signed 16-bit value, 65501 is -35. The form shows it as -3.5, so the raw value is
    // in tenths of a degree.
    state.temperature_raw = 65501;  // -3.5
    // Clock slot 1 is the time mode. Value 2 selects the second entry of the time mode list, which
    // is shown as "2".
    state.clock_settings = {1, 2, 1, 0, 255, 0};
    return options;
}

// Must run before the window is built. The window reads the global SETTINGS when it is
// constructed, not the file.
void write_settings_file(const QString& port, const QString& speed)
{
    // Writes an INI file with a single SETTINGS section whose keys are port and baudrate. Both
    // values are inserted as text, so malformed speeds such as "1234" or "0" reach the parser
    // unchanged.
    write_text(SETTINGS_PATH, QStringLiteral("[SETTINGS]\nport = %1\nbaudrate = %2\n").arg(port, speed).toUtf8());
    // Reloads the global from the file just written, so that later code sees the new port and
    // speed.
    SETTINGS = Settings(SETTINGS_PATH);
}

// Returns the item texts of a combo box in list order, so they can be compared with a QStringList
// as a whole. An empty box gives an empty list.
QStringList items(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test function, so every window and poll in this class uses these
    // protocol timings.
    void initTestCase()
    {
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    // Checks the form right after construction, with two ports offered and no display attached.
    // Only the connection controls may be usable before a poll.
    void start_up_state()
    {
        WorkingFolder folder;
        FakeDesktop desktop;
        desktop.ports = QStringList{"/dev/ttyS0", "/dev/ttyS1"};
        LUMTA_App window(desktop.services());

        // The version in the title is "1.0.1". This is the same text a poll produces from firmware
        // number 101.
        QCOMPARE(window.windowTitle(), QStringLiteral("LUMTA_configurator 1.0.1"));
        QVERIFY(!window.windowIcon().isNull());
        QVERIFY(!window.label_logo->pixmap(Qt::ReturnByValue).isNull());
        // Usable: the connection group and the search button only.
        QVERIFY(window.groupBox_connection->isEnabled());
        QVERIFY(window.pushButton_send_mb_request->isEnabled());
        QVERIFY(window.pushButton_device_search->isEnabled());
        // Every device-facing group and both lamps start disabled. The object name is printed on
        // failure, so the failing widget can be found.
        for (QWidget* group : {static_cast<QWidget*>(window.groupBox_device_info), static_cast<QWidget*>(window.groupBox_inputs_state),
                               static_cast<QWidget*>(window.groupBox_input_1), static_cast<QWidget*>(window.groupBox_input_2),
                               static_cast<QWidget*>(window.groupBox_dev_menu), static_cast<QWidget*>(window.tabWidget_device_settings),
                               static_cast<QWidget*>(window.led1), static_cast<QWidget*>(window.led2)})
            QVERIFY2(!group->isEnabled(), qPrintable(group->objectName()));

        // The port list holds exactly what the desktop reports, in the same order.
        QCOMPARE(items(window.comboBox_COM), desktop.ports);
        QCOMPARE(items(window.comboBox_Baudrate), (QStringList{"2400", "4800", "9600", "19200", "38400", "115200"}));
        // With no saved speed in the working folder, the connection speed falls back to 115200,
        // the last list entry.
        QCOMPARE(window.comboBox_Baudrate->currentText(), QStringLiteral("115200"));
        // Both inputs start in the first mode, "Статичный" (static). In that mode the speed lists
        // are disabled.
        QCOMPARE(window.comboBox_mode_input1->currentText(), QStringLiteral("Статичный"));
        QCOMPARE(window.comboBox_mode_input2->currentText(), QStringLiteral("Статичный"));
        // The speed list has ten entries, and entry "1" is selected before any poll.
        QCOMPARE(items(window.comboBox_speed_input1).size(), 10);
        QCOMPARE(window.comboBox_speed_input1->currentText(), QStringLiteral("1"));
        QVERIFY(!window.comboBox_speed_input1->isEnabled());
        QVERIFY(!window.comboBox_speed_input2->isEnabled());
        QCOMPARE(window.comboBox_brightness->currentText(), QStringLiteral("1"));
        QCOMPARE(window.comboBox_time_mode->currentText(), QStringLiteral("1"));
        // The new-speed list holds the same six speeds but has no selection until a poll reports
        // one.
        QCOMPARE(window.comboBox_new_baudrate->count(), 6);
        QCOMPARE(window.comboBox_new_baudrate->currentIndex(), -1);
        // The new-address spin box shows empty text, not a number, until a poll fills it.
        QCOMPARE(window.spinBox_new_address->text(), QString());
        // The address to poll starts at 127. That is the address display_at(127) uses, so most
        // polls below need no change here.
        QCOMPARE(window.spinBox_slave_address->value(), 127);
        for (const QLabel* label : {window.label_device_type, window.label_pcb_version, window.label_serial,
                                    window.label_firmware_version})
            QCOMPARE(label->text(), QString());
        // The progress bar and stop button stay hidden when no operation is running.
        QVERIFY(window.progressBar->isHidden());
        QVERIFY(window.pushButton_stop->isHidden());
        QCOMPARE(window.progressBar->value(), 0);
        // The shipped resource lists fill the engineering menu in file order.
        QCOMPARE(window.comboBox_new_device_type->count(), int(window.device_types_list->size()));
        QCOMPARE(window.comboBox_new_device_type->itemText(0), window.device_types_list->front().first);
        QVERIFY(window.comboBox_operator_name->count() > 0);
        // Five digits at most in the identity and current fields.
        for (const QLineEdit* field : {window.lineEdit_new_firmware_version, window.lineEdit_standby_mode_current,
                                       window.lineEdit_fire_mode_current}) {
            // Each of these fields must have a validator. The lambda copies the text because
            // QValidator::validate takes it by non-const reference.
            const QValidator* digits = field->validator();
            QVERIFY(digits);
            const auto state = [digits](QString text) {
                int position = 0;
                return digits->validate(text, position);
            };
            // Five digits are accepted. A sixth digit or any non-digit makes the input Invalid,
            // not merely Intermediate.
            QCOMPARE(state("12345"), QValidator::Acceptable);
            QCOMPARE(state("123456"), QValidator::Invalid);
            QCOMPARE(state("1a"), QValidator::Invalid);
        }
    }

    // Each row gives the port and speed saved in the settings file, then the port and speed the
    // window must preselect. The ports offered are COM1, COM3 and COM7.
    void port_and_speed_preselection_data()
    {
        QTest::addColumn<QString>("settings_port");
        QTest::addColumn<QString>("settings_speed");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("speed");
        QTest::newRow("saved port and speed") << "COM3" << "9600" << "COM3" << "9600";
        // COM9 is not offered, and the window is expected to select COM7, the last offered port.
        // The saved speed is still used.
        QTest::newRow("port not present") << "COM9" << "19200" << "COM7" << "19200";
        // A speed that is not in the list, or zero, falls back to 115200. The saved port is kept.
        QTest::newRow("speed not in list") << "COM1" << "1234" << "COM1" << "115200";
        QTest::newRow("speed 0") << "COM1" << "0" << "COM1" << "115200";
        // Without a file the defaults name the machine's first port.
        QTest::newRow("no settings file") << "" << "" << "COM1" << "115200";
    }
    void port_and_speed_preselection()
    {
        QFETCH(QString, settings_port);
        QFETCH(QString, settings_speed);
        QFETCH(QString, port);
        QFETCH(QString, speed);
        WorkingFolder folder;
        // An empty port column means no file is written. The global defaults are adjusted in
        // memory instead.
        if (!settings_port.isEmpty())
            write_settings_file(settings_port, settings_speed);
        else
            SETTINGS.port = "COM1";  // the defaults of a machine whose first port is COM1
        FakeDesktop desktop;
        desktop.ports = QStringList{"COM1", "COM3", "COM7"};
        LUMTA_App window(desktop.services());
        QCOMPARE(window.comboBox_COM->currentText(), port);
        QCOMPARE(window.comboBox_Baudrate->currentText(), speed);
    }

    // The desktop offers no ports at all. The window reports this in a critical box, logs a line
    // and exits with status 0 without showing itself.
    void no_serial_port_ends_the_program()
    {
        WorkingFolder folder;
        FakeDesktop desktop;
        ConsoleCapture console;
        LUMTA_App window(desktop.services());
        QCOMPARE(desktop.exit_status, 0);
        // The fake desktop records each critical box as its title and text joined by a bar.
        QCOMPARE(desktop.critical_boxes,
                 QStringList{"Ошибка|В системе не обнаружено доступных COM-портов.\nПриложение будет закрыто."});
        QVERIFY(console.contains("Нет доступных COM-портов. Выход"));
        QVERIFY(!window.isVisible());
    }

    // own_resources leaves the working folder without the three list files. Each list pointer then
    // stays null, and each missing file is named in its own console line.
    void missing_resources_leave_lists_empty()
    {
        WorkingFolder folder;
        folder.own_resources();
        FakeDesktop desktop;
        desktop.ports = QStringList{"COM1"};
        ConsoleCapture console;
        LUMTA_App window(desktop.services());
        QVERIFY(!window.device_types_list && !window.pcb_versions_list && !window.list_of_operators);
        QCOMPARE(window.comboBox_new_device_type->count(), 0);
        QCOMPARE(window.comboBox_operator_name->count(), 0);
        QVERIFY(console.contains("Проверяемые файлы отсутствуют или повреждены!"));
        QVERIFY(console.contains("Ошибка! Проблема с файлом device_types.txt"));
        QVERIFY(console.contains("Ошибка! Проблема с файлом pcb_versions.txt"));
        QVERIFY(console.contains("Ошибка! Проблема с файлом list_of_operators.txt"));
        // The window icon is also loaded from the working folder, so it is missing here too.
        QVERIFY(window.windowIcon().isNull());
    }

    // A full poll of reporting_display through the poll button. It checks every register group
    // against the form, the shared DEVICE_SETTINGS and the saved settings file.
    void poll_fills_the_form()
    {
        WorkingFolder folder;
        SimBus bus({reporting_display()});
        FakeDesktop desktop;
        desktop.ports = QStringList{"COM1", bus.port()};
        LUMTA_App window(desktop.services());
        window.comboBox_COM->setCurrentText(bus.port());
        // Set before the poll so the test can show that a successful poll clears the chosen
        // picture path.
        DEVICE_SETTINGS.picture1_path = "chosen.bmp";
        QTest::mouseClick(window.pushButton_send_mb_request, Qt::LeftButton);

        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 127)"));
        QVERIFY(window.led1->isChecked());
        QVERIFY(!window.led2->isChecked());
        QCOMPARE(window.spinBox_new_address->value(), 127);
        QCOMPARE(window.spinBox_new_address->text(), QStringLiteral("127"));
        // The display's reported speed index selects 115200 in the new-speed list.
        QCOMPARE(window.comboBox_new_baudrate->currentText(), QStringLiteral("115200"));
        // Device type 3 from the identity block selects entry 2 of the device type list, so the
        // type numbers are 1-based.
        QCOMPARE(window.label_device_type->text(), window.device_types_list->at(2).first);
        QCOMPARE(window.label_pcb_version->text(), QStringLiteral("7"));
        QCOMPARE(window.label_serial->text(), QStringLiteral("4321"));
        // Firmware 101 is shown with one dot between its digits: 1.0.1.
        QCOMPARE(window.label_firmware_version->text(), QStringLiteral("1.0.1"));
        QVERIFY(window.checkBox_signal_imitation_input1->isChecked());
        QVERIFY(!window.checkBox_signal_imitation_input2->isChecked());
        QVERIFY(window.checkBox_allow_siren_input1->isChecked());
        QCOMPARE(window.comboBox_mode_input1->currentText(), QStringLiteral("Мигание"));
        QCOMPARE(window.comboBox_speed_input1->currentText(), QStringLiteral("3"));
        QVERIFY(window.comboBox_speed_input1->isEnabled());
        // Both a flashing and a ticker speed: the running line wins.
        QCOMPARE(window.comboBox_mode_input2->currentText(), QStringLiteral("Бегущая строка"));
        // Input 2 reports both speeds. The mode becomes the running line, and its speed "8" comes
        // from the ticker value, not from flashing 1333.
        QCOMPARE(window.comboBox_speed_input2->currentText(), QStringLiteral("8"));
        QVERIFY(!window.checkBox_priority_input1->isChecked());
        QVERIFY(window.checkBox_priority_input2->isChecked());
        QCOMPARE(window.spinBox_matrix_current->value(), 1825);
        // Current threshold 1825 maps to brightness "3".
        QCOMPARE(window.comboBox_brightness->currentText(), QStringLiteral("3"));
        QCOMPARE(window.temp_sensor_value->text(), QStringLiteral("-3.5"));
        QCOMPARE(window.label_default_setting->text(), QStringLiteral("0"));
        QVERIFY(window.checkBox_allow_time_on_display->isChecked());
        QVERIFY(window.checkBox_allow_time_brightness_adjustment->isChecked());
        QCOMPARE(window.comboBox_time_mode->currentText(), QStringLiteral("2"));
        QCOMPARE(window.spinBox_digits_color_g->value(), 255);
        // Green 255 in the clock colour is shown in the time sample as rgb(0, 255, 0).
        QVERIFY(window.label_time_example->styleSheet().contains("rgb(0, 255, 0)"));
        QVERIFY(window.groupBox_input_1->isEnabled() && window.groupBox_dev_menu->isEnabled());

        // The poll also copies the threshold and both picture widths into DEVICE_SETTINGS, for use
        // by later writes.
        QCOMPARE(DEVICE_SETTINGS.power_threshold_global, 1825);
        QCOMPARE(DEVICE_SETTINGS.picture1_width, bus.display().state().picture_input1.width);
        QCOMPARE(DEVICE_SETTINGS.picture2_width, bus.display().state().picture_input2.width);
        QVERIFY(DEVICE_SETTINGS.picture1_path.isEmpty());

        // A successful poll saves the port and the speed that worked to the settings file.
        const Settings saved(SETTINGS_PATH);
        QCOMPARE(saved.port, bus.port());
        QCOMPARE(saved.baudrate, 115200);
    }

    // Each row sets one display's registers and gives the expected form. The value checks follow
    // from the rows: for firmware, 100 gives "1.0.0", 21 gives "2.1", 7 gives "7" and 0 gives "0".
    void poll_mode_and_lookup_rules_data()
    {
        QTest::addColumn<int>("flashing");
        QTest::addColumn<int>("ticker");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QString>("brightness");
        QTest::addColumn<int>("time_mode");
        QTest::addColumn<int>("time_mode_index");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QString>("firmware_text");
        // With both speeds at zero, the mode is static and speed "1" stays selected. Time mode 0
        // matches no entry, so the index is -1.
        QTest::newRow("static") << 0 << 0 << 1 << "Статичный" << "1" << 1500 << "1" << 0 << -1 << 0 << "0";
        QTest::newRow("flashing 1333") << 1333 << 0 << 1 << "Мигание" << "3" << 2240 << "5" << 1 << 0 << 100 << "1.0.0";
        // An unrecognised flashing value, such as 999, still selects flashing but falls back to
        // speed "1".
        QTest::newRow("flashing unknown speed") << 999 << 0 << 1 << "Мигание" << "1" << 1400 << "1" << 2 << 1 << 21 << "2.1";
        // Ticker 45 with offset 2 shows as running line speed "6". Time mode 3 is outside the list
        // and leaves it unselected.
        QTest::newRow("ticker 45, 2") << 0 << 45 << 2 << "Бегущая строка" << "6" << 1600 << "2" << 3 << -1 << 7 << "7";
    }
    void poll_mode_and_lookup_rules()
    {
        QFETCH(int, flashing);
        QFETCH(int, ticker);
        QFETCH(int, offset);
        QFETCH(QString, mode);
        QFETCH(QString, speed);
        QFETCH(int, threshold);
        QFETCH(QString, brightness);
        QFETCH(int, time_mode);
        QFETCH(int, time_mode_index);
        QFETCH(int, firmware);
        QFETCH(QString, firmware_text);
        WorkingFolder folder;
        auto options = display_at(127);
        options.state.settings[5] = uint16_t(ticker);
        options.state.settings[6] = uint16_t(offset);
        options.state.settings[7] = uint16_t(flashing);
        options.state.settings[14] = uint16_t(threshold);
        options.state.clock_settings[1] = uint16_t(time_mode);
        options.state.identity[3] = uint16_t(firmware);
        // A type number beyond the list leaves the type label empty. This differs from the dash
        // shown when the list file is missing.
        options.state.identity[0] = 999;  // no such device type in the file
        SimBus bus({options});
        FakeDesktop desktop;
        desktop.ports = QStringList{bus.port()};
        LUMTA_App window(desktop.services());
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(window.comboBox_mode_input1->currentText(), mode);
        QCOMPARE(window.comboBox_speed_input1->currentText(), speed);
        // The speed list is usable in every mode except static.
        QCOMPARE(window.comboBox_speed_input1->isEnabled(), mode != "Статичный");
        QCOMPARE(window.comboBox_brightness->currentText(), brightness);
        QCOMPARE(window.spinBox_matrix_current->value(), threshold);
        QCOMPARE(window.comboBox_time_mode->currentIndex(), time_mode_index);
        QCOMPARE(window.label_firmware_version->text(), firmware_text);
        QCOMPARE(window.label_device_type->text(), QString());
    }

    // The reported index selects the new-speed position two lower: index 6 selects position 4
    // (38400) and index 2 selects position 0 (2400). Indices 0 and 9 fall outside the six entries
    // and leave the list unselected.
    void poll_of_reported_speed_index_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("position");
        QTest::newRow("38400") << 6 << 4;
        QTest::newRow("2400") << 2 << 0;
        QTest::newRow("index 0") << 0 << -1;
        QTest::newRow("index 9") << 9 << -1;
    }
    void poll_of_reported_speed_index()
    {
        QFETCH(int, index);
        QFETCH(int, position);
        WorkingFolder folder;
        auto options = display_at(127);
        options.state.reported_baud_index = index;
        SimBus bus({options});
        FakeDesktop desktop;
        desktop.ports = QStringList{bus.port()};
        LUMTA_App window(desktop.services());
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(window.comboBox_new_baudrate->currentIndex(), position);
    }

    void poll_without_device_types_file_shows_dash()
    {
        WorkingFolder folder;
        // Without the device type file, the type label shows "-" after a successful poll.
        folder.own_resources();
        SimBus bus;
        FakeDesktop desktop;
        desktop.ports = QStringList{bus.port()};
        LUMTA_App window(desktop.services());
        // The default bus display's address is copied into the spin box, so the poll reaches it.
        window.spinBox_slave_address->setValue(bus.display().state().address);
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(window.label_device_type->text(), QStringLiteral("-"));
    }

    // The only display sits at address 5, but the form still polls 127. The poll times out, the
    // form is cleared and the device groups stay disabled.
    void poll_of_silent_device()
    {
        WindowOnBus fixture({display_at(5)});
        LUMTA_App& window = *fixture.window;
        SimBus& bus = fixture.bus;
        // Ticked before the poll to show that clearing on a silent device keeps this box ticked.
        window.checkBox_priority_input1->setChecked(true);
        ConsoleCapture console;
        window.pushButton_send_mb_request_clicked();  // address 127: nobody there
        QCOMPARE(status_text(window), QStringLiteral("Нет ответа от устройства с адресом 127"));
        QVERIFY(console.contains("Нет ответа от устройства с адресом 127"));
        QVERIFY(window.groupBox_connection->isEnabled() && window.pushButton_device_search->isEnabled());
        QVERIFY(!window.groupBox_input_1->isEnabled() && !window.groupBox_dev_menu->isEnabled());
        QCOMPARE(window.label_firmware_version->text(), QString());
        QCOMPARE(window.spinBox_new_address->text(), QString());
        // Clearing leaves input 1's priority ticked: the coupling re-ticks it.
        QVERIFY(window.checkBox_priority_input1->isChecked());
        QVERIFY(!window.checkBox_priority_input2->isChecked());
        // The port is saved even though nobody answered, because the port itself opened.
        QCOMPARE(Settings(SETTINGS_PATH).port, bus.port());
    }

    // The desktop offers a port path that cannot be opened. The test expects an error box, no
    // settings file written, and input group 1 left enabled.
    void poll_with_port_that_cannot_open()
    {
        WorkingFolder folder;
        FakeDesktop desktop;
        desktop.ports = QStringList{"/dev/lumta-no-such-port"};
        LUMTA_App window(desktop.services());
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(desktop.critical_boxes, QStringList{"Ошибка|Ошибка открытия порта"});
        QVERIFY(!QFile::exists(SETTINGS_PATH));
        QVERIFY(window.groupBox_input_1->isEnabled());
    }

    void poll_failing_on_garbled_answer_keeps_form()
    {
        WindowOnBus fixture({display_at(127)});
        LUMTA_App& window = *fixture.window;
        SimBus& bus = fixture.bus;
        // The status read passes, the identity read gets a garbled answer.
        bus.display().script_replies({{sim::ReplyFault::None}, {sim::ReplyFault::BadCrc}});
        ConsoleCapture console;
        window.pushButton_send_mb_request_clicked();
        // Exactly one error line is logged for the garbled answer. The rest of the poll still
        // completes, the status reads as answered and the settings are saved.
        QVERIFY(console.lines().filter(QRegularExpression("^Ошибка Неверный ответ")).size() == 1);
        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 127)"));
        QVERIFY(window.groupBox_input_1->isEnabled());
        QVERIFY(QFile::exists(SETTINGS_PATH));
    }

    // Clears the form after a full poll, then checks which fields the clearing resets and which it
    // leaves alone.
    void clearing_the_form()
    {
        WindowOnBus fixture({reporting_display()});
        LUMTA_App& window = *fixture.window;
        window.pushButton_send_mb_request_clicked();
        window.clear_data_into_gui();
        QVERIFY(!window.led1->isChecked());
        QCOMPARE(window.comboBox_mode_input1->currentIndex(), -1);
        QCOMPARE(window.comboBox_speed_input2->currentIndex(), -1);
        // Mode lists without selection leave the speed lists enabled.
        QVERIFY(window.comboBox_speed_input1->isEnabled() && window.comboBox_speed_input2->isEnabled());
        // Clearing leaves input 1's priority ticked and input 2's priority clear.
        QVERIFY(window.checkBox_priority_input1->isChecked());
        QVERIFY(!window.checkBox_priority_input2->isChecked());
        QVERIFY(!window.checkBox_allow_time_on_display->isChecked());
        // Clearing also resets the picture path label to its "no image chosen" text.
        QCOMPARE(window.label_image_path_input1->text(), QStringLiteral("Изображение не выбрано"));
        // Not touched by clearing.
        QCOMPARE(window.spinBox_matrix_current->value(), 1825);
        QCOMPARE(window.temp_sensor_value->text(), QStringLiteral("-3.5"));
    }

    void leds_follow_the_form_state()
    {
        WindowOnBus fixture({reporting_display()});
        LUMTA_App& window = *fixture.window;
        window.pushButton_send_mb_request_clicked();
        QVERIFY(window.led1->isEnabled());
        // After a poll the lamps are enabled, so a click on lamp 2 ticks it.
        QTest::mouseClick(window.led2, Qt::LeftButton);
        QVERIFY(window.led2->isChecked());  // a click toggles an enabled lamp
        window.block_gui();
        QVERIFY(!window.led1->isEnabled());
        // Unblocking with true re-enables the connection group but keeps the lamps disabled.
        window.unblock_gui(true);
        QVERIFY(!window.led1->isEnabled());
        QVERIFY(window.groupBox_connection->isEnabled());
    }

    // A failure that escapes a handler reaches the crash handler, and the window goes on.
    void failure_in_a_handler_is_logged_and_window_stays_usable()
    {
        WindowOnBus fixture({reporting_display()});
        LUMTA_App& window = *fixture.window;
        SimBus& bus = fixture.bus;
        // The crash handler is installed after the window exists. The apology box is replaced by a
        // counter so that no real dialog opens.
        install_crash_handler();
        int apologies = 0;
        set_apology_box([&apologies] { ++apologies; });
        window.pushButton_send_mb_request_clicked();
        // Flashing with no speed selected: the form has no value to send.
        window.comboBox_mode_input1->setCurrentIndex(1);
        window.comboBox_speed_input1->setCurrentIndex(-1);
        QTest::mouseClick(window.pushButton_set_settings_input1, Qt::LeftButton);
        // Restores the default apology box before the checks, so a failing comparison does not
        // leave the counter installed.
        set_apology_box({});
        QCOMPARE(apologies, 1);
        // The crash handler writes exactly one log_*.txt file into the working folder.
        const QStringList logs = QDir().entryList({"log_*.txt"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        // The handler failed before any write command reached the display.
        QVERIFY(bus.display().commands().empty());
        // Still usable: a poll goes through.
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 127)"));
    }
};

// Expands to a main() that creates the Qt application needed by the widgets and runs every private
// slot above in order.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
