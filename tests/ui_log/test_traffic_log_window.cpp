// The traffic log window: what happened before it was opened, batches from
// other threads, following the newest row, pause, clear, the filter and the
// search, saving as CSV, the columns' widths, and its place beside the main
// window.

#include "services/traffic_log.h"
#include "tests/support/csv_rows.h"
#include "tests/support/text_fit.h"
#include "tests/ui_log/exchanges.h"
#include "tests/ui_main/main_window_fixture.h"
#include "app/application_font.h"
#include "core/serial_ports.h"
#include "protocol/modbus.h"
#include "ui/log/traffic_log_window.h"
#include "ui/search/device_search.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <future>
#include <thread>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// A log window over a history of its own, with a desktop of its own and a
// refresh that only the test runs.
struct LogWindow {
    // The history and the window get the same capacity. The hour-long refresh never fires during a
    // test, so rows appear only when the test calls show_waiting. Members are built in declaration
    // order, so the lists and the history exist before the window takes them.
    explicit LogWindow(std::size_t capacity = TRAFFIC_LOG_CAPACITY)
        : history(capacity), window(nullptr, history, services(), capacity, std::chrono::hours(1))
    {
    }
    // Stands in for the dialogs. save_file_name records the folder it is offered and returns the
    // next queued path, or an empty name once the queue is empty. critical_box records
    // "title|text".
    Traffic_Log_Window::Services services()
    {
        Traffic_Log_Window::Services services;
        services.save_file_name = [this](QWidget*, const QString&, const QString& folder, const QString&) {
            suggested << folder;
            return files_to_save.isEmpty() ? QString() : files_to_save.takeFirst();
        };
        services.critical_box = [this](QWidget*, const QString& title, const QString& text) {
            critical_boxes << title + '|' + text;
        };
        return services;
    }
    // Goes through the program-wide TRAFFIC_RECORD, the path every exchange takes, instead of
    // giving rows to the window directly.
    void add(int count, int slave = 1, ExchangeResult result = ExchangeResult::answered)
    {
        for (int i = 0; i < count; ++i)
            TRAFFIC_RECORD.record(exchange_with(slave, result));
    }

    QStringList files_to_save;
    QStringList suggested;
    QStringList critical_boxes;
    // Declared before `window`, whose initializer uses it.
    TrafficHistory history;
    Traffic_Log_Window window;
};

}  // namespace

class TestTrafficLogWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program's own font, so that the window is tried as it is shown.
        choose_application_font();
    }

    void batches_from_other_threads()
    {
        // A refresh interval short enough to see the timer at work.
        const TrafficHistory history;
        // A 20 ms refresh, a history of its own, and default services.
        Traffic_Log_Window window(nullptr, history, {}, TRAFFIC_LOG_CAPACITY, std::chrono::milliseconds(20));
        window.show();
        QSignalSpy inserted(&window.model(), &QAbstractItemModel::rowsInserted);

        // Two links record while the GUI thread handles no event: neither waits for it.
        const auto record = [](int slave) {
            for (int i = 0; i < 500; ++i)
                TRAFFIC_RECORD.record(exchange_with(slave));
        };
        // 500 exchanges from each of two threads, recorded while this thread runs no event loop.
        std::future<void> first = std::async(std::launch::async, record, 1);
        std::future<void> second = std::async(std::launch::async, record, 2);
        QVERIFY(first.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QVERIFY(second.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        // No row can appear before the GUI thread handles an event, so all 1000 exchanges wait in
        // the window.
        QCOMPARE(window.model().rowCount(), 0);
        QCOMPARE(int(window.waiting()), 1000);

        // One refresh shows them all, in one insertion.
        QVERIFY(QTest::qWaitFor([&window] { return window.model().rowCount() == 1000; }, 5000));
        // All 1000 rows arrive in one rowsInserted, not one per exchange.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(int(window.waiting()), 0);
        QCOMPARE(window.label_counts->text(), QStringLiteral("Обменов: 1000, показано: 1000"));
    }

    void follows_the_newest_unless_scrolled_up()
    {
        LogWindow log;
        log.window.resize(800, 300);
        log.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log.window));
        QScrollBar* const scroll = log.window.tableView_exchanges->verticalScrollBar();
        // 200 rows at a height of 300 px overflow, so the scroll bar has a range and the view sits
        // at its bottom.
        log.add(200);
        log.window.show_waiting();
        QVERIFY(scroll->maximum() > 0);
        QCOMPARE(scroll->value(), scroll->maximum());

        // Scrolled away from the bottom, the view keeps its place when rows arrive.
        scroll->setValue(10);  // the operator reads older rows
        log.add(50);
        log.window.show_waiting();
        QCOMPARE(scroll->value(), 10);

        // Back at the bottom, it follows the new rows again.
        scroll->setValue(scroll->maximum());
        log.add(50);
        log.window.show_waiting();
        QCOMPARE(log.window.model().rowCount(), 300);
        QCOMPARE(scroll->value(), scroll->maximum());
    }

    void pause_holds_and_clear_forgets()
    {
        // Capacity 100, for both the history and the rows waiting during a pause.
        LogWindow log(100);
        log.add(10);
        log.window.show_waiting();
        log.window.pushButton_pause->click();
        log.add(150, 2);  // more than the log holds: the oldest waiting ones go
        // 150 exchanges arrive while paused, but only 100 wait: 150 − 100 = 50 are dropped and the
        // ten shown rows stay.
        log.window.show_waiting();
        QCOMPARE(log.window.model().rowCount(), 10);
        QCOMPARE(log.window.label_counts->text(),
                 QStringLiteral("Обменов: 10, показано: 10, старых отброшено: 50. Пауза, ждут показа: 100"));

        // Resuming shows the 100 waiting rows from address 2. Those push out the ten shown ones,
        // so dropped becomes 50 + 10 = 60.
        log.window.pushButton_pause->click();
        QCOMPARE(log.window.model().rowCount(), 100);
        QCOMPARE(log.window.model().exchange_at(0).slave_address, 2);
        QCOMPARE(log.window.label_counts->text(), QStringLiteral("Обменов: 100, показано: 100, старых отброшено: 60"));

        // Clear also discards exchanges still waiting, so the next show_waiting adds nothing.
        log.add(5);
        log.window.pushButton_clear->click();
        log.window.show_waiting();
        QCOMPARE(log.window.model().rowCount(), 0);
        QCOMPARE(log.window.label_counts->text(), QStringLiteral("Обменов: 0, показано: 0"));
    }

    void filter_controls()
    {
        LogWindow log;
        // Three answered from address 1, two silent and one answered from address 7.
        log.add(3, 1);
        log.add(2, 7, ExchangeResult::no_answer);
        log.add(1, 7);
        log.window.show_waiting();
        // Address 0 shows as "все", meaning every address.
        QCOMPARE(log.window.spinBox_slave_filter->text(), QStringLiteral("все"));
        log.window.spinBox_slave_filter->setValue(7);
        QCOMPARE(log.window.model().rowCount(), 3);
        log.window.comboBox_result_filter->setCurrentIndex(1);
        QCOMPARE(log.window.model().rowCount(), 2);
        // Both failures come from address 7, so dropping the address filter still shows 2 of the
        // 6.
        log.window.spinBox_slave_filter->setValue(0);
        QCOMPARE(log.window.model().rowCount(), 2);
        QCOMPARE(log.window.label_counts->text(), QStringLiteral("Обменов: 6, показано: 2"));
    }

    // The exchanges are 0: address 1 on /dev/ttyUSB0, answered; 1: a function-6 write of 1600 to
    // register 10 at address 5 on COM7; 2: address 2, silent; 3: address 7 on COM7 with a CRC
    // failure text. The search matches the shown texts and frames of a row: "05 06 00 0A" is the
    // write's request start, "01 04 04 00 07 00 08" row 0's answer.
    void search_finds_the_text_of_a_row_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("slave");  // the address filter with it; 0: every address
        QTest::addColumn<QList<int>>("rows");  // positions among the exchanges below
        QTest::newRow("nothing typed") << "" << 0 << QList<int>{0, 1, 2, 3};
        QTest::newRow("a port") << "COM7" << 0 << QList<int>{1, 3};
        QTest::newRow("any case, Cyrillic too") << "НЕТ ОТВЕТА" << 0 << QList<int>{2};
        QTest::newRow("the failure's text") << "crc" << 0 << QList<int>{3};
        QTest::newRow("request bytes") << "05 06 00 0A" << 0 << QList<int>{1};
        QTest::newRow("answer bytes") << "01 04 04 00 07 00 08" << 0 << QList<int>{0};
        QTest::newRow("the values") << "1600" << 0 << QList<int>{1};
        QTest::newRow("with the address filter") << "COM7" << 5 << QList<int>{1};
        QTest::newRow("spaces around ignored") << "  COM7 " << 0 << QList<int>{1, 3};
        QTest::newRow("nowhere") << "ttyS9" << 0 << QList<int>{};
    }
    void search_finds_the_text_of_a_row()
    {
        QFETCH(QString, text);
        QFETCH(int, slave);
        QFETCH(QList<int>, rows);
        Exchange write = exchange_with(5);
        write.port = QStringLiteral("COM7");
        write.function_code = 6;
        write.first_register = 10;
        write.count = 1;
        write.read.clear();
        write.written = {1600};
        Exchange bad_crc = exchange_with(7, ExchangeResult::invalid_answer);
        bad_crc.port = QStringLiteral("COM7");
        bad_crc.failure = QStringLiteral("Неверный ответ устройства: Invalid CRC");
        const std::vector<Exchange> exchanges = {exchange_with(1), write, exchange_with(2, ExchangeResult::no_answer),
                                                 bad_crc};
        LogWindow log;
        for (const Exchange& exchange : exchanges)
            TRAFFIC_RECORD.record(exchange);
        log.window.show_waiting();
        log.window.spinBox_slave_filter->setValue(slave);
        // Maps each shown row back to its position by port, address and result, a triple that
        // differs for all four exchanges.
        const auto shown = [&log, &exchanges] {
            QList<int> positions;
            for (int row = 0; row < log.window.model().rowCount(); ++row) {
                const Exchange& exchange = log.window.model().exchange_at(row);
                for (int position = 0; position < int(exchanges.size()); ++position) {
                    if (exchanges[position].port == exchange.port &&
                        exchanges[position].slave_address == exchange.slave_address &&
                        exchanges[position].result == exchange.result)
                        positions << position;
                }
            }
            return positions;
        };
        // Typed (QTest types no Cyrillic, hence setText) and Enter: at once.
        log.window.lineEdit_search->setText(text);
        // Enter applies the search at once.
        QTest::keyClick(log.window.lineEdit_search, Qt::Key_Return);
        QCOMPARE(shown(), rows);
        // Typed and left: a moment after the last key.
        log.window.lineEdit_search->clear();
        QTest::keyClick(log.window.lineEdit_search, Qt::Key_Return);
        QCOMPARE(log.window.model().rowCount(), int(std::count_if(exchanges.begin(), exchanges.end(), [slave](const Exchange& e) {
                     return slave == 0 || e.slave_address == slave;
                 })));
        // Text typed without Enter applies after a delay, hence the wait.
        log.window.lineEdit_search->setText(text);
        QVERIFY(QTest::qWaitFor([&] { return shown() == rows; }, 5000));
        // A new exchange that holds the text joins the rows shown.
        if (!rows.isEmpty()) {
            TRAFFIC_RECORD.record(exchanges[rows.first()]);
            log.window.show_waiting();
            QCOMPARE(log.window.model().rowCount(), rows.size() + 1);
        }
    }

    void saves_the_rows_shown()
    {
        WorkingFolder folder;
        LogWindow log;
        Exchange quoted = exchange_with(7, ExchangeResult::invalid_answer);
        quoted.failure = QStringLiteral("Неверный ответ: \"CRC\"; длина 3");
        TRAFFIC_RECORD.record(exchange_with(1));
        TRAFFIC_RECORD.record(quoted);
        TRAFFIC_RECORD.record(exchange_with(7));
        log.window.show_waiting();
        // Address 7 leaves the invalid answer and the answered read. Only these two rows are
        // saved; the row from address 1 is not.
        log.window.spinBox_slave_filter->setValue(7);

        QDir().mkdir(folder.path("журналы"));
        const QString path = folder.path("журналы/обмен.csv");
        log.files_to_save << path;
        log.window.pushButton_save->click();
        QCOMPARE(log.critical_boxes, QStringList());
        // For a person: the mark, ';' between fields, a decimal comma, CRLF.
        const QByteArray frame = rtu_request_frame(7, 4, 1, 2, {}).toHex(' ').toUpper();
        QCOMPARE(log_bytes(path),
                 csv_file_start(CsvForm::for_people) + csv_line(traffic_csv_header(CsvForm::for_people), CsvForm::for_people)
                     + "2024-03-05;14:07:09;125;/dev/ttyUSB0;115200;7;4: чтение входных;1;2;;;неверный ответ;"
                       "\"Неверный ответ: \"\"CRC\"\"; длина 3\";12,4;" + frame + ";\r\n"
                     + "2024-03-05;14:07:09;125;/dev/ttyUSB0;115200;7;4: чтение входных;1;2;;[7, 8];ответ;;12,4;"
                     + frame + ";07 04 04 00 07 00 08 " + rtu_answer_frame(exchange_with(7)).right(2).toHex(' ').toUpper()
                     + "\r\n");

        // The next save opens where this one went.
        QCOMPARE(SETTINGS.dialog_folder("traffic_log"), QFileInfo(path).absolutePath());
        // The queue is now empty, so this second dialog saves nothing; it only shows which folder
        // it was offered.
        log.window.pushButton_save->click();
        QCOMPARE(QFileInfo(log.suggested.last()).absolutePath(), QFileInfo(path).absolutePath());
    }

    // The folder does not exist, so the save fails. The one error box must name the path, and no
    // file may be left behind.
    void save_failure_names_the_file()
    {
        WorkingFolder folder;
        LogWindow log;
        log.add(1);
        log.window.show_waiting();
        const QString path = folder.path("нет такой папки/обмен.csv");
        log.files_to_save << path;
        log.window.pushButton_save->click();
        QCOMPARE(log.critical_boxes.size(), 1);
        QVERIFY2(log.critical_boxes[0].contains(path), qPrintable(log.critical_boxes[0]));
        QVERIFY(!QFileInfo::exists(path));
    }

    void opened_and_closed_from_the_main_window()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Ctrl+L opens the log and checks the menu action.
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(window.action_traffic_log->isChecked());
        QVERIFY(window.traffic_log_window && window.traffic_log_window->isVisible());
        QCOMPARE(window.traffic_log_window->windowTitle(), QStringLiteral("Журнал обмена"));

        // Closed by its own title bar: the menu item follows.
        window.traffic_log_window->close();
        QVERIFY(!window.action_traffic_log->isChecked());
        window.action_traffic_log->trigger();
        QVERIFY(window.traffic_log_window->isVisible());
        window.action_traffic_log->trigger();
        QVERIFY(!window.traffic_log_window->isVisible());

        // Closing the main window closes it.
        window.action_traffic_log->trigger();
        QVERIFY(window.traffic_log_window->isVisible());
        window.close();
        QVERIFY(!window.traffic_log_window->isVisible());
        QVERIFY(!window.action_traffic_log->isChecked());
    }

    // A poll at the simulated display's address 127 reads three blocks of input registers, each
    // row holding as many values as registers read.
    void shows_the_exchanges_of_a_poll_and_of_a_silent_display()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.action_traffic_log->trigger();
        Traffic_Log_Window& log = *window.traffic_log_window;
        TrafficLogModel& rows = log.model();

        window.pushButton_send_mb_request_clicked();
        QVERIFY(QTest::qWaitFor([&rows] { return rows.rowCount() == 3; }, 5000));
        // Status, identity, settings: input registers 1-2, 3-6 and 1-36, all answered.
        const QList<QPair<int, int>> reads = {{1, 2}, {3, 4}, {1, 36}};
        for (int row = 0; row < 3; ++row) {
            const Exchange& exchange = rows.exchange_at(row);
            QCOMPARE(exchange.port, on_bus.bus.port());
            QCOMPARE(exchange.baudrate, 115200);
            QCOMPARE(exchange.slave_address, 127);
            QCOMPARE(exchange.function_code, 4);
            QCOMPARE(qMakePair(exchange.first_register, exchange.count), reads[row]);
            QCOMPARE(int(exchange.read.size()), reads[row].second);
            QCOMPARE(exchange.result, ExchangeResult::answered);
        }
        const sim::DisplayState state = on_bus.bus.display().state();
        QCOMPARE(rows.exchange_at(1).read[2], state.identity[2]);  // the serial number as the display holds it

        // Nobody at address 5: the poll's requests fail, and the rows say so in colour.
        window.spinBox_slave_address->setValue(5);
        window.pushButton_send_mb_request_clicked();
        QVERIFY(QTest::qWaitFor([&rows] { return rows.rowCount() > 3; }, 5000));
        for (int row = 3; row < rows.rowCount(); ++row) {
            QCOMPARE(rows.exchange_at(row).slave_address, 5);
            QCOMPARE(rows.exchange_at(row).result, ExchangeResult::no_answer);
            QCOMPARE(rows.data(rows.index(row, TrafficLogModel::result_column)).toString(),
                     QStringLiteral("нет ответа"));
            QVERIFY(rows.data(rows.index(row, TrafficLogModel::time_column), Qt::BackgroundRole).isValid());
        }
        // Failures only hides just the three answered rows from address 127.
        log.comboBox_result_filter->setCurrentIndex(1);
        QCOMPARE(rows.rowCount(), int(rows.held()) - 3);
    }

    void shows_the_exchanges_of_the_upload_worker()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.pushButton_send_mb_request_clicked();
        window.action_traffic_log->trigger();
        TrafficLogModel& rows = window.traffic_log_window->model();

        // A 96×16 picture offered through the simulated desktop is uploaded to input 1; input 1's
        // group box turns enabled again when the upload ends.
        on_bus.desktop.offer_picture(on_bus.folder.path("picture.png"), QImage(96, 16, QImage::Format_RGB888));
        window.open_image_input_clicked(1);
        window.checkBox_allow_image_sending_input1->setChecked(true);
        window.pushButton_set_settings_input_clicked(1);
        QVERIFY(QTest::qWaitFor([&window] { return window.groupBox_input_1->isEnabled(); }, 20000));
        // The rows recorded by the worker thread must all have reached the model.
        QVERIFY(QTest::qWaitFor([&window] { return window.traffic_log_window->waiting() == 0; }, 5000));

        // 96 columns of 48 bytes: 24 chunks of 96 registers, each written with function 16.
        int chunks = 0;
        for (int row = 0; row < rows.rowCount(); ++row) {
            const Exchange& exchange = rows.exchange_at(row);
            if (exchange.function_code == 16 && exchange.first_register == TRANSFER_DATA_START_REGISTER &&
                exchange.count == BUFFER_SIZE)
                ++chunks;
        }
        QCOMPARE(chunks, 24);
        QCOMPARE(on_bus.bus.display().state().picture_input1.width, 96);
    }

    void shows_the_exchanges_of_the_scan_worker()
    {
        // The display sits at address 2.
        WindowOnBus on_bus({display_at(2, 4)});  // 9600 bit/s
        // The search window lists the machine's ports; the simulated one is offered this way.
        qputenv(SERIAL_PORTS_ENVIRONMENT_VARIABLE, on_bus.bus.port().toUtf8());
        LUMTA_App& window = *on_bus.window;
        window.action_traffic_log->trigger();
        TrafficLogModel& rows = window.traffic_log_window->model();
        window.pushButton_device_search_clicked();
        Device_Search_Window& search = *window.device_search_window;
        search.comboBox_COM->setCurrentText(on_bus.bus.port());
        search.spinBox_slave_adr_start->setValue(1);
        search.spinBox_slave_adr_stop->setValue(3);
        search.spinBox_timeout->setValue(20);
        // Three addresses at every speed of the list, once each.
        search.poll_count = 3 * BAUDRATES_LIST_FOR_POLLING.size();  // one pass
        search.pushButton_search_start_clicked();
        // Waits for the scan's thread to finish.
        QVERIFY(QTest::qWaitFor([&search] { return search.main_thread && search.main_thread->isFinished(); }, 30000));
        QVERIFY(QTest::qWaitFor([&window] { return window.traffic_log_window->waiting() == 0; }, 5000));

        // Every address at every speed, from the scan's own thread; one answered.
        QSet<QPair<int, int>> tried;
        QList<QPair<int, int>> answered;
        for (int row = 0; row < rows.rowCount(); ++row) {
            const Exchange& exchange = rows.exchange_at(row);
            tried.insert({exchange.slave_address, exchange.baudrate});
            if (exchange.result == ExchangeResult::answered)
                answered << qMakePair(exchange.slave_address, exchange.baudrate);
        }
        for (const int speed : BAUDRATES_LIST_FOR_POLLING) {
            for (int address = 1; address <= 3; ++address)
                QVERIFY2(tried.contains({address, speed}), qPrintable(QStringLiteral("%1 at %2").arg(address).arg(speed)));
        }
        QCOMPARE(answered, (QList<QPair<int, int>>{{2, 9600}}));
        QCOMPARE(rows.exchange_at(0).port, on_bus.bus.port());
        search.close();
        qunsetenv(SERIAL_PORTS_ENVIRONMENT_VARIABLE);
    }

    void records_beside_the_traffic_log_file()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        const QString path = on_bus.folder.path("traffic.csv");
        // Alive for the whole test, so the poll's exchanges also go to traffic.csv.
        const TrafficLogFile file(path);  // what --traffic-log keeps
        window.action_traffic_log->trigger();
        window.pushButton_send_mb_request_clicked();
        Traffic_Log_Window& log = *window.traffic_log_window;
        QVERIFY(QTest::qWaitFor([&log] { return log.model().rowCount() == 3; }, 5000));
        const QList<QStringList> rows = csv_rows(log_bytes(path));
        // The header and the three exchanges.
        QCOMPARE(rows.size(), 4);
        for (int row = 0; row < 3; ++row) {
            // Each file row must equal the shown exchange written in the file's own layout.
            // csv_file_start is put first so that csv_rows reads the single line as it reads the
            // whole file.
            const QByteArray shown = exchange_csv_line(log.model().exchange_at(row), file.layout());
            QCOMPARE(rows[row + 1], csv_rows(csv_file_start(file.layout().form) + shown).first());
        }
    }

    void texts_whole_at_the_programs_font()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.action_traffic_log->trigger();
        // Failures to count, pause, the failures-only filter and a show_waiting together fill the
        // window's labels and controls before any text is measured.
        window.spinBox_slave_address->setValue(5);  // nobody there: failures to count
        window.pushButton_send_mb_request_clicked();
        Traffic_Log_Window& log = *window.traffic_log_window;
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        log.pushButton_pause->click();
        log.comboBox_result_filter->setCurrentIndex(1);
        log.show_waiting();

        TextFitOptions options;
        // The filter combo box's items are checked whole in its popup.
        options.whole_in_popup = {log.comboBox_result_filter};
        const QList<CutText> cut = cut_texts(&log, options);
        QVERIFY2(cut.isEmpty(), qPrintable(describe(cut)));
        // The smallest size the window allows keeps them whole too.
        log.resize(log.minimumSize());
        const QList<CutText> narrow = cut_texts(&log, options);
        QVERIFY2(narrow.isEmpty(), qPrintable(describe(narrow)));
    }

    // The poll runs before the log window exists.
    void shows_what_happened_before_it_was_opened()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.pushButton_send_mb_request_clicked();  // "something failed, open the log"
        window.action_traffic_log->trigger();
        Traffic_Log_Window& log = *window.traffic_log_window;
        // Three rows appear on opening, with no show_waiting: the window starts from the history.
        QCOMPARE(log.model().rowCount(), 3);
        QCOMPARE(log.model().exchange_at(0).port, on_bus.bus.port());

        // Closed, it costs nothing; opened again, it shows what happened meanwhile.
        window.action_traffic_log->trigger();
        QVERIFY(!log.isVisible());
        window.spinBox_slave_address->setValue(5);
        window.pushButton_send_mb_request_clicked();
        // The exchanges recorded while it was closed follow the first three, from row 3 on.
        window.action_traffic_log->trigger();
        QVERIFY(log.model().rowCount() > 3);
        QCOMPARE(log.model().exchange_at(3).slave_address, 5);
        QCOMPARE(log.model().exchange_at(3).result, ExchangeResult::no_answer);
    }

    void columns_show_their_headers_and_port_names_whole()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        // A port name longer than any column would hold without widening.
        const QString long_port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        Exchange far = exchange_with(3);
        far.port = long_port;
        window.pushButton_send_mb_request_clicked();  // the simulated port's name is long too
        TRAFFIC_RECORD.record(far);
        window.action_traffic_log->trigger();
        Traffic_Log_Window& log = *window.traffic_log_window;
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        const QHeaderView* const columns = log.tableView_exchanges->horizontalHeader();
        const QFontMetrics cells = log.tableView_exchanges->fontMetrics();
        // The port column must fit both names with at least 8 px to spare.
        for (const QString& port : {on_bus.bus.port(), long_port}) {
            QVERIFY2(columns->sectionSize(TrafficLogModel::port_column) >= cells.horizontalAdvance(port) + 8,
                     qPrintable(QStringLiteral("%1: %2 px").arg(port).arg(columns->sectionSize(TrafficLogModel::port_column))));
        }
        // Every header but the last must fit its column with at least 16 px to spare.
        for (int column = 0; column < TrafficLogModel::column_count - 1; ++column) {
            const QString header = log.model().headerData(column, Qt::Horizontal).toString();
            QVERIFY2(columns->sectionSize(column) >= columns->fontMetrics().horizontalAdvance(header) + 16,
                     qPrintable(header));
        }
        // The frames in hex, the answer as the display sent it.
        const TrafficLogModel& rows = log.model();
        // Address 0x7F, function 04, register 0001, count 0002 and the frame's CRC.
        QCOMPARE(rows.data(rows.index(0, TrafficLogModel::request_column)).toString(),
                 QStringLiteral("7F 04 00 01 00 02 2A 15"));
        const Exchange& status = rows.exchange_at(0);
        // The answer cell must match the frame rebuilt from the exchange: address 7F, function 04,
        // and 4 bytes of data.
        QCOMPARE(rows.data(rows.index(0, TrafficLogModel::answer_column)).toString(),
                 frame_hex(rtu_answer_frame(status)));
        QVERIFY(rows.data(rows.index(0, TrafficLogModel::answer_column)).toString().startsWith("7F 04 04 "));
    }
};

// QTEST_MAIN gives the tests a widget application, which the windows need.
QTEST_MAIN(TestTrafficLogWindow)
#include "test_traffic_log_window.moc"
