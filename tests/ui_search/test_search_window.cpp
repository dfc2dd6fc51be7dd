// The search window driven as an operator would: scans of a simulated bus, the
// result table, choosing a row, stopping, closing and the port errors.

#include "core/console.h"
#include "core/serial_ports.h"
#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"
#include "ui/search/device_search.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace protocol;

using testing_support::display_at;
using testing_support::SimBus;

namespace {

// The poll interval given to each window; SCAN_END_MS bounds every wait for a scan to end.
constexpr int ANSWER_TIMEOUT_MS = 50;
constexpr int SCAN_END_MS = 60000;

// What the window handed back when it closed.
struct Closed {
    // Counts how often the close callback ran, so a second handover would show as 2.
    int calls = 0;
    QString port;
    std::optional<int> baudrate;
    std::optional<int> address;
    // True when the callback ran with no worker made, or with the worker's thread already
    // finished.
    bool worker_finished = false;
};

// A search window offering the simulated bus's port (the last one, so it is preselected).
class SearchWindow {
public:
    explicit SearchWindow(const QString& port, QWidget* parent = nullptr)
    {
        // The window builds its port list from this variable, so here it offers only the given
        // ports.
        qputenv(SERIAL_PORTS_ENVIRONMENT_VARIABLE, port.toUtf8());
        // The callback copies what the window hands back into closed. It captures this, so the
        // SearchWindow must outlive every close of the window.
        window = new Device_Search_Window(parent, [this](const QString& port_name, std::optional<int> baudrate,
                                                         std::optional<int> address) {
            ++closed.calls;
            closed.port = port_name;
            closed.baudrate = baudrate;
            closed.address = address;
            closed.worker_finished = !window->main_thread || window->main_thread->isFinished();
        });
        // Without a parent, this object owns and deletes the window; with a parent, Qt deletes it
        // as the parent's child.
        if (!parent)
            owned.reset(window);
        window->spinBox_timeout->setValue(ANSWER_TIMEOUT_MS);
        // A 20 ms pause keeps failing polls frequent enough for the port-error test's waits.
        window->port_error_pause = std::chrono::milliseconds(20);
        // The spy records every text the status bar was given, including texts replaced before a
        // check, which currentMessage() alone would miss.
        status_messages = std::make_unique<QSignalSpy>(window->statusbar, &QStatusBar::messageChanged);
        window->show();
    }

    void scan(int start, int stop, int poll_count)
    {
        window->spinBox_slave_adr_start->setValue(start);
        window->spinBox_slave_adr_stop->setValue(stop);
        window->poll_count = poll_count;
        // click() goes through the button's clicked signal, as an operator's press would.
        window->pushButton_search_start->click();
    }

    QStringList messages() const
    {
        QStringList result;
        for (const auto& arguments : *status_messages)
            result << arguments.at(0).toString();
        return result;
    }

