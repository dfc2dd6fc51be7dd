// The window "Серийный выпуск" against the simulated display: a run of several
// displays, the serial numbers across a restart, the report, the log, stops,
// bad input, the setup kept in settings.ini.

#include "app/application_font.h"
#include "app/settings.h"
#include "tests/support/csv_rows.h"
#include "tests/support/text_fit.h"
#include "tests/ui_production/production_fixture.h"
#include "tests/ui_main/xlsx_test_support.h"
#include "ui/main/report_writer.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::optional<Verdict>)

using namespace testing_support;

namespace {

const QString SHEET = REPORT_TEMPLATE_SHEET_NAME;

QString this_month_report()
{
    return QDir(REPORTS_FOLDER).filePath(report_file_name(QDate::currentDate()));
}

// The production log of today: one list of fields per line, header first.
QList<QStringList> log_lines()
{
    QFile file(production_log_path(PRODUCTION_LOGS_FOLDER, QDate::currentDate()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return csv_rows(file.readAll());
}

// "serial result" of every outcome line of the log.
QStringList log_outcomes()
{
    QStringList outcomes;
    for (const QStringList& fields : log_lines()) {
        if (fields.value(2) == QStringLiteral("Итог"))
            outcomes << fields.value(1) + ' ' + fields.value(3);
    }
    return outcomes;
}

Production_Window::Result result_of(const Production_Window& window, int index)
{
    return window.displays().at(static_cast<size_t>(index)).result;
}

// A row that the ПСИ button wrote earlier.
void add_earlier_row(const QDate& date, int serial)
{
    const AcceptanceRecord record{QDateTime(date, QTime(10, 0)), "LUMTA-C", "v1.0", serial, "101", "30", "110", "Иванов И.И."};
    QVERIFY(add_data_to_excel(report_row(record), REPORTS_TEMPLATES_FOLDER, REPORTS_TEMPLATES_FILENAME,
                              REPORTS_FOLDER, report_file_name(date)));
}

}  // namespace

class TestProductionWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
        choose_application_font();
    }

    // At the program's font, with a port name far longer than the field and the
    // list after displays of every result.
    void texts_are_shown_whole()
    {
        ProductionOnBus production;
        const QString long_port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        production.desk.ports = QStringList{long_port, production.bus.port()};
        production.open_window();
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        window.comboBox_port->setCurrentText(production.bus.port());
        production.next_display();
        production.desk.verdicts.push_back(Verdict{false, "", "", "мигает строка 7"});
        production.plug_new_display();
        production.next_display();
        window.comboBox_port->setCurrentText(long_port);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        TextFitOptions options;
        options.whole_in_popup = {window.comboBox_port, window.comboBox_baudrate, window.comboBox_device_type,
                                  window.comboBox_pcb_version, window.comboBox_operator};
        options.longer_than_field = {window.comboBox_port};
        const QList<CutText> cut = cut_texts(&window, options);
        QVERIFY2(cut.isEmpty(), qPrintable(describe(cut)));
    }

