// The traffic log window: batches from other threads, following the newest
// row, pause, clear, saving as CSV, and its place beside the main window.

#include "tests/ui_log/exchanges.h"
#include "tests/ui_main/main_window_fixture.h"
#include "ui/log/traffic_log_window.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <future>
#include <thread>

using namespace testing_support;

namespace {

// A log window with a desktop of its own and a refresh that only the test runs.
struct LogWindow {
    explicit LogWindow(std::size_t capacity = TRAFFIC_LOG_CAPACITY)
        : window(nullptr, services(), capacity, std::chrono::hours(1))
    {
    }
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
    void add(int count, int slave = 1, ExchangeResult result = ExchangeResult::answered)
    {
        for (int i = 0; i < count; ++i)
            window.add_exchange(exchange_with(slave, result));
    }

    QStringList files_to_save;
    QStringList suggested;
    QStringList critical_boxes;
    Traffic_Log_Window window;
};

QList<QByteArray> file_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

class TestTrafficLogWindow : public QObject {
    Q_OBJECT

private slots:
    void batches_from_other_threads()
    {
        // A refresh interval short enough to see the timer at work.
        Traffic_Log_Window window(nullptr, {}, TRAFFIC_LOG_CAPACITY, std::chrono::milliseconds(20));
        QSignalSpy inserted(&window.model(), &QAbstractItemModel::rowsInserted);

        // Two threads record while the GUI thread handles no event: neither waits for it.
        const auto record = [&window](int slave) {
            for (int i = 0; i < 500; ++i)
                window.add_exchange(exchange_with(slave));
        };
        std::future<void> first = std::async(std::launch::async, record, 1);
        std::future<void> second = std::async(std::launch::async, record, 2);
        QVERIFY(first.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QVERIFY(second.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QCOMPARE(window.model().rowCount(), 0);
        QCOMPARE(int(window.waiting()), 1000);

        // One refresh shows them all, in one insertion.
        QVERIFY(QTest::qWaitFor([&window] { return window.model().rowCount() == 1000; }, 5000));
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
        log.add(200);
        log.window.show_waiting();
        QVERIFY(scroll->maximum() > 0);
        QCOMPARE(scroll->value(), scroll->maximum());

        scroll->setValue(10);  // the operator reads older rows
        log.add(50);
        log.window.show_waiting();
        QCOMPARE(scroll->value(), 10);

        scroll->setValue(scroll->maximum());
        log.add(50);
        log.window.show_waiting();
        QCOMPARE(log.window.model().rowCount(), 300);
        QCOMPARE(scroll->value(), scroll->maximum());
    }

    void pause_holds_and_clear_forgets()
    {
        LogWindow log(100);
        log.add(10);
        log.window.show_waiting();
        log.window.pushButton_pause->click();
        log.add(150, 2);  // more than the log holds: the oldest waiting ones go
        log.window.show_waiting();
        QCOMPARE(log.window.model().rowCount(), 10);
        QCOMPARE(log.window.label_counts->text(),
                 QStringLiteral("Обменов: 10, показано: 10, старых отброшено: 50. Пауза, ждут показа: 100"));

        log.window.pushButton_pause->click();
        QCOMPARE(log.window.model().rowCount(), 100);
        QCOMPARE(log.window.model().exchange_at(0).slave_address, 2);
        QCOMPARE(log.window.label_counts->text(), QStringLiteral("Обменов: 100, показано: 100, старых отброшено: 60"));

        log.add(5);
        log.window.pushButton_clear->click();
        log.window.show_waiting();
        QCOMPARE(log.window.model().rowCount(), 0);
        QCOMPARE(log.window.label_counts->text(), QStringLiteral("Обменов: 0, показано: 0"));
    }

    void filter_controls()
    {
        LogWindow log;
        log.add(3, 1);
        log.add(2, 7, ExchangeResult::no_answer);
        log.add(1, 7);
        log.window.show_waiting();
        QCOMPARE(log.window.spinBox_slave_filter->text(), QStringLiteral("все"));
        log.window.spinBox_slave_filter->setValue(7);
        QCOMPARE(log.window.model().rowCount(), 3);
        log.window.comboBox_result_filter->setCurrentIndex(1);
        QCOMPARE(log.window.model().rowCount(), 2);
        log.window.spinBox_slave_filter->setValue(0);
        QCOMPARE(log.window.model().rowCount(), 2);
        QCOMPARE(log.window.label_counts->text(), QStringLiteral("Обменов: 6, показано: 2"));
    }

    void saves_the_rows_shown()
    {
        WorkingFolder folder;
        LogWindow log;
        Exchange quoted = exchange_with(7, ExchangeResult::invalid_answer);
        quoted.failure = QStringLiteral("Неверный ответ: \"CRC\", длина 3");
        log.window.add_exchange(exchange_with(1));
        log.window.add_exchange(quoted);
        log.window.add_exchange(exchange_with(7));
        log.window.show_waiting();
        log.window.spinBox_slave_filter->setValue(7);

        QDir().mkdir(folder.path("журналы"));
        const QString path = folder.path("журналы/обмен.csv");
        log.files_to_save << path;
        log.window.pushButton_save->click();
        QCOMPARE(log.critical_boxes, QStringList());
        const QList<QByteArray> lines = file_lines(path);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("time,port,baudrate,slave,"));
        QCOMPARE(lines[1], QByteArray("2024-03-05T14:07:09.125,/dev/ttyUSB0,115200,7,4,1,2,,неверный ответ,"
                                      "\"Неверный ответ: \"\"CRC\"\", длина 3\",12.4"));
        QVERIFY(lines[2].startsWith("2024-03-05T14:07:09.125,/dev/ttyUSB0,115200,7,4,1,2,7 8,ответ,"));

        // The next save opens where this one went.
        QCOMPARE(SETTINGS.dialog_folder("traffic_log"), QFileInfo(path).absolutePath());
        log.window.pushButton_save->click();
        QCOMPARE(QFileInfo(log.suggested.last()).absolutePath(), QFileInfo(path).absolutePath());
    }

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
};

QTEST_MAIN(TestTrafficLogWindow)
#include "test_traffic_log_window.moc"