    void click_row(int row)
    {
        QTableWidget* const table = window->result_table;
        // Column 1 holds the address; clicking the centre of its cell selects the row.
        const QRect cell = table->visualRect(table->model()->index(row, 1));
        // Item views take mouse events on their viewport, so the click is sent there and not to
        // the table itself.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    QStringList row_texts(int row) const
    {
        QStringList texts;
        for (int column = 0; column < window->result_table->columnCount(); ++column) {
            const QTableWidgetItem* item = window->result_table->item(row, column);
            texts << (item ? item->text() : QStringLiteral("<none>"));
        }
        return texts;
    }

    Device_Search_Window* window = nullptr;
    Closed closed;
    std::unique_ptr<QSignalSpy> status_messages;

private:
    std::unique_ptr<Device_Search_Window> owned;
};

// Builds a display with the given status and control bytes; a reported_baud_index of -1 is the
// default argument.
sim::DisplayOptions display_with_bytes(int address, int baud_index, int status_byte, int control_byte,
                                       int reported_baud_index = -1)
{
    sim::DisplayOptions options = display_at(address, baud_index);
    options.state.status_byte = status_byte;
    options.state.control_byte = control_byte;
    options.state.reported_baud_index = reported_baud_index;
    return options;
}

const QString FINISHED = QStringLiteral("Опрос завершен");

}  // namespace

class TestSearchWindow : public QObject {
    Q_OBJECT

private slots:
    void opens_idle_with_the_last_port_selected()
    {
        QWidget main_window;
        // Two ports joined with the platform's list separator; the window should preselect the
        // last one.
        SearchWindow search(QStringLiteral("/tmp/lumta-a") + QDir::listSeparator() + QStringLiteral("/tmp/lumta-b"),
                            &main_window);
        Device_Search_Window& window = *search.window;

        // The Qt::Window flag makes the search window a top-level window although it has a parent.
        QVERIFY(window.windowFlags().testFlag(Qt::Window));
        QCOMPARE(window.parentWidget(), &main_window);
        QCOMPARE(window.serial_ports_list, available_serial_ports());
        QCOMPARE(window.serial_ports_list.last(), QStringLiteral("/tmp/lumta-b"));
        QCOMPARE(window.comboBox_COM->currentText(), QStringLiteral("/tmp/lumta-b"));
        QVERIFY(window.pushButton_search_start->isEnabled());
        QVERIFY(!window.pushButton_search_stop->isEnabled());
        QVERIFY(!window.main_thread);
        QCOMPARE(window.result_table->rowCount(), 0);
        QCOMPARE(window.result_table->columnWidth(0), 60);
        QCOMPARE(window.result_table->columnWidth(1), 50);
        QCOMPARE(window.result_table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
        QCOMPARE(window.result_table->horizontalHeader()->sectionResizeMode(3), QHeaderView::Stretch);
        QCOMPARE(window.adresses_list.front(), 1);
        QCOMPARE(window.baudrates_list.front(), QStringLiteral("2400"));
    }

    // Start 10, stop 5: only 5 to 10 are polled; the limit ends the scan with one
    // "Опрос завершен" and СТАРТ usable again; the table shows what was found.
    void scan_to_the_limit_over_a_swapped_range()
    {
        // The displays at 4 and 11 lie outside the scanned range and must receive no request.
        SimBus bus({
            display_at(4, 7),
            display_with_bytes(5, 4, 0x05, 0xA0),
            display_with_bytes(10, 7, 0x00, 0xFF, 9),
            display_at(11, 7),
        });
        SearchWindow search(bus.port());
        Device_Search_Window& window = *search.window;
        ConsoleCapture console;
        // Start 10 and stop 5 are swapped; the scan still covers 5 to 10, six addresses, as the
        // console line checks.
        search.scan(10, 5, 36);
        // While a scan runs, only СТОП is usable.
        QVERIFY(!window.pushButton_search_start->isEnabled());
        QVERIFY(window.pushButton_search_stop->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window.pushButton_search_start->isEnabled(), SCAN_END_MS);
        // Handles the worker's queued signals before the checks.
        QCoreApplication::processEvents();

        QCOMPARE(search.messages().count(FINISHED), 1);
        QCOMPARE(window.statusbar->currentMessage(), FINISHED);
        QVERIFY(!window.pushButton_search_stop->isEnabled());
        QVERIFY(window.main_thread->isFinished());
        QVERIFY(search.messages().contains(
            QStringLiteral("Выполняется опрос... %1, скорость: 9600, адрес: 5").arg(bus.port())));
        QVERIFY(bus.display(0).requests().empty());
        QVERIFY(bus.display(3).requests().empty());
        QVERIFY(console.contains(QStringLiteral("Создан список из 6 slave-устройств ")));
        QCOMPARE(console.lines().count(QStringLiteral("Остановка потока...")), 1);

        QTableWidget& table = *window.result_table;
        QCOMPARE(table.rowCount(), 2);
        // Status and control bytes appear as eight binary digits: 0x05 gives 00000101 and 0xA0
        // gives 10100000. The display at 10 reports speed index 9, which has no valid speed, so
        // its speed reads "?9". Its row lies above the row for address 5.
        QCOMPARE(search.row_texts(0), (QStringList{"?9", "10", "00000000", "11111111"}));
        QCOMPARE(search.row_texts(1), (QStringList{"9600", "5", "00000101", "10100000"}));
        QVERIFY(table.item(1, 2)->textAlignment() & Qt::AlignHCenter);
        QVERIFY(table.verticalHeader()->isHidden());
    }

    // The start tries the port and the scan polls over links of their own: the
    // main window's link, as its last action left it, is the same link after
    // the scan, and nothing was sent through it.
    void a_scan_leaves_the_main_windows_link_as_it_was()
    {
        SimBus main_windows_bus({display_at(12, 5)});
        SimBus scanned_bus({display_at(5, 7)});
        modbus_init(main_windows_bus.port(), 12, 19200);
        // The link the main window set up before the search; after the scan, this same object must
        // still be in place.
        const std::shared_ptr<ModbusInstrument> before = MB_INSTRUMENT.get();
        // Clearing the log lets the final check see only requests made during the scan.
        main_windows_bus.display().clear_log();

        SearchWindow search(scanned_bus.port());
        Device_Search_Window& window = *search.window;
        search.scan(5, 6, 12);
        QTRY_VERIFY_WITH_TIMEOUT(window.pushButton_search_start->isEnabled(), SCAN_END_MS);
        QCoreApplication::processEvents();
        QCOMPARE(window.result_table->rowCount(), 1);

        const std::shared_ptr<ModbusInstrument> after = MB_INSTRUMENT.get();
        // The same shared object, with the same port, address and speed, shows that the scan
        // neither replaced nor reconfigured the main window's link.
        QCOMPARE(after, before);
        QCOMPARE(after->port(), main_windows_bus.port());
        QCOMPARE(after->slave_address(), 12);
        QCOMPARE(after->baudrate(), 19200);
        QVERIFY(main_windows_bus.display().requests().empty());
        // Clears the global link so that later tests do not inherit it.
        MB_INSTRUMENT.set(nullptr);
    }

    void choosing_a_row_and_closing_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("chosen");
        // Row 1 is the display at 5, at 9600 bit/s; row 0 is the display at 6, whose reported
        // speed index has no valid speed.
        QTest::newRow("device at 9600 bit/s, address 5") << 1 << true;
        QTest::newRow("row without a valid speed") << 0 << false;
        QTest::newRow("no row chosen") << -1 << false;
    }

