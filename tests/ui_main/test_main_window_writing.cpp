// Writing to the display from the main window: input settings with their
// picture upload, pictures chosen and cleared, brightness, address and speed,
// clock. Checked by what the simulated display received.

#include "core/console.h"
#include "core/utils.h"
#include "tests/ui_main/main_window_fixture.h"

#include <QtTest>

#include <thread>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// Each channel depends on x or y, so a row or column that lands in the wrong place during an
// upload changes the compared bitmap. For example, pixel (2, 1) gets rgb(11, 17, 6). Values wrap
// modulo 256, so wide pictures repeat along x.
QImage pattern_image(int width, int height, QImage::Format format = QImage::Format_RGB888)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 5 + y) % 256, (y * 17) % 256, (x * 3) % 256));
    }
    return image;
}

// A window polled against one display at address 127, ready to write.
struct PolledWindow : WindowOnBus {
    // Polls once on construction and aborts the whole run if the display does not answer, so no
    // test starts from an unpolled window. The log is then cleared, so later checks of commands()
    // and requests() see only what the test itself caused.
    explicit PolledWindow(const std::vector<sim::DisplayOptions>& displays = {display_at(127)})
        : WindowOnBus(displays)
    {
        window->pushButton_send_mb_request_clicked();
        if (status_text(*window) != QStringLiteral("Ответ получен (адрес 127)"))
            qFatal("poll failed: %s", qPrintable(status_text(*window)));
        bus.display().clear_log();
    }
    // Waits until the upload worker has reported its end to the window.
    bool upload_ended() const
    {
        // Both conditions are required: the stop button hidden and input 1's group enabled again.
        // Gives up after 20 seconds and returns false.
        return QTest::qWaitFor([this] { return window->pushButton_stop->isHidden() && window->groupBox_input_1->isEnabled(); },
                               20000);
    }
    // Starts the upload of a 512-wide picture to input 1 on a slow line, so that
    // a stop or a close lands in the middle of it; true once it is under way.
    bool start_slow_upload()
    {
        choose_picture("wide.png", pattern_image(512, 16));
        window->open_image_input_clicked(1);
        window->checkBox_allow_image_sending_input1->setChecked(true);
        // The hook sleeps 4 ms on every request and stays installed after this returns. Callers
        // remove it with set_request_hook({}) once the upload has ended, so later steps are not
        // slowed too.
        bus.display().set_request_hook(
            [](const sim::Request&) { std::this_thread::sleep_for(std::chrono::milliseconds(4)); });
        window->pushButton_set_settings_input_clicked(1);
        // A progress value above 0 shows that the worker has begun sending, so a stop or close
        // that follows lands in mid-transfer.
        return QTest::qWaitFor([this] { return window->progressBar->value() > 0; }, 10000);
    }
    QString choose_picture(const QString& name, const QImage& image)
    {
        // Saves the image under the test folder and queues it with the simulated desktop, so the
        // next open_image_input_clicked picks it up.
        return desktop.offer_picture(folder.path(name), image);
    }
};

}  // namespace

