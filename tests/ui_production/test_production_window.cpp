// The window "Серийный выпуск" against the simulated display: a run of several
// displays, the serial numbers across a restart, the report, the log, stops,
// bad input, the setup kept in settings.ini.

#include "app/application_font.h"
#include "core/settings.h"
#include "services/production/verdict.h"
#include "services/production/report_writer.h"
#include "tests/support/csv_rows.h"
#include "tests/support/text_fit.h"
#include "tests/support/xlsx_test_support.h"
#include "tests/ui_production/production_fixture.h"
#include "ui/production/current_limits_dialog.h"
#include "ui/production/store_settings_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>
#include <QtTest>

using namespace services;
using namespace widgets;

Q_DECLARE_METATYPE(std::vector<qint64>)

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

// The serial numbers of this month's report, in row order.
std::vector<qint64> report_serials()
{
    if (!QFileInfo::exists(this_month_report()))
        return {};
    return XlsxWorkbook::open(this_month_report()).column_whole_numbers(REPORT_SERIAL_COLUMN);
}

// "step result" of every log line of a display's attempt, and the details of those lines.
QStringList attempt_steps(int attempt, QStringList* details = nullptr)
{
    QStringList steps;
    for (const QStringList& fields : log_lines()) {
        if (fields.value(6) != QString::number(attempt))
            continue;
        steps << fields.value(2) + ' ' + fields.value(3);
        if (details)
            *details << fields.value(4);
    }
    return steps;
}

// The widgets Tab visits from `first`, in order, until it comes back.
QList<QWidget*> tab_order(QWidget* first)
{
    QList<QWidget*> order{first};
    for (QWidget* widget = first->nextInFocusChain(); widget != first; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(first->window()) && widget->isEnabled())
            order << widget;
    }
    return order;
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

// Rows of the production store in the working folder, each row's columns joined by '|'.
QStringList store_rows(const QString& statement, const QString& path = PRODUCTION_STORE_FILENAME)
{
    const QString connection = QUuid::createUuid().toString();
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery query(db);
        if (!query.exec(statement))
            throw std::runtime_error(query.lastError().text().toStdString());
        while (query.next()) {
            QStringList columns;
            for (int column = 0; column < query.record().count(); ++column)
                columns << query.value(column).toString();
            rows << columns.join('|');
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

// Rows of the production store `settings` names, each row's columns joined by '|'.
QStringList store_rows(const QString& statement, const StoreSettings& settings)
{
    const ProductionStore store(settings);
    QSqlQuery query(store.database());
    if (!query.exec(statement))
        throw std::runtime_error(query.lastError().text().toStdString());
    QStringList rows;
    while (query.next()) {
        QStringList columns;
        for (int column = 0; column < query.record().count(); ++column)
            columns << query.value(column).toString();
        rows << columns.join('|');
    }
    return rows;
}

// A PostgreSQL server of the test's own (tests/support/postgres-cluster.sh),
// apart from the one the store's tests share, which it may stop and start
// again; removed when the object goes.
class OwnPostgres {
public:
    explicit OwnPostgres(QString state) : state_(std::move(state))
    {
        run(QStringLiteral("start"));
        host_ = QString::fromUtf8(file_bytes(QDir(state_).filePath(QStringLiteral("host")))).trimmed();
        // The password as a bench's .pgpass holds it.
        qputenv("PGPASSFILE", QDir(state_).filePath(QStringLiteral("pgpass")).toUtf8());
    }
    ~OwnPostgres() { QProcess::execute(QStringLiteral(POSTGRES_CLUSTER_SCRIPT), {QStringLiteral("stop"), state_}); }
    OwnPostgres(const OwnPostgres&) = delete;
    OwnPostgres& operator=(const OwnPostgres&) = delete;

    // Stops the server, keeping its data; and starts it again.
    void halt() { run(QStringLiteral("halt")); }
    void resume() { run(QStringLiteral("resume")); }

    StoreSettings settings() const
    {
        StoreSettings settings;
        settings.backend = StoreBackend::postgresql;
        settings.connection_name = QStringLiteral("цех");
        settings.host = host_;
        settings.database = QStringLiteral("postgres");
        settings.user = QStringLiteral("lumta");
        settings.bench = QStringLiteral("Стенд 1");
        return settings;
    }

private:
    void run(const QString& action) const
    {
        if (QProcess::execute(QStringLiteral(POSTGRES_CLUSTER_SCRIPT), {action, state_}) != 0)
            throw std::runtime_error("postgres-cluster.sh " + action.toStdString() + " failed");
    }

    QString state_;
    QString host_;
};

// Another program's connection to a SQLite store, holding it for writing
// (BEGIN EXCLUSIVE: nobody else reads or writes it) until the object goes.
class LockedStore {
public:
    explicit LockedStore(const QString& path) : connection_(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path);
        QSqlQuery lock(db);
        if (!db.open() || !lock.exec(QStringLiteral("BEGIN EXCLUSIVE")))
            throw std::runtime_error("cannot lock " + path.toStdString());
    }
    ~LockedStore()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }
    LockedStore(const LockedStore&) = delete;
    LockedStore& operator=(const LockedStore&) = delete;

private:
    QString connection_;
};