    // Closing hands the chosen port, speed (bit/s) and address to the main window once,
    // or empty values when nothing valid was chosen.
    void choosing_a_row_and_closing()
    {
        QFETCH(int, row);
        QFETCH(bool, chosen);
        SimBus bus({display_with_bytes(5, 4, 0x05, 0xA0), display_with_bytes(6, 7, 0, 0, 9)});
        SearchWindow search(bus.port());
        Device_Search_Window& window = *search.window;
        search.scan(5, 6, 12);
        QTRY_VERIFY_WITH_TIMEOUT(window.pushButton_search_start->isEnabled(), SCAN_END_MS);
        QCoreApplication::processEvents();
        QCOMPARE(window.result_table->rowCount(), 2);

        if (row >= 0)
            search.click_row(row);
        // Capture starts just before the close, so only the close's log is searched.
        ConsoleCapture console;
        QVERIFY(window.close());

        QVERIFY(console.contains(QStringLiteral("Закрытие окна поиска, вызов функции главного окна")));
        // The callback runs once per close, whether or not a row was chosen.
        QCOMPARE(search.closed.calls, 1);
        if (chosen) {
            QCOMPARE(search.closed.port, bus.port());
            QCOMPARE(search.closed.baudrate, std::optional<int>(9600));
            QCOMPARE(search.closed.address, std::optional<int>(5));
        } else {
            QCOMPARE(search.closed.port, QString());
            QVERIFY(!search.closed.baudrate);
            QVERIFY(!search.closed.address);
        }
    }

    void stop_during_a_poll_data()
    {
        QTest::addColumn<bool>("by_closing");
        QTest::newRow("СТОП") << false;
        QTest::newRow("closing the window") << true;
    }

    // The stop waits for the poll under way only: no further poll, the worker has
    // finished, and a progress signal still queued does not replace "Опрос завершен".
    void stop_during_a_poll()
    {
        QFETCH(bool, by_closing);
        SimBus bus({display_at(3, 7)});
        // The single display gives no answer to its first request, so that poll stays waiting.
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        SearchWindow search(bus.port());
        Device_Search_Window& window = *search.window;
        // With a 2000 ms interval, the stop arrives while the first poll is still under way.
        window.spinBox_timeout->setValue(2000);
        ConsoleCapture console;
        search.scan(3, 3, 1536);
        // Waits until the first request has reached the display.
        QTRY_COMPARE_WITH_TIMEOUT(int(bus.display().requests().size()), 1, 10000);

        if (by_closing)
            QVERIFY(window.close());
        else
            window.pushButton_search_stop->click();

        // Checked without waiting: the stop or close returns only after the worker's thread has
        // finished.
        QVERIFY(window.main_thread->isFinished());
        // Still one request, so no poll followed the stopped one.
        QCOMPARE(int(bus.display().requests().size()), 1);
        QCOMPARE(window.statusbar->currentMessage(), FINISHED);
        QVERIFY(window.pushButton_search_start->isEnabled());
        QVERIFY(!window.pushButton_search_stop->isEnabled());
        // Even after pending signals are handled, the status text is still the finish text.
        QCoreApplication::processEvents();
        QCOMPARE(window.statusbar->currentMessage(), FINISHED);
        // The stop is not reported as the poll limit being reached.
        QVERIFY(!console.contains(QStringLiteral("Сработал лимит по опросам 1536")));
        if (by_closing) {
            QCOMPARE(search.closed.calls, 1);
            // The worker's thread had already finished when the close callback ran.
            QVERIFY(search.closed.worker_finished);
        }
    }

