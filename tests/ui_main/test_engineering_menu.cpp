// The engineering menu against the simulated display: identity, service
// commands, screen fill, the functional test, and the report button.

#include "core/console.h"
#include "core/utils.h"
#include "tests/support/file_bytes.h"
#include "tests/ui_main/main_window_fixture.h"
#include "tests/support/xlsx_test_support.h"
#include "services/production/report_writer.h"

#include <QtTest>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// Window that has already polled a single simulated display at the given address, so each test
// starts with a link in place; the bus holds no display at any other address.
struct PolledWindow : WindowOnBus {
    explicit PolledWindow(int address = 127)
        : WindowOnBus({display_at(address)})
    {
        // One-millisecond pauses let the functional test run its whole sequence within the test
        // timeout; the closing test raises them again to keep the run waiting.
        window->test_mode_pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
        window->spinBox_slave_address->setValue(address);
        // The poll opens the link to the display, and clearing the log afterwards leaves
        // requests() and commands() holding only what the test itself causes, which is why an
        // empty commands() can mean nothing was sent.
        window->pushButton_send_mb_request_clicked();
        bus.display().clear_log();
    }
};

// Expected bitmap for a screen fill: a 48 by 16 picture of one colour, converted the same way as
// the pictures the display receives.
QByteArray solid_bitmap(QRgb colour)
{
    QImage image(48, 16, QImage::Format_RGB888);
    image.fill(colour);
    return rgb_bitmap(image);
}

}  // namespace

