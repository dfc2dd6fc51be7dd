// The main window opens the search window, and takes the chosen device back.

#include "core/console.h"
#include "tests/ui_main/main_window_fixture.h"
#include "ui/search/device_search.h"

#include <QtTest>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

struct SearchFixture {
    SearchFixture()
        : bus({display_at(5, 4), display_at(127, 7)})
    {
        // The search window reads its port list from this variable, so the simulated bus's port is
        // offered there; the destructor removes it again so that later fixtures start from a clean
        // environment.
        qputenv("LUMTA_SERIAL_PORTS", bus.port().toUtf8());
        // The main window's own list puts another port first and the bus's port last.
        desktop.ports = QStringList{"/dev/lumta-other", bus.port()};
        window = std::make_unique<LUMTA_App>(desktop.services());
        // Starting on the other port lets the tests tell a handed-over port from the one the main
        // window already had.
        window->comboBox_COM->setCurrentText("/dev/lumta-other");
        // Enabled up front, because chosen_device_fills_the_connection_fields later sends a
        // request from the main window.
        window->pushButton_send_mb_request->setEnabled(true);
    }
    ~SearchFixture() { qunsetenv("LUMTA_SERIAL_PORTS"); }

    // Opens the search window and scans addresses 1 to 10 until the display at 5 is listed.
    Device_Search_Window& search_until_found()
    {
        window->pushButton_device_search_clicked();
        Device_Search_Window& search = *window->device_search_window;
        search.poll_count = 60;
        search.spinBox_slave_adr_start->setValue(1);
        search.spinBox_slave_adr_stop->setValue(10);
        // A 20 ms interval keeps each poll short enough to fit inside the 20 s wait below.
        search.spinBox_timeout->setValue(20);
        search.comboBox_COM->setCurrentText(bus.port());
        search.pushButton_search_start_clicked();
        // A helper that returns a value cannot use QVERIFY, which only returns from void
        // functions, so a display that is never listed ends the whole test process.
        if (!QTest::qWaitFor([&search] { return search.result_table->rowCount() == 1; }, 20000))
            qFatal("the display was not found");
        // Stopping here keeps the worker from adding rows or status texts while the test checks
        // the windows.
        search.pushButton_search_stop_clicked();
        return search;
    }

    // Members are built in this order and destroyed in reverse, so the constructor body can use
    // bus and desktop, and the main window goes before the desktop, bus and folder it was built
    // on.
    WorkingFolder folder;
    SimBus bus;
    FakeDesktop desktop;
    std::unique_ptr<LUMTA_App> window;
};

// True when the connection group and the search button are enabled again while the input group and
// the device menu stay disabled.
bool partially_unblocked(const LUMTA_App& window)
{
    return window.groupBox_connection->isEnabled() && window.pushButton_device_search->isEnabled() &&
           !window.groupBox_input_1->isEnabled() && !window.groupBox_dev_menu->isEnabled();
}

}  // namespace

class TestSearchHandover : public QObject {
    Q_OBJECT

private slots:
    void opening_blocks_the_main_window()
    {
        SearchFixture fixture;
        fixture.window->pushButton_device_search_clicked();
        QVERIFY(fixture.window->device_search_window);
        QVERIFY(fixture.window->device_search_window->isVisible());
        // While the search window is open, the connection group and the search button are
        // disabled.
        QVERIFY(!fixture.window->groupBox_connection->isEnabled());
        QVERIFY(!fixture.window->pushButton_device_search->isEnabled());
        fixture.window->device_search_window->close();
        QVERIFY(partially_unblocked(*fixture.window));
    }

    void chosen_device_fills_the_connection_fields()
    {
        SearchFixture fixture;
        Device_Search_Window& search = fixture.search_until_found();
        QCOMPARE(search.result_table->item(0, 0)->text(), QStringLiteral("9600"));
        // Setting the current cell and calling the slot directly picks row 0, the display at
        // address 5, without a mouse click.
        search.result_table->setCurrentCell(0, 1);
        search.result_table_cell_clicked();
        search.close();
        LUMTA_App& window = *fixture.window;
        QCOMPARE(window.comboBox_COM->currentText(), fixture.bus.port());
        QCOMPARE(window.comboBox_Baudrate->currentText(), QStringLiteral("9600"));
        QCOMPARE(window.spinBox_slave_address->value(), 5);
        QVERIFY(partially_unblocked(window));
        window.pushButton_send_mb_request_clicked();
        // The answer from address 5 shows that the handed-over port, speed and address reach the
        // main window's link.
        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 5)"));
    }

    void closing_without_a_choice_keeps_the_fields()
    {
        SearchFixture fixture;
        Device_Search_Window& search = fixture.search_until_found();
        search.close();
        LUMTA_App& window = *fixture.window;
        // Closing without a choice leaves the port, speed 115200 and address 127 as they were
        // before the search.
        QCOMPARE(window.comboBox_COM->currentText(), QStringLiteral("/dev/lumta-other"));
        QCOMPARE(window.comboBox_Baudrate->currentText(), QStringLiteral("115200"));
        QCOMPARE(window.spinBox_slave_address->value(), 127);
        QVERIFY(partially_unblocked(window));
    }

    // The main window closes the hidden search window again as it closes itself.
    void selection_is_handed_over_once()
    {
        SearchFixture fixture;
        Device_Search_Window& search = fixture.search_until_found();
        search.result_table->setCurrentCell(0, 1);
        search.result_table_cell_clicked();
        // Capture starts before the close, so the close's own message is counted together with any
        // later one.
        ConsoleCapture console;
        search.close();
        LUMTA_App& window = *fixture.window;
        QCOMPARE(window.spinBox_slave_address->value(), 5);
        // These edits must survive the main window's close; a second handover of the search
        // selection would put address 5 back.
        window.spinBox_slave_address->setValue(42);
        window.comboBox_Baudrate->setCurrentText(QStringLiteral("19200"));
        window.close();
        QCOMPARE(console.lines().filter(QRegularExpression(QStringLiteral("^Закрыто окно поиска"))).size(), 1);
        QCOMPARE(window.spinBox_slave_address->value(), 42);
        QCOMPARE(window.comboBox_Baudrate->currentText(), QStringLiteral("19200"));
    }

    void closing_the_main_window_ends_the_scan()
    {
        SearchFixture fixture;
        fixture.window->pushButton_device_search_clicked();
        Device_Search_Window& search = *fixture.window->device_search_window;
        search.spinBox_timeout->setValue(20);
        search.comboBox_COM->setCurrentText(fixture.bus.port());
        search.pushButton_search_start_clicked();
        // Waiting until the worker runs makes the close below meet a live scan.
        QTRY_VERIFY(search.main_thread && search.main_thread->isRunning());
        fixture.window->close();
        // Closing the main window also clears its pointer to the search window.
        QVERIFY(!fixture.window->device_search_window);
        fixture.window.reset();
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test; the moc include
// supplies the meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(TestSearchHandover)
#include "test_search_handover.moc"