    // The port disappears during a scan: each failing poll shows the port error, the
    // scan goes on, and СТОП ends it.
    void port_error_during_a_scan()
    {
        SimBus bus({display_at(1, 7)});
        SearchWindow search(bus.port());
        Device_Search_Window& window = *search.window;
        const QString error = QStringLiteral("Невозможно открыть порт %1").arg(bus.port());
        ConsoleCapture console;
        search.scan(1, 2, 1536);
        QTRY_VERIFY_WITH_TIMEOUT(window.result_table->rowCount() == 1, 10000);
        // Stopping the simulated bus makes the port unavailable in the middle of the scan.
        bus.bus().stop();

        QTRY_COMPARE_WITH_TIMEOUT(window.statusbar->currentMessage(), error, 10000);
        // The status bar shows a repeated text once; the console counts every failing poll.
        QTRY_VERIFY_WITH_TIMEOUT(console.lines().filter(QStringLiteral("Ошибка последовательного порта: ")).size() >= 3,
                                 10000);
        QVERIFY(window.main_thread->isRunning());
        QVERIFY(window.pushButton_search_stop->isEnabled());
        const QStringList messages = search.messages();
        const int first_error = messages.indexOf(error);
        // From the first port error on, no progress text reaches the status bar, so the error
        // stays shown.
        QVERIFY(messages.mid(first_error).filter(QStringLiteral("Выполняется опрос")).isEmpty());

        window.pushButton_search_stop->click();
        QVERIFY(window.main_thread->isFinished());
        QCoreApplication::processEvents();
        QCOMPARE(window.statusbar->currentMessage(), FINISHED);
        QVERIFY(window.pushButton_search_start->isEnabled());
    }

    // A port that cannot be opened: reported on the status bar and the console, no worker
    // is made, and the old rows stay, emptied, so that choosing one selects nothing.
    void start_on_a_port_that_cannot_be_opened()
    {
        SimBus bus({display_at(5, 7)});
        SearchWindow search(bus.port());
        Device_Search_Window& window = *search.window;
        search.scan(5, 5, 6);
        QTRY_VERIFY_WITH_TIMEOUT(window.pushButton_search_start->isEnabled(), SCAN_END_MS);
        QCoreApplication::processEvents();
        // Choosing the found row sets address 5 before the failing start.
        search.click_row(0);
        QCOMPARE(window.selected_address, std::optional<int>(5));
        // The finished worker from the first scan; the failed start must not replace it.
        const Device_polling_via_modbus* const finished_worker = window.main_thread.get();

        const QString missing = QStringLiteral("/nonexistent/lumta-port");
        window.comboBox_COM->addItem(missing);
        window.comboBox_COM->setCurrentText(missing);
        ConsoleCapture console;
        window.pushButton_search_start->click();

        const QString error = QStringLiteral("Невозможно открыть порт %1").arg(missing);
        QCOMPARE(window.statusbar->currentMessage(), error);
        QVERIFY(console.contains(error));
        // No new worker was made for the port that failed.
        QCOMPARE(window.main_thread.get(), finished_worker);
        QVERIFY(window.pushButton_search_start->isEnabled());
        QVERIFY(!window.pushButton_search_stop->isEnabled());
        // After the failed start, the shared list of devices to poll is empty.
        QVERIFY(SLAVE_LIST_FOR_POLLING.copy().empty());
        QCOMPARE(window.result_table->rowCount(), 1);
        // The row stays, but all four of its items are gone.
        QCOMPARE(search.row_texts(0), (QStringList{"<none>", "<none>", "<none>", "<none>"}));

        // Clicking the emptied row leaves the chosen port, speed and address empty.
        search.click_row(0);
        QCOMPARE(window.selected_port, QString());
        QVERIFY(!window.selected_baudrate);
        QVERIFY(!window.selected_address);
    }

    // The main window's end destroys the search window: the scan is stopped and its
    // thread finished on the way, and nothing is handed back.
    void destroying_the_window_ends_the_scan()
    {
        SimBus bus({display_at(1, 7)});
        auto main_window = std::make_unique<QWidget>();
        SearchWindow search(bus.port(), main_window.get());
        search.scan(1, 1, 1536);
        QTRY_VERIFY_WITH_TIMEOUT(search.window->result_table->rowCount() == 1, 10000);
        ConsoleCapture console;
        // Destroying the parent destroys the search window with it; the console line shows that
        // the thread ended on the way.
        main_window.reset();

        QVERIFY(console.contains(QStringLiteral("--- Поток завершен ---")));
        // Destruction is not a close, so nothing is handed back.
        QCOMPARE(search.closed.calls, 0);
    }
};

QTEST_MAIN(TestSearchWindow)
#include "test_search_window.moc"