// Each slot builds its own window, bus and working folder, so no test sees state left behind by
// another.
class TestEngineeringMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before every slot and sets the protocol timings the bus exchanges in this
        // class use.
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void identity_is_written()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // The device type at index 1 and the PCB version at index 0 supply both the names chosen
        // in the combo boxes and the numbers the display must store.
        const auto& [type_name, type] = window.device_types_list->at(1);
        const auto& [pcb_name, pcb] = window.pcb_versions_list->at(0);
        window.comboBox_new_device_type->setCurrentText(type_name);
        window.comboBox_new_pcb_version->setCurrentText(pcb_name);
        window.spinBox_new_serial->setValue(4321);
        window.lineEdit_new_firmware_version->setText("102");
        ConsoleCapture console;
        QTest::mouseClick(window.pushButton_set_device_data, Qt::LeftButton);
        // The display keeps the identity as four 16-bit words in this order: type number, PCB
        // number, serial 4321, firmware 102.
        QCOMPARE(polled.bus.display().state().identity,
                 (std::array<uint16_t, 4>{uint16_t(type.number), uint16_t(pcb.number), 4321, 102}));
        QCOMPARE(status_text(window),
                 QString("Данные о приборе загружены: %1, %2, 4321, 102").arg(type.number).arg(pcb.number));
        QVERIFY(console.contains("Новые данные об устройстве отправлены"));
        // Polling again reads the identity back; firmware 102 comes back as "1.0.2", one digit per
        // part.
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(window.label_device_type->text(), type_name);
        QCOMPARE(window.label_firmware_version->text(), QStringLiteral("1.0.2"));
    }

    // Rows that must be refused before anything goes out: an empty firmware field, 70000 (above
    // 65535, the largest value of a 16-bit word), and a window with no device types list.
    void identity_that_cannot_be_sent_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("without_device_types");
        QTest::newRow("empty firmware") << "" << false;
        QTest::newRow("firmware 70000") << "70000" << false;
        QTest::newRow("no device types file") << "101" << true;
    }
    void identity_that_cannot_be_sent()
    {
        QFETCH(QString, firmware);
        QFETCH(bool, without_device_types);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        if (without_device_types) {
            window.device_types_list.reset();
            window.comboBox_new_device_type->clear();
        }
        window.lineEdit_new_firmware_version->setText(firmware);
        const QString status_before = status_text(window);
        const auto identity_before = polled.bus.display().state().identity;
        ConsoleCapture console;
        window.pushButton_set_device_data_clicked();
        // A refusal leaves at least one console line starting with "Ошибка ", keeps the status bar
        // and the stored identity as they were, and sends no command.
        QVERIFY(!console.lines().filter(QRegularExpression("^Ошибка ")).isEmpty());
        QCOMPARE(status_text(window), status_before);
        QCOMPARE(polled.bus.display().state().identity, identity_before);
        QVERIFY(polled.bus.display().commands().empty());
    }

    // Each row names a button, the one command code the display must receive, the status-bar text
    // and a console line; flash erase shows the generic answer status for address 127.
    void service_commands_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("console");
        QTest::newRow("reboot") << "pushButton_reboot" << 5 << "Отправлена команда \"Перезагрузка\"" << "Перезапуск...";
        QTest::newRow("factory reset") << "pushButton_factory_reset" << 4
                                       << "Отправлена команда \"Сброс настроек на заводские значения\""
                                       << "Нажата кнопка Сброс до заводских";
        QTest::newRow("flash erase") << "pushButton_clear_flash" << 6 << "Ответ получен (адрес 127)"
                                     << "Нажата кнопка Очистить flash";
        QTest::newRow("debug") << "pushButton_debug_enable" << 7 << "Отправлена команда на включение отладки"
                               << "Включение отладки...";
        QTest::newRow("siren") << "pushButton_buzzer_enable" << 24 << "Звуковое оповещение включено"
                               << "Сирена включена";
        QTest::newRow("siren frequency") << "pushButton_buzzer_set_frq" << 26 << "Звуковое оповещение включено"
                                         << "Включен пьезоизлучатель на частоте 2500";
        QTest::newRow("display test") << "pushButton_display_test_mode_enable" << 25
                                       << "Запущен режим \"Тест дисплея\""
                                       << "Включен режим диагностики дисплея...";
    }
    void service_commands()
    {
        QFETCH(QString, button);
        QFETCH(int, code);
        QFETCH(QString, status);
        QFETCH(QString, console);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        window.spinBox_buzzer_set_frq->setValue(2500);  // one that the display's data block does not hold
        ConsoleCapture lines;
        // Buttons are looked up by object name, so renaming one in the form breaks its row here.
        QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(polled.bus.display().commands(), std::vector<int>{code});
        QCOMPARE(status_text(window), status);
        QVERIFY(lines.contains(console));
        // Only the siren-frequency command sends two requests: the 2500 written to address 10
        // comes first, then command 26, and the display keeps the new frequency.
        if (code == 26) {
            const std::vector<sim::Request> requests = polled.bus.display().requests();
            QCOMPARE(requests.size(), size_t(2));  // the frequency, then the command
            QCOMPARE(requests[0].address, 10);
            QCOMPARE(requests[0].values, std::vector<uint16_t>{2500});
            QCOMPARE(polled.bus.display().state().buzzer_frequency, 2500);
        }
    }

    // Flash erase, factory reset and debug output use the link the last action left.
    void commands_without_a_link_of_their_own_use_the_last_one()
    {
        // The display answers only at address 5; codes 6, 4 and 7 reaching it after the spin box
        // moves to 6 show these three commands went over the link the poll left at 5.
        PolledWindow polled(5);
        LUMTA_App& window = *polled.window;
        window.spinBox_slave_address->setValue(6);
        window.pushButton_clear_flash_clicked();
        window.pushButton_factory_reset_clicked();
        window.pushButton_debug_enable_clicked();
        QCOMPARE(polled.bus.display().commands(), (std::vector<int>{6, 4, 7}));
    }

    void reboot_with_a_port_that_cannot_open_sends_nothing()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // A port name that cannot be opened must end in one critical box and no command on the
        // bus.
        window.comboBox_COM->addItem("/dev/lumta-no-such-port");
        window.comboBox_COM->setCurrentText("/dev/lumta-no-such-port");
        window.pushButton_reboot_current_clicked();
        QCOMPARE(polled.desktop.critical_boxes, QStringList{"Ошибка|Ошибка открытия порта"});
        QVERIFY(polled.bus.display().commands().empty());
    }

    // Each fill button must send the same 48-pixel-wide solid picture in its colour and name that
    // colour on the status bar.
    void screen_fill_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("red") << "pushButton_set_screen_color_red" << "red" << qRgb(255, 0, 0);
        QTest::newRow("white") << "pushButton_set_screen_color_white" << "white" << qRgb(255, 255, 255);
        QTest::newRow("black") << "pushButton_set_screen_color_black" << "black" << qRgb(0, 0, 0);
    }
    void screen_fill()
    {
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(QRgb, colour);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // Fill current 1450 must be the first value written, to address 10; the fill as a whole
        // takes 30 requests, the third carrying 30.
        window.spinBox_matrix_current->setValue(1450);
        QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
        const std::vector<sim::Request> requests = polled.bus.display().requests();
        QCOMPARE(int(requests.size()), 30);
        QCOMPARE(requests[0].address, 10);
        QCOMPARE(int(requests[0].values.at(0)), 1450);
        QCOMPARE(int(requests[2].values.at(0)), 30);
        const sim::DisplayState state = polled.bus.display().state();
        QCOMPARE(state.temporary_picture.width, 48);
        QCOMPARE(state.temporary_picture.bitmap, solid_bitmap(colour));
        QCOMPARE(status_text(window), "Установлен цвет дисплея - " + name);
    }

    void functional_test_plays_the_sequence()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        sim::Display& display = polled.bus.display();
        // The picture on show each time the display is asked for something else.
        QList<QByteArray> shown;
        size_t shown_at_command = 0;
        // The hook runs on every request, so the picture on show is captured just once per new
        // command 23: shown_at_command holds the command count at the last capture. With twelve
        // 11s after each 23 only the first request after it records anything.
        display.set_request_hook([&](const sim::Request&) {
            const std::vector<int> commands = display.commands();
            if (!commands.empty() && commands.back() == 23 && commands.size() != shown_at_command) {
                shown << display.state().temporary_picture.bitmap;
                shown_at_command = commands.size();
            }
        });
        QTest::mouseClick(window.pushButton_start_test_mode, Qt::LeftButton);
        QCOMPARE(status_text(window), QStringLiteral("Запущена проверка функционирования... Ожидайте завершения."));
        QVERIFY(!window.groupBox_dev_menu->isEnabled());
        // The run happens off the test thread, so the test waits up to 20 seconds for the closing
        // status; the engineering group stays disabled until then.
        QTRY_COMPARE_WITH_TIMEOUT(status_text(window), QStringLiteral("Проверка функционирования завершена"), 20000);
        display.set_request_hook({});
        QVERIFY(window.groupBox_dev_menu->isEnabled() && window.groupBox_connection->isEnabled());

        const std::vector<int> commands = display.commands();
        // Ten pictures, each as 10, twelve 11s and 23, plus 24 after the ninth (picture 8) and
        // reboot 5 at the end: 10 × 14 + 2 = 142 commands.
        std::vector<int> expected;
        for (int picture = 0; picture < 10; ++picture) {
            expected.push_back(10);
            expected.insert(expected.end(), 12, 11);
            expected.push_back(23);
            if (picture == 8)
                expected.push_back(24);
        }
        expected.push_back(5);
        QCOMPARE(commands, expected);
        QCOMPARE(shown.size(), 10);
        for (int picture = 0; picture < 10; ++picture) {
            // Pictures are named by three-digit zero-padded numbers, so picture 3 is
            // test_pictures/003.bmp.
            const QString file = QString("test_pictures/%1.bmp").arg(picture, 3, 10, QChar('0'));
            QCOMPARE(shown[picture], get_picture_bitmap(file));
        }
    }

    void functional_test_stops_at_a_bad_picture_data()
    {
        // A null array leaves 003.bmp absent; otherwise the array becomes its contents, such as a
        // header claiming 16384 by 16384 pixels.
        QTest::addColumn<QByteArray>("picture");  // 003.bmp; none when null
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << QByteArray() << "Невозможно открыть изображение test_pictures/003.bmp: файл не найден";
        QTest::newRow("header of 16384 x 16384")
            << bmp_header(16384, 16384) << "Изображение test_pictures/003.bmp слишком большое: 16384х16384 пикселей";
    }
    void functional_test_stops_at_a_bad_picture()
    {
        QFETCH(QByteArray, picture);
        QFETCH(QString, error);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // A working folder of its own with 003.bmp missing or replaced.
        QFile::remove("test_pictures");
        QDir().mkdir("test_pictures");
        const QDir shipped(qEnvironmentVariable("LUMTA_SOURCE_DIR") + "/test_pictures");
        for (const QString& name : shipped.entryList({"*.bmp"}))
            if (name != "003.bmp")
                QFile::copy(shipped.filePath(name), "test_pictures/" + name);
        if (!picture.isNull())
            write_text("test_pictures/003.bmp", picture);
        ConsoleCapture console;
        window.pushButton_start_test_mode_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(status_text(window), QStringLiteral("Проверка функционирования завершена"), 20000);
        const std::vector<int> commands = polled.bus.display().commands();
        // Pictures 000 to 002 go out, giving three 23s; the run stops at 003 before the siren 24
        // and the reboot 5.
        QCOMPARE(std::count(commands.begin(), commands.end(), 23), 3L);
        QVERIFY(!has_command(commands, 24));
        QVERIFY(!has_command(commands, 5));
        // Exactly one error line must name the cause, and the thread must still report its end and
        // enable the menu again.
        const QStringList errors = console.lines().filter(QRegularExpression("^Ошибка при проведении проверки: "));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
        QVERIFY(console.contains("Поток Проверка функционирования ЗАВЕРШЕН"));
        QVERIFY(window.groupBox_dev_menu->isEnabled());
    }

    void closing_during_the_functional_test_ends_it()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // Minute-long pauses keep the run waiting after its first picture, so closing the window
        // meets a thread that is still running.
        window.test_mode_pauses = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
        window.pushButton_start_test_mode_clicked();
        QTRY_VERIFY(has_command(polled.bus.display().commands(), 23));
        window.close();
        // The thread is finished as soon as close() returns, and the final reboot was never sent.
        QVERIFY(window.test_mode_thread->isFinished());
        QVERIFY(!has_command(polled.bus.display().commands(), 5));
    }

    void report_row_is_added()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        window.spinBox_new_serial->setValue(777);
        // An empty standby current field does not stop the row from being written.
        window.lineEdit_standby_mode_current->setText("");
        ConsoleCapture console;
        QTest::mouseClick(window.pushButton_add_to_report, Qt::LeftButton);
        // Reports go into one workbook per month under reports/, named like 2024-05_report.xlsx
        // from the current date.
        const QString file_name = QDate::currentDate().toString("yyyy-MM") + "_report.xlsx";
        QCOMPARE(status_text(window), "Добавлены данные в отчет " + file_name);
        QVERIFY(console.lines().filter(QRegularExpression("^Добавлены данные: \\[.*, 777, .*\\] в отчет " +
                                                          QRegularExpression::escape(file_name) + "$")).size() == 1);
        const std::optional<QJsonObject> dump = dump_workbook("reports/" + file_name);
        QVERIFY(dump);
        const QString sheet = REPORT_TEMPLATE_SHEET_NAME;
        // A row is laid out as a date and time in column A, the device type in B, the serial in D
        // and the operator in H.
        QCOMPARE(cell_of(*dump, sheet, "A1").value("type").toString(), QStringLiteral("datetime"));
        QCOMPARE(cell_of(*dump, sheet, "B1").value("value").toString(), window.comboBox_new_device_type->currentText());
        QCOMPARE(cell_of(*dump, sheet, "D1").value("value").toInt(), 777);
        QCOMPARE(cell_of(*dump, sheet, "H1").value("value").toString(), window.comboBox_operator_name->currentText());
    }

    void report_that_cannot_be_saved_is_not_reported_as_added()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // The first click creates the month's workbook with row 1, so the locked attempt meets an
        // existing file.
        window.pushButton_add_to_report_clicked();
        const QString file = "reports/" + QDate::currentDate().toString("yyyy-MM") + "_report.xlsx";
        const QByteArray before = file_bytes(file);
        {
            WriteProtection locked(file);
            if (!locked.active())
                QSKIP("no way to refuse writes here");
            ConsoleCapture console;
            window.pushButton_add_to_report_clicked();
            QCOMPARE(status_text(window), QStringLiteral("Невозможно сохранить данные! Закройте файл отчета!"));
            QVERIFY(console.contains(QStringLiteral("Невозможно сохранить данные! Закройте файл отчета!")));
            QVERIFY2(console.lines().filter(QRegularExpression(QStringLiteral("^Добавлены данные"))).isEmpty(),
                     qPrintable(console.lines().join('\n')));
        }
        // The refused save leaves the file byte for byte as it was, and once unlocked the next row
        // lands on row 2, so the failed attempt left no row behind.
        QCOMPARE(file_bytes(file), before);
        window.pushButton_add_to_report_clicked();
        QCOMPARE(XlsxWorkbook::open(file).last_used_row(), 2);
    }

    // A report the writer refuses (here a full sheet) fails on the status bar
    // and the console, not through the crash handler.
    void report_that_is_full_fails_cleanly()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        QVERIFY(QDir().mkpath(REPORTS_TEMPLATES_FOLDER));
        // The template's only row is 1048576, the last row a worksheet can have, so there is no
        // room for another.
        QVERIFY(write_zip(QDir(REPORTS_TEMPLATES_FOLDER).filePath(REPORTS_TEMPLATES_FILENAME),
                          crafted_workbook(worksheet(R"(<sheetData><row r="1048576"><c r="A1048576"><v>1</v></c>)"
                                                     R"(</row></sheetData>)"))));
        ConsoleCapture console;
        window.pushButton_add_to_report_clicked();
        QCOMPARE(status_text(window), QStringLiteral("Невозможно сохранить данные! Закройте файл отчета!"));
        // The console names sheet «Лист1» and says it is full, while the status bar shows the same
        // text as for a locked file.
        QCOMPARE(console.lines().filter(QRegularExpression("^Невозможно сохранить данные! Лист «Лист1» .* заполнен$")).size(), 1);
    }
};

// QTEST_MAIN creates the application and runs every private slot; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestEngineeringMenu)
#include "test_engineering_menu.moc"
