// The menu «Сервис» against the simulated display: the line check window gives
// its verdict, saves its CSV and report; «Показать адрес на дисплее» shows the
// display's address on it and restarts it; over a gateway the speed field is
// disabled and says why.

#include "main_window_fixture.h"

#include "ui/service/service_dialogs.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using namespace testing_support;

class TestServiceMenu : public QObject {
    Q_OBJECT

private slots:
    // Applies to every test in this class; each test builds its own window and bus.
    void initTestCase() { set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)}); }

    void line_check_window_data()
    {
        QTest::addColumn<int>("drop_percent");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("sound line") << 0 << "Адрес 127: линия в порядке";
        // With 25 percent of 8 answers dropped, 2 are lost, and the verdict must say they were
        // lost rather than garbled.
        QTest::newRow("answers dropped: lost, not garbled")
            << 25 << "Адрес 127: ответы теряются (2 из 8): проверьте соединения линии, согласующие резисторы и тайм-аут";
    }

    void line_check_window()
    {
        QFETCH(int, drop_percent);
        QFETCH(QString, verdict);
        sim::DisplayOptions options = display_at(127);
        options.drop_percent = drop_percent;
        WindowOnBus on_bus({options});
        LUMTA_App& window = *on_bus.window;
        QVERIFY(window.action_line_check->isEnabled());
        window.action_line_check->trigger();
        auto* const check = window.findChild<Line_Check_Window*>();
        QVERIFY(check);
        QVERIFY(check->isVisible());
        // The check window starts with the main window's address, 127.
        QCOMPARE(check->target_fields.address->value(), 127);
        check->spinBox_polls->setValue(8);
        QSignalSpy finished(check, &Line_Check_Window::signal_check_finished);
        check->pushButton_start->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(check->label_verdict->text(), verdict);
        QCOMPARE(check->tableWidget_counts->rowCount(), 1);
        QCOMPARE(check->tableWidget_counts->item(0, 2)->text(), QStringLiteral("8"));
        // The lost-answer column holds 8 * drop_percent / 100: 0 for a sound line and 2 for 25
        // percent.
        QCOMPARE(check->tableWidget_counts->item(0, 4)->text(), QString::number(8 * drop_percent / 100));

        const QString csv = QDir::current().filePath("line.csv");
        const QString report = QDir::current().filePath("line.txt");
        // The desktop hands out these paths in order, so the CSV save takes line.csv and the
        // report save takes line.txt.
        on_bus.desktop.files_to_save << csv << report;
        check->pushButton_save_csv->click();
        check->pushButton_save_report->click();
        QVERIFY(QFile(csv).size() > 0);
        QFile text(report);
        QVERIFY(text.open(QIODevice::ReadOnly));
        // The report must contain the verdict without its "Адрес 127: " prefix, which mid cuts off
        // by that prefix's length.
        QVERIFY(QString::fromUtf8(text.readAll()).contains(verdict.mid(QStringLiteral("Адрес 127: ").size())));
        QVERIFY2(on_bus.desktop.critical_boxes.isEmpty(), qPrintable(on_bus.desktop.critical_boxes.join("; ")));
        check->close();
    }

    void identify_window()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.action_identify->trigger();
        auto* const identify = window.findChild<Identify_Window*>();
        QVERIFY(identify);
        // With 0 seconds the identify run does not wait on any picture, so it finishes quickly.
        identify->spinBox_seconds->setValue(0);
        QSignalSpy finished(identify, &Identify_Window::signal_identify_finished);
        identify->pushButton_start->click();
        QVERIFY(finished.wait(30000));
        QVERIFY2(identify->plainTextEdit_outcomes->toPlainText().startsWith("Адрес 127: адрес (зелёным)"),
                 qPrintable(identify->plainTextEdit_outcomes->toPlainText()));
        const std::vector<int> commands = on_bus.bus.display().commands();
        // Command 23 is sent three times, and the run ends with command 5.
        QCOMPARE(std::count(commands.begin(), commands.end(), 23), 3L);
        QCOMPARE(commands.back(), 5);
        // No temporary picture is left on the display: its width is 0.
        QCOMPARE(on_bus.bus.display().state().temporary_picture.width, 0);
        identify->close();
    }

    void closing_while_running_data()
    {
        QTest::addColumn<bool>("identify");
        QTest::addColumn<bool>("by_event");  // a close event as the window manager's button sends; else close()
        QTest::newRow("line check, close()") << false << false;
        QTest::newRow("line check, close event") << false << true;
        QTest::newRow("identify, close()") << true << false;
        QTest::newRow("identify, close event") << true << true;
    }

    // The window stops its worker and closes; the worker's queued end, which comes
    // after, finds nothing to do.
    void closing_while_running()
    {
        QFETCH(bool, identify);
        QFETCH(bool, by_event);
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        const sim::Display& display = on_bus.bus.display();
        QPointer<QDialog> open;
        if (identify) {
            window.action_identify->trigger();
            auto* const shown = window.findChild<Identify_Window*>();
            QVERIFY(shown);
            // An hour's wait keeps the worker busy, so the close surely happens while it is
            // running.
            shown->spinBox_seconds->setValue(3600);
            shown->pushButton_start->click();
            // Showing the first picture: the worker waits out the hour.
            QTRY_VERIFY_WITH_TIMEOUT(has_command(display.commands(), 23), 30000);
            open = shown;
        } else {
            window.action_line_check->trigger();
            auto* const check = window.findChild<Line_Check_Window*>();
            QVERIFY(check);
            // So many polls that the check is still running once three requests have been logged.
            check->spinBox_polls->setValue(100000);
            check->pushButton_start->click();
            QTRY_VERIFY_WITH_TIMEOUT(display.requests().size() >= 3, 30000);
            open = check;
        }
        if (by_event) {
            QCloseEvent event;
            QCoreApplication::sendEvent(open, &event);
            // The window must accept the close event and not ignore it while its worker runs.
            QVERIFY(event.isAccepted());
        } else {
            open->close();
        }
        // Requests counted right after the close; none may follow once the pending events have
        // been delivered.
        const size_t requests = display.requests().size();
        // The worker's queued end and the window's deletion are delivered.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QPointer becomes null if the deferred delete destroyed the dialog, so the visibility
        // check and the delete below are both safe to reach.
        if (open)
            QVERIFY(!open->isVisible());
        QCOMPARE(display.requests().size(), requests);
        if (identify) {
            // Closing an identify run restarts the display, and no temporary picture remains.
            QCOMPARE(display.commands().back(), 5);  // restarted: its own picture back
            QCOMPARE(display.state().temporary_picture.width, 0);
        } else {
            // Fewer than the 100000 requested polls went out, so the check was stopped early.
            QVERIFY(requests < 100000);
        }
        QVERIFY2(on_bus.desktop.critical_boxes.isEmpty(), qPrintable(on_bus.desktop.critical_boxes.join("; ")));
        delete open;
    }

    void port_that_cannot_be_opened_is_told()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        // A gateway address with no port: starting the check must refuse and show one critical box
        // saying the TCP port is missing.
        window.comboBox_COM->addItem(QStringLiteral("rtu-tcp://127.0.0.1"));
        window.comboBox_COM->setCurrentIndex(window.comboBox_COM->count() - 1);
        window.action_line_check->trigger();
        auto* const check = window.findChild<Line_Check_Window*>();
        check->pushButton_start->click();
        QCOMPARE(on_bus.desktop.critical_boxes.size(), 1);
        QVERIFY(on_bus.desktop.critical_boxes.first().contains("не указан порт TCP"));
        // After the refusal the check is not left running.
        QVERIFY(!check->running());
        check->close();
    }

    void speed_field_over_a_gateway()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        const QRect speed_geometry = window.comboBox_Baudrate->geometry();
        QVERIFY(window.comboBox_Baudrate->isEnabled());
        window.comboBox_COM->addItem(QStringLiteral("rtu-tcp://10.0.0.7:4001"));
        window.comboBox_COM->setCurrentIndex(window.comboBox_COM->count() - 1);
        // Choosing a gateway disables the speed field and gives it a tooltip explaining why; its
        // geometry stays the same, so the layout does not shift.
        QVERIFY(!window.comboBox_Baudrate->isEnabled());
        QVERIFY(window.comboBox_Baudrate->toolTip().contains("шлюз"));
        QCOMPARE(window.comboBox_Baudrate->geometry(), speed_geometry);
        // A poll's unblocking of the form leaves it so.
        window.groupBox_connection->setEnabled(false);
        window.groupBox_connection->setEnabled(true);
        // Re-enabling the connection group, as a poll's unblocking does, must not re-enable the
        // speed field.
        QVERIFY(!window.comboBox_Baudrate->isEnabled());
        window.comboBox_COM->setCurrentIndex(0);
        QVERIFY(window.comboBox_Baudrate->isEnabled());
        // Back on the first port, the field is enabled again and its tooltip shows just the
        // current speed.
        QCOMPARE(window.comboBox_Baudrate->toolTip(), window.comboBox_Baudrate->currentText());
    }
};

QTEST_MAIN(TestServiceMenu)
#include "test_service_menu.moc"
