// The window "Серийный выпуск" against the simulated display: a run of several
// displays, the serial numbers across a restart, the report, the log, stops,
// bad input, the setup kept in settings.ini.

#include "tests/ui_production/production_fixture.h"
#include "tests/ui_main/xlsx_test_support.h"
#include "ui/main/report_writer.h"

#include <QtTest>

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
    QList<QStringList> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // The fields the tests look at hold no quoted comma.
        QStringList fields;
        QString field;
        bool quoted = false;
        for (const QChar c : QString::fromUtf8(line)) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                fields << std::exchange(field, QString());
            else
                field += c;
        }
        lines << (fields << field);
    }
    return lines;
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
    }

    // The run: a good display, a silent one, one whose read-back differs,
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
        QCOMPARE(log_lines().first(), (QStringList{"time", "serial_number", "step", "result", "detail", "seconds"}));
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
};

QTEST_MAIN(TestProductionWindow)
#include "test_production_window.moc"