    // The issue's run: a good display, a silent one, one whose read-back differs,
    // one stopped in the middle of the profile; then the program starts anew.
    void run_of_four_displays_and_a_restart()
    {
        ProductionOnBus production;
        // Serial numbers already in the reports: 1500 last month, 1200 this month.
        const QDate today = QDate::currentDate();
        const QDate last_month = QDate(today.year(), today.month(), 1).addMonths(-1);
        add_earlier_row(last_month, 1500);
        add_earlier_row(today, 1200);
        const QString profile_path = production.folder.path("bench.json");
        write_profile_file(bench_profile(), profile_path);

        production.open_window();
        Production_Window& window = *production.window;
        QCOMPARE(window.spinBox_serial->value(), 1501);
        window.comboBox_device_type->setCurrentText("LUMTA-C IP65");
        window.comboBox_pcb_version->setCurrentText("v2.1");
        window.lineEdit_firmware_version->setText("205");
        window.comboBox_operator->setCurrentText("Сидорова А.В.");
        production.desk.files_to_choose << profile_path;
        window.pushButton_choose_profile_clicked();
        sim::Display& display = production.bus.display();

        // 1. A good display.
        production.plug_new_display();
        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        sim::DisplayState state = display.state();
        QCOMPARE(state.identity, (std::array<uint16_t, 4>{2, 4, 1501, 205}));
        QCOMPARE(picture_image(state.picture_input1), gradient(48));
        QCOMPARE(picture_image(state.picture_input2), gradient(48, 100));
        QCOMPARE(state.power_threshold, uint16_t(1825));
        QCOMPARE(state.clock_settings, (std::array<uint16_t, 6>{1, 2, 1, 0, 128, 255}));
        // The functional test ran to its restart.
        QVERIFY(has_command(display.commands(), COMMAND_DISPLAY_PICTURE));
        QCOMPARE(display.commands().back(), COMMAND_REBOOT);
        QCOMPARE(window.spinBox_serial->value(), 1502);

        // 2. A silent display: nothing happens, the number stays for the next one.
        sim::DisplayOptions silent = display_at(127);
        silent.silent_after = 0;
        production.plug_new_display(silent);
        production.next_display();
        QCOMPARE(result_of(window, 1), Production_Window::Result::silent);
        QCOMPARE(window.label_step->text(), QStringLiteral("Дисплей не отвечает: проверьте подключение"));
        QCOMPARE(window.displays().at(1).serial_number, 0);
        QCOMPARE(window.spinBox_serial->value(), 1502);
        QVERIFY(display.commands().empty());

        // 3. A display that drops the brightness: its read-back differs.
        sim::DisplayOptions dropping = display_at(127);
        dropping.ignored_command = COMMAND_SET_POWER_THRESHOLD_GLOBAL;
        production.plug_new_display(dropping);
        production.next_display();
        QCOMPARE(result_of(window, 2), Production_Window::Result::rejected);
        QVERIFY2(window.displays().at(2).reason.contains("power_threshold: записано 1825, на дисплее 2000"),
                 qPrintable(window.displays().at(2).reason));
        QCOMPARE(display.state().identity[2], uint16_t(1502));
        QVERIFY(!has_command(display.commands(), COMMAND_DISPLAY_PICTURE));  // no functional test
        QVERIFY(production.desk.verdicts_asked == QList<int>{1501});

        // 4. Stopped in the middle of the first picture: the display is rebooted and drops
        // it. This display answers at 9600 bit/s with the wire's delays, so that the
        // stop lands while picture data is still to go.
        SimBus slow_bus({display_at(127, sim::baud_index_of_rate(9600))}, true);
        sim::Display& slow = slow_bus.display();
        window.comboBox_port->addItem(slow_bus.port());
        window.comboBox_port->setCurrentText(slow_bus.port());
        window.comboBox_baudrate->setCurrentText("9600");
        window.answer_timeout = TIMEOUT;  // 36 registers take longer than the suite's short timeout at 9600
        window.pushButton_next_clicked();
        Thread_production_display* worker = window.worker();
        QVERIFY(worker);
        int chunks = 0;
        slow.set_request_hook([worker, &chunks](const sim::Request& request) {
            if (request.function == 6 && request.address == COMMAND_REGISTER &&
                request.values.at(0) == COMMAND_SEND_PICTURE_PART1 && ++chunks == 3)
                worker->request_stop();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!window.display_in_progress(), 60000);
        slow.set_request_hook({});
        QCOMPARE(result_of(window, 3), Production_Window::Result::stopped);
        QVERIFY(window.displays().at(3).reason.contains("Профиль"));
        state = slow.state();
        QCOMPARE(state.identity[2], uint16_t(1503));
        QCOMPARE(state.reboots, 1);
        QVERIFY(!has_command(slow.commands(), COMMAND_FINISH_SENDING_PICTURE1));
        QVERIFY(!has_command(slow.commands(), COMMAND_SEND_SETTINGS_INPUT2));
        QCOMPARE(state.picture_input1.bitmap, sim::default_display_state().picture_input1.bitmap);
        QCOMPARE(window.spinBox_serial->value(), 1504);
        window.comboBox_port->setCurrentText(production.bus.port());
        window.comboBox_baudrate->setCurrentText("115200");

        QCOMPARE(window.label_counters->text(),
                 QStringLiteral("Годен: 1   Брак: 1   Прерван: 1   Не отвечает: 1   Не записан в отчёт: 0"));
        QCOMPARE(window.tableWidget_displays->rowCount(), 4);
        QCOMPARE(window.tableWidget_displays->item(1, 0)->text(), QStringLiteral("—"));
        QCOMPARE(window.tableWidget_displays->item(2, 1)->text(), QStringLiteral("брак"));

        // The program starts anew: the numbers given to rejected and stopped
        // displays are in no report, and still none is given twice.
        window.close();
        production.open_window();
        QCOMPARE(production.window->spinBox_serial->value(), 1504);
        QCOMPARE(production.window->comboBox_device_type->currentText(), QStringLiteral("LUMTA-C IP65"));
        production.window->spinBox_serial->setValue(1502);  // typed by hand: refused
        production.plug_new_display();
        production.window->pushButton_next_clicked();
        QVERIFY(!production.window->display_in_progress());
        QCOMPARE(production.desk.warnings.size(), 1);
        QVERIFY(production.desk.warnings.first().contains("Серийный номер 1502 уже выдан"));
        QVERIFY(display.requests().empty());
        production.window->spinBox_serial->setValue(1504);
        production.next_display();
        QCOMPARE(result_of(*production.window, 0), Production_Window::Result::passed);
        QCOMPARE(display.state().identity[2], uint16_t(1504));

        // Two rows of this run in this month's report, with the columns of the ПСИ button.
        const std::optional<QJsonObject> dump = dump_workbook(this_month_report());
        QVERIFY(dump);
        QCOMPARE((*dump)["cells"].toObject()[SHEET].toObject().size(), 3 * 8);
        QCOMPARE(cell_of(*dump, SHEET, "D1")["value"].toInt(), 1200);
        for (const auto& [row, serial] : {std::pair{2, 1501}, std::pair{3, 1504}}) {
            const QString r = QString::number(row);
            QCOMPARE(cell_of(*dump, SHEET, "A" + r)["type"].toString(), QStringLiteral("datetime"));
            QCOMPARE(cell_of(*dump, SHEET, "B" + r)["value"].toString(), QStringLiteral("LUMTA-C IP65"));
            QCOMPARE(cell_of(*dump, SHEET, "C" + r)["value"].toString(), QStringLiteral("v2.1"));
            QCOMPARE(cell_of(*dump, SHEET, "D" + r)["type"].toString(), QStringLiteral("int"));
            QCOMPARE(cell_of(*dump, SHEET, "D" + r)["value"].toInt(), serial);
            QCOMPARE(cell_of(*dump, SHEET, "E" + r)["value"].toString(), QStringLiteral("205"));
            QCOMPARE(cell_of(*dump, SHEET, "F" + r)["value"].toString(), QStringLiteral("35"));
            QCOMPARE(cell_of(*dump, SHEET, "G" + r)["type"].toString(), QStringLiteral("str"));
            QCOMPARE(cell_of(*dump, SHEET, "G" + r)["value"].toString(), QStringLiteral("120"));
            QCOMPARE(cell_of(*dump, SHEET, "H" + r)["value"].toString(), QStringLiteral("Сидорова А.В."));
        }

        // The log: every display's outcome, and the steps of the first one.
        QCOMPARE(log_lines().first(), production_log_header(CsvForm::for_people));
        QCOMPARE(log_outcomes(),
                 (QStringList{"1501 годен", " не отвечает", "1502 брак", "1503 прерван", "1504 годен"}));
        QStringList first_steps;
        for (const QStringList& fields : log_lines()) {
            if (fields.value(1) == QLatin1String("1501") || (first_steps.isEmpty() && fields.value(2) == "Опрос"))
                first_steps << fields.value(2) + ' ' + fields.value(3);
        }
        QCOMPARE(first_steps, (QStringList{"Опрос выполнен", "Идентификация выполнен", "Профиль выполнен",
                                           "Проверка записанного выполнен", "Проверка функционирования выполнен",
                                           "Оценка оператора годен", "Отчёт записан", "Итог годен"}));
    }

    void bad_setup_is_refused_and_nothing_is_sent_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no firmware version") << 0 << "Версия ПО: укажите целое число от 0 до 65535";
        QTest::newRow("firmware version beyond a register") << 1 << "Версия ПО: укажите целое число от 0 до 65535";
        QTest::newRow("no device-type list") << 2 << "Тип прибора: список из файла device_types.txt не загружен";
        QTest::newRow("profile of the setup damaged") << 3 << "broken.json";
        QTest::newRow("record of given numbers damaged") << 4 << "last_serial.txt повреждён";
    }