// The store in a folder of its own, which a test can take away and bring back.
void use_store_in(const QString& folder)
{
    StoreSettings store;
    store.sqlite_path = QDir(folder).filePath(PRODUCTION_STORE_FILENAME);
    store.bench = QStringLiteral("Стенд 1");
    write_store_settings(SETTINGS, store);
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
        production.choose_setup();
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
        QVERIFY2(window.displays().at(2).reason.contains("Яркость (ток матрицы): записано «1825», на дисплее «2000»"),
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
        QCOMPARE(window.tableWidget_displays->item(2, 2)->text(), QStringLiteral("брак"));

        // The program starts anew: the numbers given to rejected and stopped
        // displays are in no report, and still none is given twice.
        window.close();
        production.open_window();
        QCOMPARE(production.window->spinBox_serial->value(), 1504);
        QCOMPARE(production.window->comboBox_device_type->currentText(), QStringLiteral("LUMTA-C IP65"));
        production.window->spinBox_serial->setValue(1502);  // typed by hand: only for a check again
        production.plug_new_display();
        production.desk.answer_yes = false;
        production.window->pushButton_next_clicked();
        QVERIFY(!production.window->display_in_progress());
        QCOMPARE(production.desk.questions.size(), 1);
        QVERIFY2(production.desk.questions.first().contains("Серийный номер 1502 уже выдан этим стендом (проверок: 1)"),
                 qPrintable(production.desk.questions.first()));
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
        production.choose_setup();
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText(fault == 0 ? "" : fault == 1 ? "70000" : "101");
        if (fault == 2) {
            production.window.reset();
            Production_Window::ResourceLists lists = shipped_lists();
            lists.device_types.reset();
            production.window = std::make_unique<Production_Window>(nullptr, lists, production.desk.services());
            production.choose_setup();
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
        production.desk.main_window_port = QStringLiteral("COM3");
        production.open_window();
        QCOMPARE(production.window->comboBox_port->currentText(), QStringLiteral("COM3"));
    }

    // The operator's reject reaches the list, the log and the number; what each
    // verdict gives is the run's verdict table (test_production_run).
    void rejected_display_is_listed_and_logged()
    {
        ProductionOnBus production;
        production.window->lineEdit_firmware_version->setText("101");
        production.desk.verdicts.push_back(Verdict{false, "35", "", "мигает строка 7"});
        production.next_display();
        const Production_Window::DisplayRecord& record = production.window->displays().front();
        QCOMPARE(record.result, Production_Window::Result::rejected);
        QCOMPARE(record.reason, QStringLiteral("мигает строка 7"));
        QCOMPARE(production.window->tableWidget_displays->item(0, 4)->text(), QStringLiteral("мигает строка 7"));
        QCOMPARE(record.serial_number, 1);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(1));
        QVERIFY(!QFileInfo::exists(this_month_report()));
        QCOMPARE(production.window->spinBox_serial->value(), 2);

        // Every line of the display, the poll before its number too, carries its attempt.
        QVERIFY(record.attempt > 0);
        QStringList details;
        const QStringList steps = attempt_steps(record.attempt, &details);
        QCOMPARE(steps.size(), log_lines().size() - 1);
        QCOMPARE(steps.first(), QStringLiteral("Опрос выполнен"));
        QCOMPARE(details.first(), QStringLiteral("на дисплее серийный номер 1234"));
        const int verdict_line = steps.indexOf(QRegularExpression("Оценка оператора .*"));
        QCOMPARE(steps.at(verdict_line).mid(QStringLiteral("Оценка оператора ").size()) + ": "
                     + details.at(verdict_line),
                 QStringLiteral("брак: ток «Дежурный» 35 мА, ток «Пожар» не измерен, мигает строка 7"));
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
            QCOMPARE(window.tableWidget_displays->item(1, 2)->text(), QStringLiteral("не записан в отчёт"));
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
        // The headline and the log's outcome follow the saved row.
        QCOMPARE(window.label_step->text(), QStringLiteral("Записаны в отчёт: № 2."));
        QCOMPARE(log_outcomes(), (QStringList{"1 годен", "2 не записан в отчёт", "2 годен"}));
        QCOMPARE(attempt_steps(window.displays().at(1).attempt).last(), QStringLiteral("Итог годен"));
    }

    // Enter pressed again on a display that passed and is still connected: it
    // already carries a number of this bench, so the operator is asked first.
    // A second report row refused is the run's report_row table (test_production_run).
    void display_of_this_bench_is_asked_about_data()
    {
        QTest::addColumn<QList<bool>>("answers");  // check it again? then: a second report row?
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<std::vector<qint64>>("report");
        QTest::newRow("not checked again")
            << QList<bool>{false} << int(Production_Window::Result::stopped)
            << "на дисплее серийный номер 1, уже выданный этим стендом; повторная проверка не выбрана"
            << std::vector<qint64>{1};
        QTest::newRow("checked again and accepted again") << QList<bool>{true, true}
                                                          << int(Production_Window::Result::passed) << ""
                                                          << std::vector<qint64>{1, 1};
    }

    void display_of_this_bench_is_asked_about()
    {
        QFETCH(QList<bool>, answers);
        QFETCH(int, result);
        QFETCH(QString, reason);
        QFETCH(std::vector<qint64>, report);
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);

        sim::Display& display = production.bus.display();
        display.clear_log();
        production.desk.answers = std::deque<bool>(answers.begin(), answers.end());
        production.next_display();
        const Production_Window::DisplayRecord& record = window.displays().at(1);
        QCOMPARE(int(record.result), result);
        QCOMPARE(record.reason, reason);
        QCOMPARE(record.serial_number, 1);
        QCOMPARE(production.desk.questions.size(), answers.size());
        QVERIFY2(production.desk.questions.first().contains(
                     "На дисплее серийный номер 1: этот номер уже выдан этим стендом (проверок: 1, прибор в отчёте)"),
                 qPrintable(production.desk.questions.first()));
        if (answers.size() > 1)
            QVERIFY(production.desk.questions.at(1).contains("Прибор № 1 уже есть в отчёте"));
        QCOMPARE(display.state().identity[2], uint16_t(1));
        QCOMPARE(window.spinBox_serial->value(), 2);  // no number used up
        QCOMPARE(report_serials(), report);

        QStringList details;
        const QStringList steps = attempt_steps(record.attempt, &details);
        QVERIFY(record.attempt != window.displays().at(0).attempt);
        QCOMPARE(steps.first(), QStringLiteral("Опрос выполнен"));
        QCOMPARE(details.first(), QStringLiteral("на дисплее серийный номер 1, уже выданный этим стендом"));
        if (!answers.first()) {
            QVERIFY(display.commands().empty());
            QCOMPARE(record.check, 0);
            QCOMPARE(steps, (QStringList{"Опрос выполнен", "Итог прерван"}));
            return;
        }
        QCOMPARE(record.check, 2);
        QCOMPARE(window.tableWidget_displays->item(1, 1)->text(), QStringLiteral("2-я"));
        // The run's words at the end reach the window.
        QCOMPARE(window.label_step->text(),
                 QStringLiteral("Прибор № 1 годен, записан в отчёт. Подключите следующий дисплей."));
        QCOMPARE(window.statusbar->currentMessage(), window.label_step->text());
        QVERIFY(details.at(steps.indexOf("Идентификация выполнен")).endsWith(", повторная проверка (2-я)"));
        QCOMPARE(SerialLedger().read().find(1)->checks, 2);
    }

    // A display that failed is checked again under its own number: found on the
    // display, or typed by the operator when the display never took it.
    void failed_display_is_checked_again_under_its_own_number()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        production.choose_bench_profile();
        sim::Display& display = production.bus.display();

        // Its brightness is not taken: rejected with number 1 on it; then mended.
        sim::DisplayOptions dropping = display_at(127);
        dropping.ignored_command = COMMAND_SET_POWER_THRESHOLD_GLOBAL;
        production.plug_new_display(dropping);
        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::rejected);
        display.set_options(display_at(127));
        production.next_display();
        QCOMPARE(result_of(window, 1), Production_Window::Result::passed);
        QCOMPARE(window.displays().at(1).serial_number, 1);
        QCOMPARE(window.displays().at(1).check, 2);
        QCOMPARE(production.desk.questions.size(), 1);  // in no report yet: no second question
        QCOMPARE(report_serials(), std::vector<qint64>{1});
        QCOMPARE(display.state().power_threshold, uint16_t(1825));

        // Its identity is not taken: rejected with number 2, which is on no display.
        sim::DisplayOptions deaf = display_at(127);
        deaf.ignored_command = COMMAND_SEND_DEVICE_INFORMATION;
        production.plug_new_display(deaf);
        production.next_display();
        QCOMPARE(result_of(window, 2), Production_Window::Result::rejected);
        QCOMPARE(window.displays().at(2).serial_number, 2);
        QCOMPARE(display.state().identity[2], uint16_t(1234));
        QCOMPARE(window.spinBox_serial->value(), 3);
        display.set_options(display_at(127));
        window.spinBox_serial->setValue(2);
        production.next_display();
        QVERIFY2(production.desk.questions.last().contains("Серийный номер 2 уже выдан этим стендом (проверок: 1)."),
                 qPrintable(production.desk.questions.last()));
        QCOMPARE(result_of(window, 3), Production_Window::Result::passed);
        QCOMPARE(display.state().identity[2], uint16_t(2));
        QCOMPARE(window.tableWidget_displays->item(3, 1)->text(), QStringLiteral("2-я"));
        QCOMPARE(window.spinBox_serial->value(), 3);
        QCOMPARE(report_serials(), (std::vector<qint64>{1, 2}));
    }

    // The operator says "check it again", but meanwhile another display was
    // plugged in: it gets nothing, least of all the other one's number.
    void display_swapped_while_asked_is_not_touched()
    {
        ProductionOnBus production;
        production.window->lineEdit_firmware_version->setText("101");
        production.next_display();
        production.desk.while_asked = [&production] { production.plug_new_display(); };
        production.next_display();
        const Production_Window::DisplayRecord& record = production.window->displays().at(1);
        QCOMPARE(record.result, Production_Window::Result::stopped);
        QCOMPARE(record.reason, QStringLiteral("на дисплее серийный номер 1234, а не 1: подключён другой прибор"));
        QVERIFY(production.bus.display().commands().empty());
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(1234));
        QCOMPARE(SerialLedger().read().find(1)->checks, 1);
    }

    // A failure of the PC is no fault of the display: «прерван», told in the window.
    void pc_failure_stops_the_display_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("serial_on_display");
        QTest::newRow("ledger unreadable before the identity")
            << 0 << "ошибка на компьютере: Невозможно прочитать файл production_logs/last_serial.txt" << 1234;
        QTest::newRow("log cannot be written during the profile")
            << 2 << "ошибка на компьютере: Журнал выпуска не записан: Невозможно открыть журнал выпуска" << 1;
    }

    void pc_failure_stops_the_display()
    {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        QFETCH(int, serial_on_display);
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        production.choose_bench_profile();
        const QString ledger_path = SerialLedger().path();
        const QString log_path = production_log_path(PRODUCTION_LOGS_FOLDER, QDate::currentDate());
        // A directory in a file's place stops reads and writes for root too.
        const auto replace_by_folder = [](const QString& path) {
            QFile::remove(path);
            QDir().mkdir(path);
        };
        bool done = false;
        production.bus.display().set_request_hook([&](const sim::Request& request) {
            if (done)
                return;
            if (fault == 0 && request.function == 4) {
                replace_by_folder(ledger_path);
                done = true;
            } else if (fault == 2 && request.function == 6 && request.address == COMMAND_REGISTER &&
                       request.values.at(0) == COMMAND_SEND_PICTURE_PART1) {
                replace_by_folder(log_path);
                done = true;
            }
        });
        production.next_display();
        production.bus.display().set_request_hook({});

        const Production_Window::DisplayRecord& record = window.displays().front();
        QCOMPARE(record.result, Production_Window::Result::stopped);
        QVERIFY2(record.reason.startsWith(reason), qPrintable(record.reason));
        QCOMPARE(window.label_step->text(), fault == 2 ? QStringLiteral("Прибор № 1: прерван") : QStringLiteral("Прерван"));
        QVERIFY(!window.label_warning->isHidden());
        QVERIFY2(window.label_warning->text().contains(reason.mid(QStringLiteral("ошибка на компьютере: ").size())),
                 qPrintable(window.label_warning->text()));
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(serial_on_display));
        QVERIFY(production.desk.verdicts_asked.isEmpty());
        QVERIFY(!QFileInfo::exists(this_month_report()));
    }

    // Another program in this working folder gave the proposed number while the
    // display was polled: the pool goes on above the ledger, and the display
    // gets the next number.
    void number_given_by_another_program_meanwhile_is_passed_over()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        std::atomic<bool> done{false};
        production.bus.display().set_request_hook([&](const sim::Request& request) {
            if (!done && request.function == 4) {
                done = true;
                SerialLedger(PRODUCTION_LOGS_FOLDER).claim(1);
            }
        });
        production.next_display();
        production.bus.display().set_request_hook({});
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        QCOMPARE(window.displays().front().serial_number, 2);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(2));
        QCOMPARE(window.spinBox_serial->value(), 3);
        QCOMPARE(SerialLedger().read().find(1)->checks, 1);
        QCOMPARE(SerialLedger().read().find(2)->checks, 1);
    }

    // The field shows the number the display will get, however other benches
    // and programs took numbers meanwhile; a typed number moves the shared
    // pool only when the operator agrees to skip the numbers between, and not
    // at all when it is far ahead.
    void typed_serial_number_moves_the_pool_only_when_agreed()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        QCOMPARE(window.spinBox_serial->value(), 1);
        StoreSettings other = read_store_settings(SETTINGS);
        other.bench = QStringLiteral("Стенд 2");
        const auto other_bench_takes = [&other](int count) {
            ProductionStore store(other);
            for (int taken = 0; taken < count; ++taken)
                store.allocate_serial(other.bench);
        };
        const auto focus_serial = [&window] {
            QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
            QApplication::sendEvent(window.spinBox_serial, &focus);
        };
        // Another bench took 1 to 7: the field says so when the operator comes to it.
        other_bench_takes(7);
        QCOMPARE(window.spinBox_serial->value(), 1);
        focus_serial();
        QCOMPARE(window.spinBox_serial->value(), 8);
        QVERIFY2(window.label_serial_hint->text().contains("в пуле базы: 7"),
                 qPrintable(window.label_serial_hint->text()));

        // 100 typed: asked once; «Нет» gives nothing and sends nothing.
        window.spinBox_serial->setValue(100);
        focus_serial();  // a typed number stays
        QCOMPARE(window.spinBox_serial->value(), 100);
        production.desk.answers = {false};
        window.pushButton_next_clicked();
        QCOMPARE(production.desk.questions.size(), 1);
        QVERIFY2(production.desk.questions.first().contains("номера 8…99 не будут выданы"),
                 qPrintable(production.desk.questions.first()));
        QVERIFY(window.displays().empty());
        QVERIFY(production.bus.display().requests().empty());
        QCOMPARE(ProductionStore(other).last_serial(), 7);
        // «Да»: the display gets 100, and the field the pool's next.
        production.next_display();
        QCOMPARE(production.desk.questions.size(), 2);
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(100));
        QCOMPARE(window.spinBox_serial->value(), 101);

        // A typo far ahead is refused with its reason: nothing sent, the pool stays.
        production.plug_new_display();
        window.spinBox_serial->setValue(5000);
        window.pushButton_next_clicked();
        QCOMPARE(production.desk.warnings.size(), 1);
        QVERIFY2(production.desk.warnings.first().contains("слишком далеко от следующего свободного (101)"),
                 qPrintable(production.desk.warnings.first()));
        QCOMPARE(window.displays().size(), size_t(1));
        QVERIFY(production.bus.display().requests().empty());
        QCOMPARE(ProductionStore(other).last_serial(), 100);

        // The proposal again, overtaken by another bench: Enter gives the display the pool's next.
        focus_serial();
        QCOMPARE(window.spinBox_serial->value(), 5000);
        window.spinBox_serial->setValue(101);
        other_bench_takes(3);
        QTest::keyClick(window.spinBox_serial, Qt::Key_Return);
        QCOMPARE(window.displays().size(), size_t(2));
        QCOMPARE(production.desk.questions.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!window.display_in_progress(), 60000);
        QCOMPARE(window.displays().at(1).serial_number, 104);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(104));
        QCOMPARE(window.spinBox_serial->value(), 105);

        // Another bench takes a number while a display is checked: after it, the field shows the pool's next.
        production.plug_new_display();
        std::atomic<bool> taken{false};
        production.bus.display().set_request_hook([&](const sim::Request& request) {
            if (!taken && request.function == 16) {
                taken = true;
                other_bench_takes(1);
            }
        });
        production.next_display();
        production.bus.display().set_request_hook({});
        QVERIFY(taken);
        QCOMPARE(window.displays().at(2).serial_number, 105);
        QCOMPARE(window.spinBox_serial->value(), 107);
    }

    // A record of the journal that the store cannot take for what it holds is
    // set aside with a red message naming it; the line goes on, and the other
    // records are stored.
    void bad_journal_record_is_set_aside_and_the_line_goes_on()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        const auto step = [](const QString& time, const QJsonValue& serial, const QString& source) {
            return QJsonObject{{"bench", "Стенд 1"},
                               {"steps", QJsonArray{QJsonObject{{"time", time},
                                                                {"serial", serial},
                                                                {"attempt", 3},
                                                                {"step", "Опрос"},
                                                                {"result", "выполнен"},
                                                                {"source", source}}}}};
        };
        const QJsonArray journal{step("вчера", 1501, "run:bad-time"),
                                 step("2026-12-16T15:40:01.000Z", "1501", "run:text"),
                                 step("2026-12-16T15:40:02.000Z", 1502, "run:good")};
        QVERIFY(QDir().mkpath(PRODUCTION_LOGS_FOLDER));
        write_text(StoreJournal().path(), QJsonDocument(journal).toJson());
        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        const QString rejected_path = QDir(PRODUCTION_LOGS_FOLDER).filePath("store_journal_rejected.json");
        const QString warning = window.label_warning->text();
        QVERIFY2(warning.contains(QDir::toNativeSeparators(rejected_path)), qPrintable(warning));
        QVERIFY2(warning.contains("время «\"вчера\"» — не время"), qPrintable(warning));
        QVERIFY2(warning.contains("серийный номер «\"1501\"» — не целое число"), qPrintable(warning));
        QVERIFY(!warning.contains("восстановится"));
        QVERIFY(!QFileInfo::exists(StoreJournal().path()));
        QCOMPARE(store_rows("SELECT serial FROM steps WHERE source = 'run:good'"), QStringList{"1502"});
        QCOMPARE(store_rows("SELECT count(*) FROM steps WHERE source IN ('run:bad-time', 'run:text')"),
                 QStringList{"0"});
        QFile rejected(rejected_path);
        QVERIFY(rejected.open(QIODevice::ReadOnly));
        const QJsonArray set_aside = QJsonDocument::fromJson(rejected.readAll()).array();
        QCOMPARE(set_aside.size(), 2);
        QCOMPARE(set_aside.at(0).toObject().value("record"), journal.at(0));
        QCOMPARE(set_aside.at(1).toObject().value("record"), journal.at(1));
    }

    void production_logs_unusable_is_told_and_nothing_is_sent()
    {
        ProductionOnBus production;
        QVERIFY(QDir(PRODUCTION_LOGS_FOLDER).removeRecursively());
        write_text(PRODUCTION_LOGS_FOLDER, "not a folder\n");
        production.window->lineEdit_firmware_version->setText("101");
        production.window->pushButton_next_clicked();
        QCOMPARE(production.desk.warnings.size(), 1);
        QVERIFY2(production.desk.warnings.first().contains("Невозможно создать папку production_logs"),
                 qPrintable(production.desk.warnings.first()));
        QVERIFY(production.window->displays().empty());
        QVERIFY(production.bus.display().requests().empty());
        QVERIFY(!production.window->label_warning->isHidden());
        QVERIFY(production.window->label_warning->text().contains("Невозможно создать папку production_logs"));
    }

    // Two programs run production in one working folder: each window says so.
    void second_program_in_the_folder_is_told()
    {
        ProductionOnBus production;
        Production_Window& first = *production.window;
        QVERIFY(first.label_warning->isHidden());
        // Left by a program that ended without closing its window: not told, and removed.
        QProcess ended;
        ended.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
        QVERIFY(ended.waitForStarted());
        const qint64 ended_pid = ended.processId();
        QVERIFY(ended.waitForFinished());
        const QString left_behind = QDir(PRODUCTION_LOGS_FOLDER).filePath(PRODUCTION_WINDOW_LOCK_PREFIX + "ended.lock");
        write_text(left_behind, QStringLiteral("%1\nlumta-configurator\n%2\n")
                                    .arg(ended_pid)
                                    .arg(QSysInfo::machineHostName())
                                    .toUtf8());

        Production_Window second(nullptr, shipped_lists(), production.desk.services());
        const QString told = QStringLiteral("«Серийный выпуск» открыт и в другой программе (процесс %1 на компьютере «%2»)")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QSysInfo::machineHostName());
        QVERIFY(!second.label_warning->isHidden());
        QVERIFY2(second.label_warning->text().contains(told), qPrintable(second.label_warning->text()));
        QCOMPARE(second.label_warning->text().count("процесс"), 1);
        QVERIFY(!QFileInfo::exists(left_behind));
        // The first window sees the second when the next display starts.
        first.lineEdit_firmware_version->clear();  // refused: no display is needed for the look
        first.pushButton_next_clicked();
        QVERIFY(first.label_warning->text().contains(told));
        second.close();
    }

    // On first use nothing is taken for the identity and the operator: the run asks.
    void setup_is_asked_for_until_chosen()
    {
        ProductionOnBus production;
        production.open_window();  // as on the first day: nothing chosen yet
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        QCOMPARE(window.comboBox_device_type->currentIndex(), -1);
        window.pushButton_next_clicked();
        window.comboBox_device_type->setCurrentIndex(1);
        window.pushButton_next_clicked();
        QCOMPARE(production.desk.warnings,
                 (QStringList{"Серийный выпуск|Выберите тип прибора, версию платы и оператора: они записываются в "
                              "прибор и в отчёт.",
                              "Серийный выпуск|Выберите версию платы и оператора: они записываются в прибор и в отчёт."}));
        QVERIFY(production.bus.display().requests().empty());
        window.comboBox_pcb_version->setCurrentIndex(1);
        window.comboBox_operator->setCurrentIndex(1);
        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        QCOMPARE(production.bus.display().state().identity[0],
                 uint16_t(resource_number(shipped_lists().device_types, window.comboBox_device_type->itemText(1),
                                          DEVICE_TYPES_FILENAME)));
        // Chosen once, kept: the next day starts with them.
        window.close();
        production.open_window();
        QCOMPARE(production.window->comboBox_device_type->currentIndex(), 1);
        QCOMPARE(production.window->comboBox_operator->currentIndex(), 1);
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

    void a_run_leaves_the_main_windows_link_as_it_was_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("passed with a profile") << false;
        QTest::newRow("stopped in the functional test") << true;
    }
    // The run talks to the bench's display over a link of its own: the main
    // window's link, to another display, is the same link after the run, and
    // nothing was sent through it.
    void a_run_leaves_the_main_windows_link_as_it_was()
    {
        QFETCH(bool, stopped);
        SimBus main_windows_bus({display_at(12, 5)});
        modbus_init(main_windows_bus.port(), 12, 19200);
        const std::shared_ptr<ModbusInstrument> before = MB_INSTRUMENT.get();
        main_windows_bus.display().clear_log();

        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        sim::Display& display = production.bus.display();
        if (stopped) {
            window.test_mode_pauses = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
            window.pushButton_next_clicked();
            QTRY_VERIFY_WITH_TIMEOUT(has_command(display.commands(), COMMAND_DISPLAY_PICTURE), 30000);
            window.pushButton_stop_clicked();
            QTRY_VERIFY_WITH_TIMEOUT(!window.display_in_progress(), 30000);
            QCOMPARE(result_of(window, 0), Production_Window::Result::stopped);
        } else {
            production.choose_bench_profile();
            production.next_display();
            QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
            QCOMPARE(picture_image(display.state().picture_input2), gradient(48, 100));
        }
        QCOMPARE(display.state().identity[2], uint16_t(window.displays().front().serial_number));
        QCOMPARE(display.commands().back(), COMMAND_REBOOT);

        const std::shared_ptr<ModbusInstrument> after = MB_INSTRUMENT.get();
        QCOMPARE(after, before);
        QCOMPARE(after->port(), main_windows_bus.port());
        QCOMPARE(after->slave_address(), 12);
        QCOMPARE(after->baudrate(), 19200);
        QVERIFY(main_windows_bus.display().requests().empty());
        MB_INSTRUMENT.set(nullptr);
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

    // The bench's display behind an Ethernet gateway: the whole run, pictures
    // included, goes through it as through a serial port.
    void run_over_a_gateway_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("Modbus TCP") << "tcp";
        QTest::newRow("RTU over TCP") << "rtu-tcp";
    }
    void run_over_a_gateway()
    {
        QFETCH(QString, kind);
        ProductionOnBus production({display_at(127)}, true);
        Production_Window& window = *production.window;
        window.comboBox_port->setCurrentText(production.bus.port_of(kind));
        QCOMPARE(window.comboBox_port->currentText(), production.bus.port_of(kind));
        window.lineEdit_firmware_version->setText("101");
        production.choose_bench_profile();
        production.plug_new_display();
        const int serial = window.spinBox_serial->value();
        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        const sim::DisplayState state = production.bus.display().state();
        QCOMPARE(state.identity[2], uint16_t(serial));
        QCOMPARE(picture_image(state.picture_input1), gradient(48));
        QCOMPARE(picture_image(state.picture_input2), gradient(48, 100));
    }

    void verdict_dialog_asks_for_both_currents()
    {
        Verdict_Dialog dialog(nullptr, 1234, CurrentLimits{});
        QVERIFY(dialog.windowTitle().contains("1234"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The reason comes before the buttons, so that Tab reaches it from the currents.
        QCOMPARE(tab_order(dialog.lineEdit_standby_current),
                 (QList<QWidget*>{dialog.lineEdit_standby_current, dialog.lineEdit_fire_current, dialog.lineEdit_remark,
                                  dialog.pushButton_rejected}));
        // Why «Годен» is greyed is said beside it.
        QVERIFY(!dialog.pushButton_passed->isEnabled());
        QCOMPARE(dialog.label_passed_hint->text(),
                 QStringLiteral("«Годен» недоступен: не введён ток в режиме «Дежурный»; не введён ток в режиме «Пожар»"));
        QList<CutText> cut = cut_texts(&dialog);
        QVERIFY2(cut.isEmpty(), qPrintable(describe(cut)));
        QTest::keyClicks(dialog.lineEdit_standby_current, "3a5");
        QCOMPARE(dialog.lineEdit_standby_current->text(), QStringLiteral("35"));
        QVERIFY(!dialog.pushButton_passed->isEnabled());
        QCOMPARE(dialog.label_passed_hint->text(), QStringLiteral("«Годен» недоступен: не введён ток в режиме «Пожар»"));
        QTest::keyClicks(dialog.lineEdit_fire_current, "1234567");
        QCOMPARE(dialog.lineEdit_fire_current->text(), QStringLiteral("12345"));
        QVERIFY(!dialog.pushButton_passed->isEnabled());
        QTest::keyClick(dialog.lineEdit_fire_current, Qt::Key_Backspace);
        QVERIFY(dialog.pushButton_passed->isEnabled());
        QCOMPARE(dialog.label_passed_hint->text(), QString());
        QCOMPARE(tab_order(dialog.lineEdit_standby_current),
                 (QList<QWidget*>{dialog.lineEdit_standby_current, dialog.lineEdit_fire_current, dialog.lineEdit_remark,
                                  dialog.pushButton_passed, dialog.pushButton_rejected}));
        dialog.lineEdit_fire_current->setText("123456");  // past the validator: a value beyond the field
        QCOMPARE(dialog.label_passed_hint->text(),
                 QStringLiteral("«Годен» и «Брак» недоступны: ток «Пожар» 123456 мА больше 10 000 мА. "
                                "Не слились ли два числа?"));
        dialog.lineEdit_fire_current->setText("1234");
        QTest::mouseClick(dialog.pushButton_passed, Qt::LeftButton);
        QVERIFY(dialog.verdict());
        QVERIFY(dialog.verdict()->passed);
        QCOMPARE(dialog.verdict()->fire_current, QStringLiteral("1234"));

        Verdict_Dialog rejecting(nullptr, 1235, CurrentLimits{});
        rejecting.lineEdit_remark->setText("  нет звука ");
        QTest::mouseClick(rejecting.pushButton_rejected, Qt::LeftButton);
        QVERIFY(rejecting.verdict());
        QVERIFY(!rejecting.verdict()->passed);
        QCOMPARE(rejecting.verdict()->remark, QStringLiteral("нет звука"));

        Verdict_Dialog closed(nullptr, 1236, std::nullopt);
        closed.reject();
        QVERIFY(!closed.verdict());
    }

    // The limits stand beside the currents; the hint line has its room kept, so
    // that nothing moves under the pointer while the operator types; a current
    // no display draws is refused with its reason, by either button.
    void verdict_dialog_shows_limits_and_keeps_its_fields_in_place()
    {
        Verdict_Dialog dialog(nullptr, 1234, CurrentLimits{20, 60, std::nullopt, 140});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.label_standby_limits->text(), QStringLiteral("от 20 до 60 мА"));
        QCOMPARE(dialog.label_fire_limits->text(), QStringLiteral("не больше 140 мА"));
        const auto place = [&dialog](QWidget* widget) {
            return QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
        };
        const QList<QWidget*> still{dialog.lineEdit_standby_current, dialog.lineEdit_fire_current,
                                    dialog.lineEdit_remark, dialog.pushButton_passed, dialog.pushButton_rejected};
        QList<QRect> places;
        for (QWidget* widget : still)
            places << place(widget);

        // The operator types 40, clicks where the next field was, types 250.
        QTest::keyClicks(dialog.lineEdit_standby_current, "40");
        const QPoint where = places.at(1).center();
        QWidget* clicked = dialog.childAt(where);
        QVERIFY(clicked);
        QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, clicked->mapFrom(&dialog, where));
        QTest::keyClicks(QApplication::focusWidget(), "250");
        QCOMPARE(dialog.lineEdit_standby_current->text(), QStringLiteral("40"));
        QCOMPARE(dialog.lineEdit_fire_current->text(), QStringLiteral("250"));

        // Every state of the hint, the longest included: nothing moves, nothing is cut.
        const QList<QPair<QString, QString>> typed{{"", ""},        {"40", ""},    {"40250", ""}, {"99999", "99999"},
                                                   {"35", "10001"}, {"35", "120"}, {"", "120"}};
        for (const auto& [standby, fire] : typed) {
            dialog.lineEdit_standby_current->setText(standby);
            dialog.lineEdit_fire_current->setText(fire);
            QCoreApplication::processEvents();
            const QString state = standby + '/' + fire;
            for (int index = 0; index < still.size(); ++index)
                QVERIFY2(place(still.at(index)) == places.at(index),
                         qPrintable(state + ": " + still.at(index)->objectName()));
            const VerdictEntries rule = check_verdict_entries(standby, fire);
            QCOMPARE(dialog.label_passed_hint->text(), rule.hint);
            QCOMPARE(dialog.pushButton_passed->isEnabled(), rule.pass_allowed);
            QCOMPARE(dialog.pushButton_rejected->isEnabled(), rule.reject_allowed);
            const QList<CutText> cut = cut_texts(&dialog);
            QVERIFY2(cut.isEmpty(), qPrintable(state + ": " + describe(cut)));
        }
        // A refused current gives no verdict, whichever button is pressed.
        dialog.lineEdit_standby_current->setText("40250");
        dialog.pushButton_rejected->click();
        dialog.pushButton_passed->click();
        QVERIFY(!dialog.verdict());

        Verdict_Dialog unknown(nullptr, 1235, std::nullopt);
        QCOMPARE(unknown.label_standby_limits->text(), QStringLiteral("пределы неизвестны"));
        QCOMPARE(unknown.label_fire_limits->text(), QStringLiteral("пределы неизвестны"));
        Verdict_Dialog unlimited(nullptr, 1236, CurrentLimits{});
        QCOMPARE(unlimited.label_fire_limits->text(), QStringLiteral("без предела"));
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
        QCOMPARE(production.comboBox_device_type->currentIndex(), -1);

        choose_setup(production);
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

    // No settings.ini: the program took the first port, and the operator chose
    // the display's port in the main window. The run takes that one.
    void port_is_the_main_windows_until_one_is_chosen()
    {
        WindowOnBus fixture;
        SETTINGS.port = QStringLiteral("/dev/ttyS0");
        fixture.desktop.ports = QStringList{"/dev/ttyS0", fixture.bus.port()};
        fixture.window = std::make_unique<LUMTA_App>(fixture.desktop.services());
        LUMTA_App& main = *fixture.window;
        QCOMPARE(main.comboBox_COM->currentText(), QStringLiteral("/dev/ttyS0"));
        main.comboBox_COM->setCurrentText(fixture.bus.port());
        FakeOperator desk;
        main.production_services = desk.services();
        main.action_production->trigger();
        QVERIFY(main.production_window);
        QCOMPARE(main.production_window->comboBox_port->currentText(), fixture.bus.port());
        QVERIFY(main.production_window->close());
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
        choose_setup(production);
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

    // With nothing set up, a run records into production.sqlite: the number
    // from the pool (above this bench's ledger and any other bench's number),
    // every step, the currents and the verdict; the report is as before.
    void records_the_run_in_the_store()
    {
        ProductionOnBus production;
        SerialLedger().claim(40);  // given before the store
        production.open_window();
        production.choose_setup();
        Production_Window& reopened = *production.window;
        reopened.lineEdit_firmware_version->setText("205");
        QCOMPARE(reopened.spinBox_serial->value(), 41);
        production.next_display();
        QCOMPARE(result_of(reopened, 0), Production_Window::Result::passed);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(41));

        // Another bench took the next numbers meanwhile: this display gets the pool's next.
        {
            StoreSettings other = read_store_settings(SETTINGS);
            other.bench = QStringLiteral("Стенд 2");
            ProductionStore store(other);
            for (int serial = 42; serial <= 44; ++serial)
                QCOMPARE(store.allocate_serial(other.bench), serial);
        }
        production.plug_new_display();
        QCOMPARE(reopened.spinBox_serial->value(), 42);  // not looked at since
        production.desk.verdicts.push_back(Verdict{false, QStringLiteral("36"), QString(), QStringLiteral("мигает")});
        production.next_display();
        QCOMPARE(result_of(reopened, 1), Production_Window::Result::rejected);
        QCOMPARE(reopened.displays().at(1).serial_number, 45);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(45));
        QCOMPARE(reopened.spinBox_serial->value(), 46);

        const QString bench = read_store_settings(SETTINGS).bench;
        QCOMPARE(store_rows(
                     "SELECT serial, bench, origin FROM serial_allocations WHERE serial IN (41, 45) ORDER BY serial"),
                 (QStringList{"41|" + bench + "|pool", "45|" + bench + "|pool"}));
        const QString type = reopened.comboBox_device_type->currentText();
        const QString pcb = reopened.comboBox_pcb_version->currentText();
        const QString name = reopened.comboBox_operator->currentText();
        QCOMPARE(store_rows("SELECT serial, device_type, pcb_version, firmware_version, operator_name, bench FROM units"
                            " ORDER BY serial"),
                 (QStringList{QStringList{"41", type, pcb, "205", name, bench}.join('|'),
                              QStringList{"45", type, pcb, "205", name, bench}.join('|')}));
        const QStringList steps = {"Опрос|выполнен",
                                   "Идентификация|выполнен",
                                   "Профиль|пропущен",
                                   "Проверка записанного|выполнен",
                                   "Проверка функционирования|выполнен",
                                   "Оценка оператора|годен",
                                   "Отчёт|записан",
                                   "Итог|годен"};
        QCOMPARE(store_rows("SELECT step, result FROM steps WHERE attempt = 1 ORDER BY id"), steps);
        QCOMPARE(store_rows("SELECT DISTINCT serial FROM steps WHERE attempt = 1 AND step <> 'Опрос'"),
                 QStringList{"41"});
        QCOMPARE(store_rows("SELECT step, result FROM steps WHERE attempt = 2 AND step IN ('Оценка оператора', 'Итог')"
                            " ORDER BY id"),
                 (QStringList{"Оценка оператора|брак", "Итог|брак"}));
        QCOMPARE(store_rows("SELECT serial, standby_current_ma, fire_current_ma FROM readings ORDER BY serial"),
                 (QStringList{"41|35|120", "45|36|"}));
        QCOMPARE(store_rows("SELECT serial, verdict, reason FROM verdicts ORDER BY serial"),
                 (QStringList{"41|годен|", "45|брак|мигает"}));
        // As before the store: the ledger and the report.
        QCOMPARE(SerialLedger().read().last_serial, 45);
        QCOMPARE(report_serials(), std::vector<qint64>{41});
        QVERIFY(!QFileInfo::exists(StoreJournal().path()));
    }

    // A store that cannot be reached when a display starts: nothing is sent to
    // the display, no number is given, the window says why; once the store is
    // back the run goes on, and what it could not take then is stored.
    void store_unreachable_at_the_start_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("message");
        QTest::newRow("sqlite in a folder that is gone") << "sqlite"
                                                         << "Невозможно открыть базу выпуска";
        QTest::newRow("postgresql with no server") << "postgresql"
                                                   << "Невозможно открыть базу выпуска «цех»";
        QTest::newRow("damaged sqlite file") << "damaged"
                                             << "Файл production.sqlite повреждён";
        QTest::newRow("sqlite file locked by another program")
            << "locked"
            << "База выпуска production.sqlite занята другой программой дольше 0.05 с";
    }

    void store_unreachable_at_the_start()
    {
        QFETCH(QString, backend);
        QFETCH(QString, message);
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        const QString store_folder = production.folder.path("store");
        const QByteArray damaged = "not a database, kept as it is\n";
        std::optional<LockedStore> holder;
        QByteArray locked_bytes;
        if (backend == "sqlite") {
            use_store_in(store_folder);
        } else if (backend == "damaged") {
            write_text(PRODUCTION_STORE_FILENAME, damaged);
        } else if (backend == "locked") {
            // A store that holds a number already, held by another program for writing.
            ProductionStore(read_store_settings(SETTINGS)).allocate_serial(QStringLiteral("Стенд 2"));
            locked_bytes = file_bytes(PRODUCTION_STORE_FILENAME);
            holder.emplace(PRODUCTION_STORE_FILENAME);
            window.store_busy_timeout = std::chrono::milliseconds(50);
        } else {
            StoreSettings server;
            server.backend = StoreBackend::postgresql;
            server.connection_name = QStringLiteral("цех");
            server.host = production.folder.path("no-server");  // a socket folder where no server listens
            QVERIFY(QDir().mkpath(server.host));
            server.database = QStringLiteral("lumta");
            server.user = QStringLiteral("lumta");
            write_store_settings(SETTINGS, server);
        }
        production.next_display();
        const Production_Window::DisplayRecord& record = window.displays().front();
        QCOMPARE(record.result, Production_Window::Result::stopped);
        QVERIFY2(record.reason.startsWith("нет связи с базой: " + message), qPrintable(record.reason));
        QCOMPARE(record.serial_number, 0);
        QVERIFY2(production.bus.display().requests().empty(), "the display was asked something");
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(1234));
        QCOMPARE(SerialLedger().read().last_serial, 0);
        QVERIFY2(window.label_warning->text().contains(message)
                     && window.label_warning->text().contains(QDir::toNativeSeparators(StoreJournal().path())),
                 qPrintable(window.label_warning->text()));
        QCOMPARE(window.tableWidget_displays->item(0, 2)->text(), QStringLiteral("прерван"));
        QCOMPARE(window.spinBox_serial->value(), 1);
        QVERIFY(production.desk.verdicts_asked.isEmpty());
        if (backend == "damaged")
            QCOMPARE(file_bytes(PRODUCTION_STORE_FILENAME), damaged);
        if (backend == "locked") {
            QCOMPARE(file_bytes(PRODUCTION_STORE_FILENAME), locked_bytes);
            holder.reset();
        }
        if (backend != "sqlite" && backend != "locked")
            return;

        // Back: the run goes on with the pool's next number, and the journal's records of the first display are stored.
        QVERIFY(QDir().mkpath(store_folder));
        const int next = backend == "locked" ? 2 : 1;
        production.next_display();
        QCOMPARE(result_of(window, 1), Production_Window::Result::passed);
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(next));
        QVERIFY(window.label_warning->isHidden());
        QVERIFY(!QFileInfo::exists(StoreJournal().path()));
        const QString store =
            backend == "locked" ? PRODUCTION_STORE_FILENAME : QDir(store_folder).filePath(PRODUCTION_STORE_FILENAME);
        QCOMPARE(store_rows("SELECT step, result FROM steps WHERE attempt = 1 ORDER BY id", store),
                 (QStringList{"Опрос|ошибка", "Итог|прерван"}));
        QCOMPARE(store_rows(QStringLiteral("SELECT count(*) FROM steps WHERE attempt = 2 AND serial = %1").arg(next),
                            store),
                 QStringList{"7"});
    }

    // The store goes away once the identity is on the display (the network share
    // with the SQLite file, the PostgreSQL server stopped): the display is
    // «прерван», its records wait in the journal and reach the store with the
    // next display, and no number is given twice.
    void store_lost_in_the_middle_of_a_display_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sqlite on a share that goes") << "sqlite"
                                                     << "нет связи с базой: ";
        // Its connection closed by the server: said as a lost link, not as an error of the database.
        QTest::newRow("postgresql server stopped") << "postgresql"
                                                   << "нет связи с базой: Нет связи с базой выпуска «цех»: ";
    }

    void store_lost_in_the_middle_of_a_display()
    {
        QFETCH(QString, backend);
        QFETCH(QString, reason);
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        const QString store_folder = production.folder.path("store");
        const QString away = production.folder.path("store-away");
        std::optional<OwnPostgres> server;
        StoreSettings store;
        if (backend == "sqlite") {
            QVERIFY(QDir().mkpath(store_folder));
            use_store_in(store_folder);
            store = read_store_settings(SETTINGS);
        } else {
            server.emplace(production.folder.path("postgres"));
            store = server->settings();
            write_store_settings(SETTINGS, store);
            // The server takes its time to stop while the display waits for its answer.
            window.answer_timeout = 60;
        }
        const auto take_away = [&] {
            if (server) {
                server->halt();
                return true;
            }
            return QDir().rename(store_folder, away);
        };
        std::atomic<bool> taken{false};
        production.bus.display().set_request_hook([&](const sim::Request& request) {
            // The identity is written: the store goes.
            if (!taken && request.function == 16 && request.address == 10)
                taken = take_away();
        });
        production.next_display();
        production.bus.display().set_request_hook({});
        QVERIFY(taken);
        const Production_Window::DisplayRecord& record = window.displays().front();
        QCOMPARE(record.result, Production_Window::Result::stopped);
        QCOMPARE(record.serial_number, 1);
        QVERIFY2(record.reason.startsWith(reason), qPrintable(record.reason));
        QVERIFY2(window.statusbar->currentMessage().startsWith("Прибор № 1: прерван: " + reason),
                 qPrintable(window.statusbar->currentMessage()));
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(1));
        QVERIFY(production.desk.verdicts_asked.isEmpty());
        QVERIFY(!window.label_warning->isHidden());
        // The identity step, its stop and the display's outcome wait in the journal.
        const auto journal_steps = [] {
            QStringList steps;
            for (const DisplayRecords& records : StoreJournal().read().records) {
                for (const StoredStep& step : records.steps)
                    steps << QStringLiteral("%1|%2|%3").arg(step.serial).arg(step.step, step.result);
            }
            return steps;
        };
        const QStringList waiting = {"1|Идентификация|выполнен", "1|Идентификация|остановлен", "1|Итог|прерван"};
        QCOMPARE(journal_steps(), waiting);

        // The program started anew tells what waits in the journal.
        production.open_window();
        production.choose_setup();
        Production_Window& again = *production.window;
        again.lineEdit_firmware_version->setText("101");
        QVERIFY2(again.label_warning->text().contains("Записей о приборах ждут переноса в базу выпуска: 3"),
                 qPrintable(again.label_warning->text()));
        if (server)
            server->resume();
        else
            QVERIFY(QDir().rename(away, store_folder));
        production.plug_new_display();
        QCOMPARE(again.spinBox_serial->value(), 2);
        production.next_display();
        QCOMPARE(result_of(again, 0), Production_Window::Result::passed);
        QVERIFY(again.label_warning->isHidden());
        QCOMPARE(production.bus.display().state().identity[2], uint16_t(2));
        QVERIFY(!QFileInfo::exists(StoreJournal().path()));
        QCOMPARE(store_rows("SELECT serial, bench FROM serial_allocations ORDER BY serial", store),
                 (QStringList{"1|Стенд 1", "2|Стенд 1"}));
        // What the store took before it went, and the journal's records once it was back, each once.
        QCOMPARE(store_rows("SELECT coalesce(serial, 0), step, result FROM steps WHERE attempt = 1 ORDER BY id", store),
                 QStringList{"0|Опрос|выполнен"} + waiting);
        QCOMPARE(store_rows("SELECT serial FROM units ORDER BY serial", store), (QStringList{"1", "2"}));
    }

    // The limits of the currents are set in the setup and kept in the store; a
    // current outside them proposes «Брак», and the operator decides: both are
    // recorded. Here the operator passes the display; the proposal taken is
    // a_key_on_the_proposal_rejects and the run's verdict table.
    void current_outside_its_limits_proposes_a_reject()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        const QString type = window.comboBox_device_type->currentText();
        production.desk.limits_to_give = CurrentLimits{20, 40, std::nullopt, 100};
        window.pushButton_current_limits->click();
        QCOMPARE(production.desk.limits_asked, QStringList{type});
        QCOMPARE(store_rows("SELECT device_type, standby_min_ma, standby_max_ma, fire_min_ma, fire_max_ma"
                            " FROM current_limits"),
                 QStringList{type + "|20|40||100"});

        production.desk.answers.push_back(false);
        production.next_display();  // the operator passes it with 35 and 120 mA, and again against the proposal
        // The limits were shown beside the currents.
        QCOMPARE(production.desk.limits_shown.size(), size_t(1));
        QVERIFY(production.desk.limits_shown.front());
        QCOMPARE(production.desk.limits_shown.front()->fire_max, std::optional<int>(100));
        const QString reason = QStringLiteral("ток «Пожар» 120 мА выше предела 100 мА");
        QCOMPARE(production.desk.questions.size(), 1);
        QVERIFY2(production.desk.questions.front().contains(reason), qPrintable(production.desk.questions.front()));
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        // A pass against the proposal is said in the list, the log and the store.
        const QString overridden = QStringLiteral("годен вопреки пределу: «Пожар» 120 мА > 100 мА");
        QCOMPARE(window.tableWidget_displays->item(0, 4)->text(), overridden);
        QCOMPARE(window.displays().front().reason, overridden);
        QStringList details;
        const QStringList steps = attempt_steps(window.displays().front().attempt, &details);
        QCOMPARE(details.value(steps.indexOf("Итог годен")), overridden);
        QVERIFY2(details.value(steps.indexOf("Оценка оператора годен")).contains(overridden),
                 qPrintable(details.join('\n')));
        QCOMPARE(store_rows("SELECT verdict, reason, proposed_verdict, proposed_reason FROM verdicts"),
                 QStringList{"годен|" + overridden + "|брак|" + reason});
        QCOMPARE(report_serials(), std::vector<qint64>{1});
        // The report's row keeps its columns: the currents as measured, no mark.
        const std::vector<XlsxRow> rows = XlsxWorkbook::open(this_month_report()).rows();
        QCOMPARE(rows.back().values.size(), size_t(8));
        QCOMPARE(rows.back().values.at(6).text, QStringLiteral("35"));
        QCOMPARE(rows.back().values.at(7).text, QStringLiteral("120"));

        // Within the limits: nothing proposed, nothing asked.
        production.plug_new_display();
        production.desk.verdicts.push_back(Verdict{true, QStringLiteral("35"), QStringLiteral("95"), QString()});
        production.next_display();
        QCOMPARE(production.desk.questions.size(), 1);
        QCOMPARE(result_of(window, 1), Production_Window::Result::passed);
        QCOMPARE(store_rows("SELECT verdict, proposed_verdict FROM verdicts WHERE serial = 2"), QStringList{"годен|"});
    }

    // The proposal «Брак» is the answer a key gives: Enter, or Esc, on the
    // program's own question rejects a display passed outside its limits.
    void a_key_on_the_proposal_rejects_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }
    void a_key_on_the_proposal_rejects()
    {
        QFETCH(int, key);
        ProductionOnBus production;
        production.desk.programs_own_questions = true;
        production.open_window();
        production.choose_setup();
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        production.desk.limits_to_give = CurrentLimits{20, 60, std::nullopt, std::nullopt};
        window.pushButton_current_limits->click();
        production.desk.verdicts.push_back(Verdict{true, QStringLiteral("95"), QStringLiteral("120"), QString()});

        QStringList asked;
        QTimer operator_at_the_box;
        connect(&operator_at_the_box, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            asked << box->text();
            QTest::keyClick(box, Qt::Key(key));
        });
        operator_at_the_box.start(10);
        production.next_display();
        operator_at_the_box.stop();

        const QString reason = QStringLiteral("ток «Дежурный» 95 мА выше предела 60 мА");
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.front().contains(reason), qPrintable(asked.front()));
        QCOMPARE(result_of(window, 0), Production_Window::Result::rejected);
        QCOMPARE(window.tableWidget_displays->item(0, 4)->text(), reason);
        QCOMPARE(store_rows("SELECT verdict, reason FROM verdicts"), QStringList{"брак|" + reason});
        QCOMPARE(report_serials(), std::vector<qint64>{});
    }

    // "нет" is no limit; a lower limit above the upper one cannot be saved.
    void limits_dialog_takes_whole_limits()
    {
        Current_Limits_Dialog dialog(nullptr, "LUMTA-C", CurrentLimits{20, std::nullopt, std::nullopt, 140});
        QCOMPARE(dialog.spinBox_standby_max->text(), QStringLiteral("нет"));
        QPushButton* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        dialog.spinBox_fire_min->setValue(150);
        QVERIFY(!save->isEnabled());
        dialog.spinBox_fire_min->setValue(100);
        QVERIFY(save->isEnabled());
        dialog.spinBox_standby_min->setValue(-1);
        const CurrentLimits limits = dialog.limits();
        QCOMPARE(limits.standby_min, std::optional<int>());
        QCOMPARE(limits.standby_max, std::optional<int>());
        QCOMPARE(limits.fire_min, std::optional<int>(100));
        QCOMPARE(limits.fire_max, std::optional<int>(140));
    }

    // The store is chosen in the setup and kept in settings.ini, with no
    // password; the next display records there.
    void store_is_chosen_in_the_setup()
    {
        ProductionOnBus production;
        Production_Window& window = *production.window;
        window.lineEdit_firmware_version->setText("101");
        StoreSettings other = read_store_settings(SETTINGS);
        other.sqlite_path = production.folder.path("line-2.sqlite");
        other.bench = QStringLiteral("Стенд 7");
        production.desk.store_to_give = other;
        window.pushButton_store_settings->click();
        QCOMPARE(production.desk.stores_shown.size(), size_t(1));
        QCOMPARE(production.desk.stores_shown.front().sqlite_path, PRODUCTION_STORE_FILENAME);
        QVERIFY(production.desk.warnings.isEmpty());
        const StoreSettings kept = read_store_settings(SETTINGS);
        QCOMPARE(kept.sqlite_path, other.sqlite_path);
        QCOMPARE(kept.bench, QStringLiteral("Стенд 7"));
        QVERIFY(!file_bytes(SETTINGS_PATH).toLower().contains("password"));

        production.next_display();
        QCOMPARE(result_of(window, 0), Production_Window::Result::passed);
        QCOMPARE(store_rows("SELECT serial, bench FROM serial_allocations", other.sqlite_path),
                 QStringList{"1|Стенд 7"});
        QVERIFY(!QFileInfo::exists(PRODUCTION_STORE_FILENAME));

        // A server that cannot be reached is told at once; the setting is kept.
        StoreSettings server;
        server.backend = StoreBackend::postgresql;
        server.connection_name = QStringLiteral("цех");
        server.host = production.folder.path("no-server");
        QVERIFY(QDir().mkpath(server.host));
        production.desk.store_to_give = server;
        window.pushButton_store_settings->click();
        QCOMPARE(production.desk.warnings.size(), 1);
        QVERIFY2(production.desk.warnings.front().contains("Невозможно открыть базу выпуска «цех»"),
                 qPrintable(production.desk.warnings.front()));
        QCOMPARE(read_store_settings(SETTINGS).backend, StoreBackend::postgresql);
    }

    // The dialog shows every field and gives back what it shows.
    void store_settings_dialog_gives_what_it_shows()
    {
        StoreSettings settings;
        settings.bench = QStringLiteral("Стенд 1");
        Store_Settings_Dialog dialog(nullptr, settings);
        QVERIFY(dialog.lineEdit_sqlite_file->isEnabled());
        QVERIFY(!dialog.lineEdit_host->isEnabled());
        dialog.comboBox_backend->setCurrentIndex(1);
        QVERIFY(!dialog.lineEdit_sqlite_file->isEnabled());
        dialog.lineEdit_connection->setText(QStringLiteral("цех"));
        dialog.lineEdit_host->setText(QStringLiteral("db.local"));
        dialog.spinBox_port->setValue(5433);
        dialog.lineEdit_database->setText(QStringLiteral("lumta"));
        dialog.lineEdit_user->setText(QStringLiteral("bench"));
        dialog.comboBox_sslmode->setCurrentText(QStringLiteral("require"));
        const StoreSettings chosen = dialog.settings();
        QCOMPARE(chosen.backend, StoreBackend::postgresql);
        QCOMPARE(chosen.connection_name, QStringLiteral("цех"));
        QCOMPARE(chosen.host, QStringLiteral("db.local"));
        QCOMPARE(chosen.port, 5433);
        QCOMPARE(chosen.database, QStringLiteral("lumta"));
        QCOMPARE(chosen.user, QStringLiteral("bench"));
        QCOMPARE(chosen.sslmode, QStringLiteral("require"));
        QCOMPARE(chosen.bench, QStringLiteral("Стенд 1"));
        QCOMPARE(chosen.busy_timeout, settings.busy_timeout);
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