class TestMainWindowWriting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Applies to every test in this class. Each test builds its own window and bus, so nothing
        // else carries over between tests.
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void input_settings_data()
    {
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<bool>("priority_1");
        QTest::addColumn<bool>("priority_2");
        // For each row, the inversion word is 1 exactly when priority_2 is ticked and priority_1
        // is not. For example, "input 1 running 6" expects {0, 45, 2, 1}.
        QTest::addColumn<QVector<int>>("words");  // flashing, ticker, offset of the input; priority inversion
        QTest::newRow("input 1 static") << 1 << 0 << "7" << true << false << QVector<int>{0, 0, 1, 0};
        QTest::newRow("input 1 flashing 2") << 1 << 1 << "2" << true << false << QVector<int>{2050, 0, 1, 0};
        QTest::newRow("input 1 running 6") << 1 << 2 << "6" << false << true << QVector<int>{0, 45, 2, 1};
        QTest::newRow("input 2 static") << 2 << 0 << "3" << false << true << QVector<int>{0, 0, 1, 1};
        QTest::newRow("input 2 flashing 10") << 2 << 1 << "10" << true << false << QVector<int>{333, 0, 1, 0};
        QTest::newRow("input 2 running 1") << 2 << 2 << "1" << true << false << QVector<int>{0, 61, 1, 0};
    }
    void input_settings()
    {
        QFETCH(int, input);
        QFETCH(int, mode);
        QFETCH(QString, speed);
        QFETCH(bool, priority_1);
        QFETCH(bool, priority_2);
        QFETCH(QVector<int>, words);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // Both inputs share the same checks; only the widgets and the block offset depend on
        // input.
        QComboBox* const mode_list = input == 1 ? window.comboBox_mode_input1 : window.comboBox_mode_input2;
        QComboBox* const speed_list = input == 1 ? window.comboBox_speed_input1 : window.comboBox_speed_input2;
        mode_list->setCurrentIndex(mode);
        speed_list->setCurrentText(speed);
        window.checkBox_priority_input1->setChecked(priority_1);
        window.checkBox_priority_input2->setChecked(priority_2);
        (input == 1 ? window.checkBox_signal_imitation_input1 : window.checkBox_signal_imitation_input2)->setChecked(false);
        (input == 1 ? window.checkBox_allow_siren_input1 : window.checkBox_allow_siren_input2)->setChecked(true);
        QTest::mouseClick(input == 1 ? window.pushButton_set_settings_input1 : window.pushButton_set_settings_input2,
                          Qt::LeftButton);

        QCOMPARE(polled.bus.display().last_settings_command(), input);
        const std::array<uint16_t, 19> block = polled.bus.display().last_settings_block();
        // The six words of an input sit at first..first + 5 in the order listed. For input 2 they
        // occupy block[8] to block[13], with flashing at block[13].
        const int first = input == 1 ? 2 : 8;  // imitation, buzzer, melody, ticker speed, offset, flashing
        QCOMPARE(int(block[first]), 0);
        QCOMPARE(int(block[first + 1]), 1);
        QCOMPARE(int(block[first + 2]), 2);
        // The row's words are compared out of their column order: flashing is at first + 5, ticker
        // at first + 3 and offset at first + 4.
        QCOMPARE(int(block[first + 5]), words[0]);
        QCOMPARE(int(block[first + 3]), words[1]);
        QCOMPARE(int(block[first + 4]), words[2]);
        QCOMPARE(int(block[1]), words[3]);
        QCOMPARE(int(block[0]), 0);
        // The threshold and widths are those of the last poll.
        const sim::DisplayState state = polled.bus.display().state();
        // block[14] must equal the global threshold read by the poll, not any value from the form.
        QCOMPARE(int(block[14]), DEVICE_SETTINGS.power_threshold_global);
        QCOMPARE(int(block[17]), state.picture_input1.width);
        QCOMPARE(status_text(window), QStringLiteral("Передача данных завершена"));
        QVERIFY(window.progressBar->isHidden());
        // Only the settings block may reach the display; commands 10 and 20 must be absent from
        // the log.
        QVERIFY(!has_command(polled.bus.display().commands(), 10) && !has_command(polled.bus.display().commands(), 20));
    }

    void chosen_picture_uploaded_pixel_exact_data()
    {
        QTest::addColumn<int>("input");
        QTest::newRow("input 1") << 1;
        QTest::newRow("input 2") << 2;
    }
    void chosen_picture_uploaded_pixel_exact()
    {
        QFETCH(int, input);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        const QImage image = pattern_image(48, 16);
        polled.choose_picture("picture.bmp", image);
        // Snapshot of the other input's picture taken before the send, so the test can show that
        // the upload touches only the chosen input.
        const sim::Picture other_before = input == 1 ? polled.bus.display().state().picture_input2
                                                     : polled.bus.display().state().picture_input1;
        window.open_image_input_clicked(input);
        (input == 1 ? window.checkBox_allow_image_sending_input1 : window.checkBox_allow_image_sending_input2)
            ->setChecked(true);
        QTest::mouseClick(input == 1 ? window.pushButton_set_settings_input1 : window.pushButton_set_settings_input2,
                          Qt::LeftButton);
        // Checked right after the click: a short upload may already have finished. So either the
        // form is blocked or the stop button is already hidden.
        QVERIFY(!window.groupBox_input_1->isEnabled() || window.pushButton_stop->isHidden());
        QVERIFY(polled.upload_ended());
        QCOMPARE(status_text(window), QStringLiteral("Передача данных завершена"));
        // After a completed upload the progress bar is back at 0.
        QCOMPARE(window.progressBar->value(), 0);
        const sim::DisplayState state = polled.bus.display().state();
        const sim::Picture stored = input == 1 ? state.picture_input1 : state.picture_input2;
        QCOMPARE(stored.width, 48);
        // The comparison is pixel-exact: the display's stored bitmap must equal rgb_bitmap of the
        // 48x16 source.
        QCOMPARE(stored.bitmap, rgb_bitmap(image));
        const sim::Picture other = input == 1 ? state.picture_input2 : state.picture_input1;
        QCOMPARE(other.bitmap, other_before.bitmap);
    }

    void black_picture_cases_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("nothing chosen, input 2") << "nothing";
        QTest::newRow("chosen before a poll") << "poll";
        QTest::newRow("cleared with the right button") << "right";
    }
    void black_picture_cases()
    {
        QFETCH(QString, case_name);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // The "nothing" case uses input 2, where no picture was ever chosen; the other two cases
        // choose a picture for input 1 and then lose it.
        const int input = case_name == "nothing" ? 2 : 1;
        if (case_name == "poll") {
            polled.choose_picture("picture.bmp", pattern_image(48, 16));
            window.open_image_input_clicked(1);
            // A poll after choosing resets input 1 to "no picture chosen", as the label check
            // below confirms.
            window.pushButton_send_mb_request_clicked();
            QCOMPARE(window.label_image_path_input1->text(), QStringLiteral("Изображение не выбрано"));
        } else if (case_name == "right") {
            polled.choose_picture("picture.bmp", pattern_image(48, 16));
            window.open_image_input_clicked(1);
            // A right click on input 1's preview clears the choice; DEVICE_SETTINGS then holds the
            // BLACK marker as the path.
            QTest::mouseClick(window.scrollArea_1->viewport(), Qt::RightButton);
            QCOMPARE(DEVICE_SETTINGS.picture1_path, QStringLiteral("BLACK"));
        }
        (input == 1 ? window.checkBox_allow_image_sending_input1 : window.checkBox_allow_image_sending_input2)
            ->setChecked(true);
        window.pushButton_set_settings_input_clicked(input);
        QVERIFY(polled.upload_ended());
        const sim::DisplayState state = polled.bus.display().state();
        const sim::Picture stored = input == 1 ? state.picture_input1 : state.picture_input2;
        // In all three cases the display receives a black picture 48 wide instead of the chosen
        // one.
        QCOMPARE(stored.width, 48);
        QCOMPARE(stored.bitmap, BLACK_PICTURE_BITMAP);
    }

    void stop_during_upload_reboots_the_display()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        QVERIFY(polled.start_slow_upload());
        // While the upload runs, input 1's group is blocked and the stop button is shown.
        QVERIFY(!window.groupBox_input_1->isEnabled());
        QVERIFY(!window.pushButton_stop->isHidden());
        QTest::mouseClick(window.pushButton_stop, Qt::LeftButton);
        QVERIFY(polled.upload_ended());
        // Removes the slowing hook so that the log read below and any later traffic run at normal
        // speed.
        polled.bus.display().set_request_hook({});
        const std::vector<int> commands = polled.bus.display().commands();
        // After a stop, command 12 must never have been sent, and the last command in the log must
        // be 5.
        QVERIFY(!has_command(commands, 12));
        QCOMPARE(commands.back(), 5);
        // Abort, then completion: the display restarts and the status ends on the completion.
        QCOMPARE(status_text(window), QStringLiteral("Передача данных завершена"));
        // The device menu is enabled again and the progress bar is hidden once the stop has been
        // handled.
        QVERIFY(window.groupBox_dev_menu->isEnabled());
        QVERIFY(window.progressBar->isHidden());
    }

    void failed_upload_unblocks_with_failure_status()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // No picture is chosen here; only sending is allowed, so the upload runs with whatever
        // input 1 falls back to.
        window.checkBox_allow_image_sending_input1->setChecked(true);
        int chunk_commands = 0;
        sim::Display& display = polled.bus.display();
        display.set_request_hook([&](const sim::Request& request) {
            // Counts requests with function 6 to address 7 whose first value is 11. On the third
            // such request, the next reply is scripted as silent, so the upload fails partway
            // through.
            if (request.function == 6 && request.address == 7 && request.values.at(0) == 11 && ++chunk_commands == 3)
                display.script_replies({{sim::ReplyFault::Silent}});
        });
        // Created before the click so it records the worker's error line.
        ConsoleCapture console;
        window.pushButton_set_settings_input_clicked(1);
        QVERIFY(polled.upload_ended());
        // QTRY_COMPARE keeps re-checking the status for a while instead of reading it only once.
        QTRY_COMPARE(status_text(window), QStringLiteral("Сбой передачи данных"));
        display.set_request_hook({});
        QVERIFY(window.groupBox_input_1->isEnabled());
        QVERIFY(console.contains("Функция обработки ошибки передачи"));
        // A failed upload must not send command 12.
        QVERIFY(!has_command(display.commands(), 12));
    }

    void port_failure_during_settings_write_starts_no_upload()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        window.checkBox_allow_image_sending_input1->setChecked(true);
        // With the bus stopped, the settings write cannot open the port, so no upload may follow
        // it.
        polled.bus.bus().stop();
        ConsoleCapture console;
        window.pushButton_set_settings_input_clicked(1);
        QCOMPARE(status_text(window), QStringLiteral("Ошибка открытия порта"));
        QVERIFY(console.contains("Ошибка открытия порта"));
        QVERIFY(window.progressBar->isHidden());
        QVERIFY(window.groupBox_input_1->isEnabled() && window.pushButton_set_settings_input1->isEnabled());
        // Either no worker thread was ever created or the one that exists is not running.
        QVERIFY(!window.main_thread || !window.main_thread->isRunning());
    }

    void silent_display_during_settings_write()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        window.checkBox_allow_image_sending_input2->setChecked(true);
        // Only the first reply is scripted as silent. It is the settings write itself that gets no
        // answer, so nothing is logged as a command.
        polled.bus.display().script_replies({{sim::ReplyFault::Silent}});
        window.pushButton_set_settings_input_clicked(2);
        QCOMPARE(status_text(window), QStringLiteral("Нет ответа от устройства с адресом 127"));
        QVERIFY(polled.bus.display().commands().empty());
        QVERIFY(window.progressBar->isHidden());
    }

    void brightness_from_both_places()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // Kept so the test can show that neither brightness path changes the value the poll
        // stored.
        const int threshold_of_poll = DEVICE_SETTINGS.power_threshold_global;
        window.comboBox_brightness->setCurrentText("3");
        ConsoleCapture console;
        QTest::mouseClick(window.pushButton_set_brightness, Qt::LeftButton);
        // Choosing "3" in the list sends 1825 as the threshold, and the console line confirms that
        // exact value.
        QCOMPARE(int(polled.bus.display().state().power_threshold), 1825);
        QVERIFY(console.contains("Будет отправлено значение яркости 1825"));
        QCOMPARE(status_text(window), QStringLiteral("Отправлено значение яркости"));
        // The matrix current spin box is a second route: its value, here 1500, is written to the
        // display as is.
        window.spinBox_matrix_current->setValue(1500);
        QTest::mouseClick(window.pushButton_apply_current, Qt::LeftButton);
        QCOMPARE(int(polled.bus.display().state().power_threshold), 1500);
        QCOMPARE(DEVICE_SETTINGS.power_threshold_global, threshold_of_poll);
    }

    void address_change_with_empty_fields()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        // The dialog is sent with the new address and speed fields empty; unblock_gui re-enables
        // the button that clearing disabled.
        window.clear_data_into_gui();  // empties the new address and speed
        window.unblock_gui();
        ConsoleCapture console;
        QTest::mouseClick(window.pushButton_set_address_baudrate, Qt::LeftButton);
        const std::vector<sim::Request> requests = polled.bus.display().requests();
        // Exactly one request is sent. Its first value packs high byte 127 and low byte 6, which
        // gives 127 * 256 + 6 = 32518.
        QCOMPARE(int(requests.size()), 1);
        QCOMPARE(requests[0].address, 1);
        QCOMPARE(int(requests[0].values.at(0)), 127 * 256 + 6);
        QVERIFY(console.contains("Ошибка"));
        // Although an error is logged, the window keeps address 127 and switches its own speed to
        // 38400, matching what the display now uses.
        QCOMPARE(window.spinBox_slave_address->value(), 127);
        QCOMPARE(window.comboBox_Baudrate->currentText(), QStringLiteral("38400"));
        QCOMPARE(status_text(window), QStringLiteral("Отправлены новые значения адреса и скорости"));
        // The display now listens at 38400: the next poll reaches it there.
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 127)"));
    }

    void address_change_to_new_values()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        window.spinBox_new_address->setValue(5);
        window.comboBox_new_baudrate->setCurrentText("9600");
        ConsoleCapture console;
        window.pushButton_set_address_baudrate_clicked();
        // The console shows 9600 going out as new_baudrate 4.
        QVERIFY(console.contains("new_baudrate 4"));
        QCOMPARE(polled.bus.display().state().address, 5);
        // The window takes over the new address and speed, so the next poll reaches the display at
        // address 5.
        QCOMPARE(window.spinBox_slave_address->value(), 5);
        QCOMPARE(window.comboBox_Baudrate->currentText(), QStringLiteral("9600"));
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 5)"));
    }

    void address_change_without_link_changes_nothing()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        polled.bus.bus().stop();
        window.spinBox_new_address->setValue(9);
        window.pushButton_set_address_baudrate_clicked();
        // Exactly one critical box is shown, and the connection fields stay at 127 and 115200.
        QCOMPARE(polled.desktop.critical_boxes, QStringList{"Ошибка|Ошибка открытия порта"});
        QCOMPARE(window.spinBox_slave_address->value(), 127);
        QCOMPARE(window.comboBox_Baudrate->currentText(), QStringLiteral("115200"));
    }

    void clock_and_its_sample()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        window.checkBox_allow_time_on_display->setChecked(true);
        window.comboBox_time_mode->setCurrentText("2");
        window.checkBox_allow_time_brightness_adjustment->setChecked(true);
        window.spinBox_digits_color_r->setValue(0);
        window.spinBox_digits_color_g->setValue(255);
        window.spinBox_digits_color_b->setValue(0);
        // The sample label shows the chosen digit colour on black and a time in HH:MM form.
        QCOMPARE(window.label_time_example->styleSheet(),
                 QStringLiteral("QLabel { color: rgb(0, 255, 0); background-color: rgb(0, 0, 0);; }"));
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d$").match(window.label_time_example->text()).hasMatch());
        QTest::mouseClick(window.pushButton_rtc_set_current_time, Qt::LeftButton);
        // Traced from the form: shown 1, mode 2, brightness adjustment 1, then r 0, g 255, b 0.
        QCOMPARE(polled.bus.display().state().clock_settings, (std::array<uint16_t, 6>{1, 2, 1, 0, 255, 0}));
        QCOMPARE(status_text(window), QStringLiteral("Отправлены настройки часов"));
    }

    void form_rules()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        window.comboBox_mode_input1->setCurrentIndex(0);
        // A static mode (index 0) disables the speed list, and the running mode (index 2) enables
        // it.
        QVERIFY(!window.comboBox_speed_input1->isEnabled());
        window.comboBox_mode_input1->setCurrentIndex(2);
        QVERIFY(window.comboBox_speed_input1->isEnabled());
        window.checkBox_priority_input1->setChecked(true);
        // The two priority boxes exclude each other: ticking one unticks the other, and unticking
        // input 1 ticks input 2.
        QVERIFY(!window.checkBox_priority_input2->isChecked());
        window.checkBox_priority_input1->setChecked(false);
        QVERIFY(window.checkBox_priority_input2->isChecked());
        window.checkBox_priority_input1->setChecked(true);
        QVERIFY(!window.checkBox_priority_input2->isChecked());
        // Both unticked is possible only before either was ticked; it sends inversion 0.
        window.clear_data_into_gui();
        window.unblock_gui();
        // The blockers keep the exclusion handlers from running, so both boxes can be left
        // unticked before read_data_into_form reads the form.
        QSignalBlocker block_1(window.checkBox_priority_input1);
        QSignalBlocker block_2(window.checkBox_priority_input2);
        window.checkBox_priority_input1->setChecked(false);
        window.checkBox_priority_input2->setChecked(false);
        window.comboBox_mode_input1->setCurrentIndex(0);
        window.comboBox_mode_input2->setCurrentIndex(0);
        window.read_data_into_form();
        QCOMPARE(DEVICE_SETTINGS.input_priority_inversion, 0);
    }

    // The form is blocked during an upload: clicks on the input's preview must
    // neither clear the chosen picture nor open its file.
    void preview_takes_no_click_during_upload()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        QVERIFY(polled.start_slow_upload());
        // The chosen file is read before the clicks, so the final check compares against what was
        // chosen and not against a black picture.
        const QImage chosen = QImage(DEVICE_SETTINGS.picture1_path).convertToFormat(QImage::Format_RGB888);
        QTest::mouseClick(window.scrollArea_1->viewport(), Qt::RightButton);
        QTest::mouseClick(window.scrollArea_1->viewport(), Qt::LeftButton);
        // The left click must open no file while the form is blocked.
        QVERIFY(polled.desktop.opened_urls.isEmpty());
        QVERIFY(polled.upload_ended());
        polled.bus.display().set_request_hook({});
        // The right click must not have cleared the choice: the label still names wide.png after
        // the upload.
        QCOMPARE(window.label_image_path_input1->text(), QStringLiteral("wide.png"));

        // The next send of input 1 uploads the chosen picture, not a black one.
        window.pushButton_set_settings_input_clicked(1);
        QVERIFY(polled.upload_ended());
        const sim::Picture stored = polled.bus.display().state().picture_input1;
        // The second send uploads the full 512-wide chosen picture.
        QCOMPARE(stored.width, 512);
        QCOMPARE(stored.bitmap, rgb_bitmap(chosen));
    }

    void closing_during_upload_ends_the_worker()
    {
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        QVERIFY(polled.start_slow_upload());
        window.close();
        // close() must leave the worker thread finished by the time it returns, with no command 12
        // sent.
        QVERIFY(window.main_thread->isFinished());
        QVERIFY(!has_command(polled.bus.display().commands(), 12));
        polled.bus.display().set_request_hook({});
        // Destroys the window here, after the hook is removed, rather than at the end of the
        // scope.
        polled.window.reset();
    }
};

QTEST_MAIN(TestMainWindowWriting)
#include "test_main_window_writing.moc"