    void bad_setup_is_refused_and_nothing_is_sent()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        ProductionOnBus production;
        if (fault == 3) {
            write_text("broken.json", "{\"format\": \"lumta-display-profile\", \"version\": 1, \"inputs\": 5}");
            write_text("settings.ini", "[PRODUCTION]\nprofile = broken.json\n");
        }
        if (fault == 4) {
            QDir().mkdir(PRODUCTION_LOGS_FOLDER);
            write_text(PRODUCTION_LOGS_FOLDER + "/last_serial.txt", "двенадцать\n");
        }
        production.open_window();
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText(fault == 0 ? "" : fault == 1 ? "70000" : "101");
        if (fault == 2) {
            production.window.reset();
            Production_Window::ResourceLists lists = shipped_lists();
            lists.device_types.reset();
            production.window = std::make_unique<Production_Window>(nullptr, lists, production.desk.services());
            production.window->lineEdit_firmware_version->setText("101");
        }

        production.window->pushButton_next_clicked();
        QCOMPARE(production.desk.warnings.size(), 1);
        QVERIFY2(production.desk.warnings.first().contains(message), qPrintable(production.desk.warnings.first()));
        QVERIFY(!production.window->display_in_progress());
        QVERIFY(production.window->displays().empty());
        QVERIFY(production.bus.display().requests().empty());
        QVERIFY(!QFileInfo::exists(production_log_path(PRODUCTION_LOGS_FOLDER, QDate::currentDate())));
    }

    void setup_is_kept_in_a_section_of_its_own()
    {
        ProductionOnBus production;
        write_text("settings.ini", "[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n");
        const QString profile_path = production.folder.path("line 2.json");
        write_profile_file(bench_profile(), profile_path);
        production.open_window();
        Production_Window& window = *production.window;
        QCOMPARE(window.spinBox_address->value(), 127);
        QCOMPARE(window.comboBox_baudrate->currentText(), QStringLiteral("115200"));
        window.comboBox_device_type->setCurrentText("LUMTA-R");
        window.comboBox_pcb_version->setCurrentText("v1.1");
        window.lineEdit_firmware_version->setText("7");
        window.comboBox_operator->setCurrentText("Кузнецов Д.А.");
        window.spinBox_address->setValue(12);
        window.comboBox_baudrate->setCurrentText("19200");
        production.desk.files_to_choose << profile_path << production.folder.path("missing.json");
        window.pushButton_choose_profile_clicked();
        // A file that is no profile changes nothing.
        window.pushButton_choose_profile_clicked();
        QCOMPARE(production.desk.warnings.size(), 1);
        QVERIFY(production.desk.warnings.first().contains("missing.json"));
        QCOMPARE(window.label_profile->text(), QDir::toNativeSeparators(profile_path));
        window.close();
        QCOMPARE(production.closed, 1);

        // The main window's section stays first and as it was.
        QFile file("settings.ini");
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.startsWith("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n[PRODUCTION]\n"), qPrintable(text));
        QVERIFY(text.contains("operator = Кузнецов Д.А.\n"));

        production.open_window();
        Production_Window& reopened = *production.window;
        QCOMPARE(reopened.comboBox_device_type->currentText(), QStringLiteral("LUMTA-R"));
        QCOMPARE(reopened.comboBox_pcb_version->currentText(), QStringLiteral("v1.1"));
        QCOMPARE(reopened.lineEdit_firmware_version->text(), QStringLiteral("7"));
        QCOMPARE(reopened.comboBox_operator->currentText(), QStringLiteral("Кузнецов Д.А."));
        QCOMPARE(reopened.spinBox_address->value(), 12);
        QCOMPARE(reopened.comboBox_baudrate->currentText(), QStringLiteral("19200"));
        QCOMPARE(reopened.label_profile->text(), QDir::toNativeSeparators(profile_path));
        QCOMPARE(reopened.comboBox_port->currentText(), production.bus.port());
        reopened.close();

        // The saved port is gone: the main window's port, not merely the first listed.
        production.desk.ports = QStringList{"/dev/ttyUSB1", "COM3"};
        const QString main_port = SETTINGS.port;
        SETTINGS.port = QStringLiteral("COM3");
        production.open_window();
        SETTINGS.port = main_port;
        QCOMPARE(production.window->comboBox_port->currentText(), QStringLiteral("COM3"));
    }

    void verdicts_other_than_passed_data()
    {
        QTest::addColumn<std::optional<Verdict>>("verdict");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        QTest::newRow("rejected with a reason") << std::optional<Verdict>(Verdict{false, "35", "", "мигает строка 7"})
                                                << int(Production_Window::Result::rejected) << "мигает строка 7";
        QTest::newRow("rejected") << std::optional<Verdict>(Verdict{false, "", "", ""})
                                  << int(Production_Window::Result::rejected) << "признан браком оператором";
        QTest::newRow("no verdict") << std::optional<Verdict>() << int(Production_Window::Result::stopped)
                                    << "оценка оператора не дана";
    }

    void verdicts_other_than_passed()
    {
        QFETCH(std::optional<Verdict>, verdict);
        QFETCH(int, result);
        QFETCH(QString, reason);
        ProductionOnBus production;
        production.window->lineEdit_firmware_version->setText("101");
        production.desk.verdicts.push_back(verdict);
        production.next_display();
        const Production_Window::DisplayRecord& record = production.window->displays().front();
        QCOMPARE(int(record.result), result);
        QCOMPARE(record.reason, reason);
        QCOMPARE(record.serial_number, 1);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(1));
        QVERIFY(!QFileInfo::exists(this_month_report()));
        QCOMPARE(production.window->spinBox_serial->value(), 2);
    }

    void report_that_cannot_be_saved_is_kept_for_a_retry()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        production.next_display();
        const QByteArray before = file_bytes(this_month_report());
        {
            WriteProtection locked(this_month_report());
            if (!locked.active())
                QSKIP("no way to refuse writes here");
            production.plug_new_display();
            production.next_display();
            QCOMPARE(result_of(window, 1), Production_Window::Result::not_in_report);
            QVERIFY(window.displays().at(1).reason.contains("Закройте файл отчета"));
            QVERIFY(window.pushButton_retry_report->isEnabled());
            QCOMPARE(window.tableWidget_displays->item(1, 1)->text(), QStringLiteral("не записан в отчёт"));
            QVERIFY(window.label_counters->text().endsWith("Не записан в отчёт: 1"));
            window.pushButton_retry_report_clicked();  // still locked
            QCOMPARE(result_of(window, 1), Production_Window::Result::not_in_report);
        }
        QCOMPARE(file_bytes(this_month_report()), before);
        window.pushButton_retry_report_clicked();
        QCOMPARE(result_of(window, 1), Production_Window::Result::passed);
        QVERIFY(!window.pushButton_retry_report->isEnabled());
        QCOMPARE(XlsxWorkbook::open(this_month_report()).column_whole_numbers(REPORT_SERIAL_COLUMN),
                 (std::vector<qint64>{1, 2}));
        QStringList report_lines;
        for (const QStringList& fields : log_lines()) {
            if (fields.value(2) == QStringLiteral("Отчёт"))
                report_lines << fields.value(1) + ' ' + fields.value(3);
        }
        QCOMPARE(report_lines, (QStringList{"1 записан", "2 не записан", "2 не записан", "2 записан"}));
    }

    void stop_during_the_functional_test_reboots_the_display()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        window.test_mode_pauses = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
        window.pushButton_next_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(has_command(production.bus.display().commands(), COMMAND_DISPLAY_PICTURE), 30000);
        window.pushButton_stop_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(!window.display_in_progress(), 30000);
        QCOMPARE(result_of(window, 0), Production_Window::Result::stopped);
        QVERIFY(window.displays().front().reason.contains("Проверка функционирования"));
        QCOMPARE(production.bus.display().commands().back(), COMMAND_REBOOT);
        QVERIFY(production.desk.verdicts_asked.isEmpty());
        QVERIFY(window.pushButton_next->isEnabled());
    }

    void closing_mid_run_asks_then_stops_cleanly()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.show();
        window.lineEdit_firmware_version->setText("101");
        window.test_mode_pauses = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
        window.pushButton_next_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(has_command(production.bus.display().commands(), COMMAND_DISPLAY_PICTURE), 30000);

        production.desk.answer_yes = false;
        QVERIFY(!window.close());
        QCOMPARE(production.desk.questions.size(), 1);
        QVERIFY(production.desk.questions.first().contains("Идёт проверка прибора"));
        QVERIFY(window.display_in_progress());
        QCOMPARE(production.closed, 0);

        production.desk.answer_yes = true;
        QVERIFY(window.close());
        QCOMPARE(production.closed, 1);
        QVERIFY(!window.display_in_progress());
        QVERIFY(!window.worker());
        QCOMPARE(result_of(window, 0), Production_Window::Result::stopped);
        QCOMPARE(production.bus.display().commands().back(), COMMAND_REBOOT);
        QCOMPARE(log_outcomes(), QStringList{"1 прерван"});
    }

    void enter_starts_the_next_display()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        window.show();
        QTest::keyClick(window.lineEdit_firmware_version, Qt::Key_Return);
        QCOMPARE(window.displays().size(), size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(!window.display_in_progress(), 60000);
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        // A held key's repeats start nothing.
        QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(&window, &repeated);
        QCOMPARE(window.displays().size(), size_t(1));
        // Not while a display is under way.
        window.test_mode_pauses = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
        production.plug_new_display();
        QTest::keyClick(&window, Qt::Key_Enter);
        QTest::keyClick(&window, Qt::Key_Enter);
        QCOMPARE(window.displays().size(), size_t(2));
        window.pushButton_stop_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(!window.display_in_progress(), 30000);
    }

    void verdict_dialog_asks_for_both_currents()
    {
        Verdict_Dialog dialog(nullptr, 1234);
        QVERIFY(dialog.windowTitle().contains("1234"));
        QVERIFY(!dialog.pushButton_passed->isEnabled());
        QTest::keyClicks(dialog.lineEdit_standby_current, "3a5");
        QCOMPARE(dialog.lineEdit_standby_current->text(), QStringLiteral("35"));
        QVERIFY(!dialog.pushButton_passed->isEnabled());
        QTest::keyClicks(dialog.lineEdit_fire_current, "1234567");
        QCOMPARE(dialog.lineEdit_fire_current->text(), QStringLiteral("12345"));
        QVERIFY(dialog.pushButton_passed->isEnabled());
        QTest::mouseClick(dialog.pushButton_passed, Qt::LeftButton);
        QVERIFY(dialog.verdict());
        QVERIFY(dialog.verdict()->passed);
        QCOMPARE(dialog.verdict()->fire_current, QStringLiteral("12345"));

        Verdict_Dialog rejecting(nullptr, 1235);
        rejecting.lineEdit_remark->setText("  нет звука ");
        QTest::mouseClick(rejecting.pushButton_rejected, Qt::LeftButton);
        QVERIFY(rejecting.verdict());
        QVERIFY(!rejecting.verdict()->passed);
        QCOMPARE(rejecting.verdict()->remark, QStringLiteral("нет звука"));

        Verdict_Dialog closed(nullptr, 1236);
        closed.reject();
        QVERIFY(!closed.verdict());
    }

    void opened_from_the_main_window_which_stays_blocked()
    {
        WindowOnBus fixture;
        LUMTA_App& main = *fixture.window;
        FakeOperator desk;
        main.production_services = desk.services();
        main.test_mode_pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
        QVERIFY(main.action_production->isEnabled());  // no poll needed

        main.action_production->trigger();
        QVERIFY(main.production_window);
        Production_Window& production = *main.production_window;
        QVERIFY(production.isVisible());
        QVERIFY(!main.groupBox_connection->isEnabled());
        QVERIFY(!main.pushButton_device_search->isEnabled());
        QVERIFY(!main.action_production->isEnabled());
        QVERIFY(!main.action_apply_profile->isEnabled());
        QVERIFY(main.action_traffic_log->isEnabled());
        QCOMPARE(production.comboBox_port->currentText(), fixture.bus.port());
        QCOMPARE(production.comboBox_device_type->count(), int(main.device_types_list->size()));

        production.lineEdit_firmware_version->setText("101");
        production.pushButton_next_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(!production.display_in_progress(), 60000);
        QCOMPARE(result_of(production, 0), Production_Window::Result::passed);
        QCOMPARE(fixture.bus.display().state().identity[2], uint16_t(1));

        // Closed, it gives the main window back as the search window does: poll first.
        QVERIFY(production.close());
        QVERIFY(!main.production_window);
        QVERIFY(main.groupBox_connection->isEnabled());
        QVERIFY(main.pushButton_device_search->isEnabled());
        QVERIFY(!main.groupBox_input_1->isEnabled());
        QVERIFY(main.action_production->isEnabled());
        main.pushButton_send_mb_request_clicked();
        QCOMPARE(main.label_serial->text(), QStringLiteral("1"));
    }

    void closing_the_main_window_mid_run_asks_first()
    {
        WindowOnBus fixture;
        LUMTA_App& main = *fixture.window;
        FakeOperator desk;
        main.production_services = desk.services();
        main.test_mode_pauses = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
        main.show();
        main.action_production->trigger();
        Production_Window& production = *main.production_window;
        production.lineEdit_firmware_version->setText("101");
        production.pushButton_next_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(has_command(fixture.bus.display().commands(), COMMAND_DISPLAY_PICTURE), 30000);

        desk.answer_yes = false;
        QVERIFY(!main.close());
        QVERIFY(main.isVisible());
        QVERIFY(main.production_window);
        QVERIFY(production.display_in_progress());

        desk.answer_yes = true;
        QVERIFY(main.close());
        QVERIFY(!main.production_window);
        QCOMPARE(fixture.bus.display().commands().back(), COMMAND_REBOOT);
        QCOMPARE(log_outcomes(), QStringList{"1 прерван"});
    }

    void port_that_cannot_be_opened_is_told()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        window.comboBox_port->addItem(production.folder.path("no-such-port"));
        window.comboBox_port->setCurrentIndex(window.comboBox_port->count() - 1);
        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::silent);
        QCOMPARE(window.label_step->text(), QStringLiteral("Порт %1 не открывается: проверьте подключение")
                                                .arg(production.folder.path("no-such-port")));
        QCOMPARE(window.spinBox_serial->value(), 1);
    }
};

QTEST_MAIN(TestProductionWindow)
#include "test_production_window.moc"
