// Profiles from the main window's "Файл" menu against simulated displays: the
// form saved and opened into another window, a profile applied to a display
// (and stopped in the middle), damaged files that change nothing, and file
// failures that the window tells in lumta-ctl's words.

#include "core/console.h"
#include "ctl/ctl.h"
#include "services/failure_kinds.h"
#include "services/profile/profile.h"
#include "tests/ui_main/main_window_fixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <thread>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// Drives the main window end to end against a bus of simulated displays. Each test builds a
// WindowOnBus bench and polls a display so the form is filled, then edits the form and saves,
// opens or applies a profile through the window's menu actions. A fake desktop answers the file
// dialogs and records each message box. The helpers above the class build test pictures, read the
// form back as numbers and picture kinds, and wait for an apply to end, so a test can compare a
// form before and after or one display's state with another's. Request hooks on a display slow it
// or change its state in the middle of an apply, and the last test runs the lumta-ctl entry point
// on the same bad files the window gets.
QImage pattern_image(int width, int seed)
{
    QImage image(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    // Each pixel's colour is a function of its position and the seed, so two patterns of the same
    // width still differ; for x = 10, y = 2 and seed 1 the pixel is (53, 35, 30).
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 5 + y + seed) % 256, (y * 17 + seed) % 256, (x * 3) % 256));
    }
    return image;
}

// Turns a picture bitmap back into an image so that two pictures can be compared pixel by pixel
// with QCOMPARE.
QImage bitmap_image(const PictureBitmap& bitmap)
{
    // The column count follows from the byte count, so a bitmap of N bytes gives N /
    // BYTES_PER_PICTURE_COLUMN columns.
    const int width = bitmap.size() / BYTES_PER_PICTURE_COLUMN;
    QImage image(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    // Rows are read as packed RGB triples, one row of width * 3 bytes after another, and copied
    // into each scan line of the RGB888 image.
    for (int y = 0; y < image.height(); ++y)
        memcpy(image.scanLine(y), bitmap.constData() + y * width * 3, static_cast<size_t>(width) * 3);
    return image;
}

// A display with settings of its own, unlike the defaults.
sim::DisplayOptions display_with_settings(int address)
{
    auto options = display_at(address);
    // Both lists replace the defaults as a whole; the tests read them back only through the window
    // and the simulated display.
    options.state.settings = {0, 1, 1, 1, 2, 0, 1, 1333, 0, 0, 2, 28, 2, 1333, 1825, 24, 0, 48, 96};
    options.state.clock_settings = {1, 2, 1, 0, 255, 0};
    return options;
}

// A window and a desktop of their own, on the bus of a fixture.
struct SecondWindow {
    // The desktop member is built before the constructor body runs, so its port list is set before
    // the window asks it for services.
    explicit SecondWindow(const QString& port)
    {
        desktop.ports = QStringList{port};
        window = std::make_unique<LUMTA_App>(desktop.services());
    }
    // Declared before the window so that, in reverse destruction order, the window goes first and
    // the desktop it was built from outlives it.
    FakeDesktop desktop;
    std::unique_ptr<LUMTA_App> window;
};

// Selects the display by address and sends the poll request, which is what fills the form from
// that display.
void poll(LUMTA_App& window, int address)
{
    window.spinBox_slave_address->setValue(address);
    window.pushButton_send_mb_request_clicked();
    // qFatal ends the whole test run here, because every later step of a test depends on a form
    // filled by a successful poll.
    if (status_text(window) != QStringLiteral("Ответ получен (адрес %1)").arg(address))
        qFatal("poll failed: %s", qPrintable(status_text(window)));
}

// What an operator changes in the form after a poll.
void change_form(LUMTA_App& window)
{
    // The edits cover both inputs, the clock and the digit colour, so a profile that lost any one
    // of these fields would fail the comparisons.
    window.comboBox_mode_input1->setCurrentIndex(1);
    window.comboBox_speed_input1->setCurrentText("4");
    window.comboBox_mode_input2->setCurrentIndex(2);
    window.comboBox_speed_input2->setCurrentText("7");
    window.checkBox_signal_imitation_input1->setChecked(false);
    window.checkBox_allow_siren_input1->setChecked(true);
    window.checkBox_signal_imitation_input2->setChecked(true);
    window.checkBox_allow_siren_input2->setChecked(false);
    window.checkBox_priority_input2->setChecked(true);
    window.checkBox_allow_time_on_display->setChecked(true);
    window.comboBox_time_mode->setCurrentIndex(1);
    window.checkBox_allow_time_brightness_adjustment->setChecked(true);
    window.spinBox_digits_color_r->setValue(10);
    window.spinBox_digits_color_g->setValue(20);
    window.spinBox_digits_color_b->setValue(30);
}

// The form's settings controls, the engineering menu's current apart.
QList<int> form_numbers(const LUMTA_App& window)
{
    // The form is read through settings_form(), so the numbers are what the window would save
    // rather than what the widgets display.
    const SettingsForm form = window.settings_form();
    QList<int> numbers;
    // Each input adds five numbers in a fixed order, then the shared fields follow, so two lists
    // are equal only if every field matches in place.
    for (const InputForm& input : form.inputs)
        numbers << input.mode << input.speed << input.imitation << input.siren << input.priority;
    numbers << form.brightness << form.time_on_display << form.time_mode << form.time_brightness_adjustment
            << form.digits_color_r << form.digits_color_g << form.digits_color_b;
    return numbers;
}

// An input's picture as the form holds it: "none", "black", or its pixels; and the preview.
struct FormPicture {
    QString kind;
    QImage pixels;
    QImage preview;
};

// The path and bitmap come from DEVICE_SETTINGS, not from the window argument; only the preview is
// read from the window's scroll area for the given input.
FormPicture form_picture(const LUMTA_App& window, int input)
{
    const QString& path = input == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path;
    FormPicture picture;
    // An empty path means no picture and PICTURE_PATH_BLACK a cleared one; any other path is a
    // picture chosen from a file, and only that kind carries pixels.
    picture.kind = path.isEmpty() ? "none" : path == PICTURE_PATH_BLACK ? "black" : "chosen";
    if (picture.kind == "chosen")
        picture.pixels = bitmap_image(input == 1 ? DEVICE_SETTINGS.picture1_bitmap : DEVICE_SETTINGS.picture2_bitmap);
    // If the scroll area holds no QLabel the preview stays a null image, so two such forms still
    // compare equal.
    const auto* label = qobject_cast<const QLabel*>((input == 1 ? window.scrollArea_1 : window.scrollArea_2)->widget());
    if (label)
        picture.preview = label->pixmap(Qt::ReturnByValue).toImage();
    return picture;
}

// A failing QCOMPARE returns from this helper only; the failure is recorded and the calling test
// runs on.
void compare_pictures(const FormPicture& shown, const FormPicture& expected)
{
    QCOMPARE(shown.kind, expected.kind);
    QCOMPARE(shown.pixels, expected.pixels);
    QCOMPARE(shown.preview, expected.preview);
}

// Gives input `input` of the form a picture: "none" leaves it, "black" clears it, a width chooses one.
void set_picture(WindowOnBus& bench, int input, const QString& kind, int seed)
{
    // The kind strings match those of form_picture, so a test row can say "black", "none" or a
    // width such as "60".
    if (kind == "black") {
        bench.window->clear_picture_to_black(input);
    } else if (kind != "none") {
        // The fake desktop hands this file to the next open-file dialog; the width comes from the
        // kind string, and the seed keeps the two inputs' pictures apart.
        bench.desktop.offer_picture(bench.folder.path(QStringLiteral("picture%1.png").arg(input)),
                                    pattern_image(kind.toInt(), seed));
        bench.window->open_image_input_clicked(input);
    }
}

bool apply_ended(const LUMTA_App& window)
{
    // An apply has ended once the stop button is hidden and the first input's group accepts edits
    // again; this returns false if that does not happen within 30 seconds.
    return QTest::qWaitFor([&window] { return window.pushButton_stop->isHidden() && window.groupBox_input_1->isEnabled(); },
                           30000);
}

}  // namespace

// Qt Test runs each private slot as a test in declaration order, and a slot named with a _data
// suffix supplies the rows for the slot of the same name.
class TestMainWindowProfiles : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before any test, so every test here talks to the simulated bus with these
    // timings.
    void initTestCase()
    {
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void saved_form_opens_into_another_window_data()
    {
        QTest::addColumn<QString>("picture1");
        QTest::addColumn<QString>("picture2");
        QTest::addColumn<int>("brightness_level");  // -1: as the poll showed it
        QTest::newRow("pictures chosen, brightness level chosen") << "60" << "512" << 2;
        QTest::newRow("black and none, brightness as polled") << "black" << "none" << -1;
    }
    // Fills one window from display 127, saves its form, and opens the file in a second window
    // that has polled display 5; the two forms must then match.
    void saved_form_opens_into_another_window()
    {
        QFETCH(QString, picture1);
        QFETCH(QString, picture2);
        QFETCH(int, brightness_level);
        // Display 127 has its own settings and display 5 has the defaults, so a profile that
        // carried nothing would leave a visible difference.
        WindowOnBus bench({display_with_settings(127), display_at(5)});
        LUMTA_App& first = *bench.window;
        poll(first, 127);
        change_form(first);
        set_picture(bench, 1, picture1, 1);
        set_picture(bench, 2, picture2, 2);
        if (brightness_level >= 0)
            first.comboBox_brightness->setCurrentIndex(brightness_level);
        const QList<int> numbers = form_numbers(first);
        // A chosen level saves that mode's power threshold, e.g. row one saves
        // BRIGHTNESS_MODES[2].second; otherwise the saved value is 1825, the threshold the poll of
        // display 127 showed.
        const int power_threshold = brightness_level >= 0 ? BRIGHTNESS_MODES[size_t(brightness_level)].second : 1825;
        const FormPicture pictures[] = {form_picture(first, 1), form_picture(first, 2)};

        // The folder and file names are not ASCII and the file name holds a space, so saving and
        // opening must carry such paths through unchanged.
        QDir(bench.folder.path(QString())).mkdir("профили");
        const QString path = bench.folder.path("профили/цех 2");
        // The path is given without an extension, and the check below reads path + ".json", so
        // saving adds the extension.
        bench.desktop.files_to_save << path;
        first.action_save_profile->trigger();
        QCOMPARE(bench.desktop.critical_boxes, QStringList());
        QCOMPARE(read_profile_file(path + ".json").power_threshold, power_threshold);

        // The second window has its own desktop and dialogs but uses the same bus port, so it
        // reaches the same simulated displays.
        SecondWindow other(bench.bus.port());
        LUMTA_App& second = *other.window;
        poll(second, 5);
        // The log is cleared after the poll, so the request count below sees only what opening the
        // profile sent.
        bench.bus.display(1).clear_log();
        other.desktop.files_to_choose << path + ".json";
        second.action_open_profile->trigger();
        QCOMPARE(other.desktop.critical_boxes, QStringList());
        // The dialog opened where the profile was saved.
        QCOMPARE(other.desktop.dialog_folders, QStringList{QFileInfo(path).absolutePath()});

        QCOMPARE(form_numbers(second), numbers);
        QCOMPARE(second.spinBox_matrix_current->value(), power_threshold);
        compare_pictures(form_picture(second, 1), pictures[0]);
        compare_pictures(form_picture(second, 2), pictures[1]);
        // After the profile is opened, sending input 1's picture is allowed, as it would be after
        // choosing the picture in the file dialog.
        QVERIFY(second.checkBox_allow_image_sending_input1->isEnabled());
        // Nothing reached the display.
        QCOMPARE(int(bench.bus.display(1).requests().size()), 0);

        // Sent as a picture chosen in the file dialog is.
        second.checkBox_allow_image_sending_input1->setChecked(true);
        // The form, now filled from the profile, is written to input 1 of display 5; the wait ends
        // when the send has re-enabled the input's group.
        second.pushButton_set_settings_input_clicked(1);
        QVERIFY(QTest::qWaitFor([&second] { return second.groupBox_input_1->isEnabled(); }, 20000));
        const sim::DisplayState state = bench.bus.display(1).state();
        // A black picture is compared with the black bitmap itself, while a chosen picture is
        // compared as pixels with what the first window held.
        if (picture1 == "black")
            QCOMPARE(state.picture_input1.bitmap, BLACK_PICTURE_BITMAP);
        else
            QCOMPARE(bitmap_image(state.picture_input1.bitmap), pictures[0].pixels);
        QCOMPARE(int(state.settings[7]), 1000);  // flashing speed 4 of input 1
    }

    void save_failure_names_the_file()
    {
        WindowOnBus bench;
        LUMTA_App& window = *bench.window;
        poll(window, 127);
        // The folder in this path does not exist, so the save has to fail.
        const QString path = bench.folder.path("нет такой папки/профиль.json");
        bench.desktop.files_to_save << path;
        window.action_save_profile->trigger();
        QCOMPARE(bench.desktop.critical_boxes.size(), 1);
        QVERIFY2(bench.desktop.critical_boxes[0].startsWith("Ошибка|Невозможно сохранить файл " + path),
                 qPrintable(bench.desktop.critical_boxes[0]));
        // The failed save leaves no file behind.
        QVERIFY(!QFileInfo::exists(path));
    }

    void applied_profile_makes_two_displays_equal()
    {
        // Display 127 is set up by hand through the window, and display 5 then gets the same setup
        // from the saved profile alone.
        WindowOnBus bench({display_with_settings(127), display_at(5)});
        LUMTA_App& window = *bench.window;
        // The operator sets display 127 up by hand and saves the form as a profile.
        poll(window, 127);
        change_form(window);
        set_picture(bench, 1, "200", 7);
        set_picture(bench, 2, "black", 0);
        // Each input is sent with its picture allowed, so the display holds both pictures before
        // the profile is saved.
        for (int input = 1; input <= 2; ++input) {
            (input == 1 ? window.checkBox_allow_image_sending_input1 : window.checkBox_allow_image_sending_input2)
                ->setChecked(true);
            window.pushButton_set_settings_input_clicked(input);
            QVERIFY(QTest::qWaitFor([&window] { return window.groupBox_input_1->isEnabled(); }, 20000));
        }
        // The settings blocks carry the polled brightness: the level chosen goes last.
        window.comboBox_brightness->setCurrentIndex(3);
        // The current setting and the clock are sent as well, so the hand-set display holds every
        // part the profile carries.
        window.pushButton_apply_current_clicked(0);
        window.pushButton_rtc_set_current_time_clicked();
        const QList<int> numbers = form_numbers(window);
        const FormPicture picture1 = form_picture(window, 1);
        const QString path = bench.folder.path("display127.json");
        bench.desktop.files_to_save << path;
        window.action_save_profile->trigger();

        // Applied to display 5 through the progress bar and stop button of an upload.
        poll(window, 5);
        // The spy records every value the progress bar takes during the apply, so their order can
        // be checked once it ends.
        QSignalSpy progress(window.progressBar, &QProgressBar::valueChanged);
        bench.desktop.files_to_choose << path;
        window.action_apply_profile->trigger();
        // While the apply runs, the stop button and the progress bar are shown and the form and
        // the apply action are disabled.
        QVERIFY(!window.pushButton_stop->isHidden());
        QVERIFY(!window.progressBar->isHidden());
        QVERIFY(!window.groupBox_input_1->isEnabled());
        QVERIFY(!window.action_apply_profile->isEnabled());
        QVERIFY(apply_ended(window));
        QCOMPARE(bench.desktop.critical_boxes + bench.desktop.warning_boxes, QStringList());
        QCOMPARE(status_text(window), QStringLiteral("Профиль %1 записан в дисплей").arg(QDir::toNativeSeparators(path)));
        int highest = 0;
        // Each value must be at least the highest seen so far or be 0, so 0, 10, 40, 100, 0 passes
        // but 0, 40, 30 fails; the highest must reach 100.
        for (const QList<QVariant>& value : progress) {
            QVERIFY(value[0].toInt() >= highest || value[0].toInt() == 0);
            highest = std::max(highest, value[0].toInt());
        }
        QCOMPARE(highest, 100);

        // The bus keeps displays in the order they were given, so display(0) is 127 and display(1)
        // is 5.
        const sim::DisplayState hand_set = bench.bus.display(0).state();
        const sim::DisplayState applied = bench.bus.display(1).state();
        QCOMPARE(applied.settings, hand_set.settings);
        QCOMPARE(applied.clock_settings, hand_set.clock_settings);
        QCOMPARE(applied.power_threshold, hand_set.power_threshold);
        QCOMPARE(applied.picture_input1.bitmap, hand_set.picture_input1.bitmap);
        QCOMPARE(applied.picture_input2.bitmap, hand_set.picture_input2.bitmap);
        // No picture on display 5 was dropped part way, so every upload of the apply finished.
        QCOMPARE(applied.pictures_dropped, 0);

        // The form shows what display 5 now holds.
        QCOMPARE(window.spinBox_slave_address->value(), 5);
        QCOMPARE(form_numbers(window), numbers);
        compare_pictures(form_picture(window, 1), picture1);
        QCOMPARE(form_picture(window, 2).kind, QStringLiteral("black"));
    }

    // Applies a profile with a wide picture to display 5 and presses stop while that picture is
    // still being sent.
    void stop_in_the_middle_reboots_the_display()
    {
        WindowOnBus bench({display_with_settings(127), display_at(5)});
        LUMTA_App& window = *bench.window;
        poll(window, 127);
        set_picture(bench, 1, "512", 3);
        const QString path = bench.folder.path("wide.json");
        bench.desktop.files_to_save << path;
        window.action_save_profile->trigger();
        poll(window, 5);
        // The picture held before the apply is kept so the test can show that the stopped upload
        // left it as it was.
        const QByteArray picture_before = bench.bus.display(1).state().picture_input1.bitmap;
        bench.bus.display(1).clear_log();
        // Each request is delayed by 4 ms so the picture upload lasts long enough for the stop to
        // land in the middle of it.
        bench.bus.display(1).set_request_hook(
            [](const sim::Request&) { std::this_thread::sleep_for(std::chrono::milliseconds(4)); });

        bench.desktop.files_to_choose << path;
        window.action_apply_profile->trigger();
        // The stop is pressed once the progress reaches 20 percent, when the test expects input
        // 1's settings to be written and its picture only partly sent.
        QVERIFY(QTest::qWaitFor([&window] { return window.progressBar->value() >= 20; }, 20000));
        QTest::mouseClick(window.pushButton_stop, Qt::LeftButton);
        QVERIFY(apply_ended(window));
        // The delay is removed so no later request on this display is slowed.
        bench.bus.display(1).set_request_hook({});

        // The command list shows picture parts sent but not finished, a reboot, and no settings
        // for input 2, so the apply stopped before it reached input 2.
        const std::vector<int> commands = bench.bus.display(1).commands();
        QVERIFY(has_command(commands, COMMAND_SEND_PICTURE_PART1));
        QVERIFY(!has_command(commands, COMMAND_FINISH_SENDING_PICTURE1));
        QVERIFY(has_command(commands, COMMAND_REBOOT));
        QVERIFY(!has_command(commands, COMMAND_SEND_SETTINGS_INPUT2));
        QCOMPARE(bench.bus.display(1).state().picture_input1.bitmap, picture_before);
        // What reached the display: input 1's settings, and part of its picture, dropped by the restart.
        const QString status = status_text(window);
        QVERIFY2(status.startsWith(QStringLiteral("Применение профиля %1 остановлено. Записано на дисплей: настройки "
                                                  "входа 1; изображение входа 1: отправлено ")
                                       .arg(QDir::toNativeSeparators(path))) &&
                     status.endsWith("из 128 частей изображения; дисплей перезагружен и отбросил недосланное изображение"),
                 qPrintable(status));
        // After the stop the progress bar is hidden and the apply action is available again.
        QVERIFY(window.progressBar->isHidden());
        QVERIFY(window.action_apply_profile->isEnabled());
    }

    void settings_the_display_did_not_take_are_listed()
    {
        // A single display at address 127, reached through display() with no index.
        WindowOnBus bench({display_with_settings(127)});
        LUMTA_App& window = *bench.window;
        poll(window, 127);
        change_form(window);
        const QString path = bench.folder.path("clock.json");
        bench.desktop.files_to_save << path;
        window.action_save_profile->trigger();
        // A display that forgets the clock's show setting once it has taken it.
        sim::Display& display = bench.bus.display();
        auto clock_set = std::make_shared<bool>(false);  // the hook may outlive this function on a failure
        // The flag is tested before it is updated, so the request that sets the clock leaves the
        // state alone and only later requests of function 4 reset clock_settings[0].
        display.set_request_hook([&display, clock_set](const sim::Request& request) {
            if (*clock_set && request.function == 4) {
                sim::DisplayState state = display.state();
                state.clock_settings[0] = 0;
                display.set_state(state);
            }
            *clock_set = *clock_set || (request.function == 6 && request.address == COMMAND_REGISTER &&
                                      request.values == std::vector<uint16_t>{COMMAND_SET_RTC_VALUE});
        });

        bench.desktop.files_to_choose << path;
        window.action_apply_profile->trigger();
        // The apply ends normally, and then the settings read back from the display are compared
        // with the profile.
        QVERIFY(apply_ended(window));
        // The hook is removed once the apply has ended, so nothing after this point changes the
        // display's state.
        display.set_request_hook({});
        const QString text = QStringLiteral("Дисплей не принял профиль %1").arg(QDir::toNativeSeparators(path));
        QCOMPARE(bench.desktop.warning_boxes,
                 QStringList{"Предупреждение|" + text + ":\nЧасы, отображение времени: записано «разрешено», на дисплее «запрещено»"});
        QCOMPARE(status_text(window), text);
        // The form shows what the display holds, not what the profile asked.
        QVERIFY(!window.checkBox_allow_time_on_display->isChecked());
        // Fields the display did take still show the profile's values; input 1's mode is still the
        // one change_form chose.
        QCOMPARE(window.comboBox_mode_input1->currentIndex(), 1);
    }

    void display_falling_silent_is_reported()
    {
        // Saves a profile from a display that then answers only the poll that starts the apply and
        // nothing after it.
        WindowOnBus bench({display_with_settings(127)});
        LUMTA_App& window = *bench.window;
        poll(window, 127);
        const QString path = bench.folder.path("profile.json");
        bench.desktop.files_to_save << path;
        window.action_save_profile->trigger();
        sim::DisplayOptions silent = display_with_settings(127);
        silent.silent_after = 3;  // the poll of the apply, then nothing
        bench.bus.display().set_options(silent);

        bench.desktop.files_to_choose << path;
        window.action_apply_profile->trigger();
        // Only the stop button is waited for, because the input groups stay disabled once the
        // display is no longer found.
        QVERIFY(QTest::qWaitFor([&window] { return window.pushButton_stop->isHidden(); }, 30000));
        // A single error box reports that the profile was not applied and that nothing was written
        // to the display.
        QCOMPARE(bench.desktop.critical_boxes.size(), 1);
        QVERIFY2(bench.desktop.critical_boxes[0].startsWith(
                     QStringLiteral("Ошибка|Профиль %1 не применён: ").arg(QDir::toNativeSeparators(path))) &&
                     bench.desktop.critical_boxes[0].endsWith(". На дисплей ничего не записано"),
                 qPrintable(bench.desktop.critical_boxes[0]));
        // The poll that follows finds no display: the form waits for the next poll.
        QVERIFY(!window.groupBox_input_1->isEnabled());
        // The connection group stays enabled so the operator can poll again.
        QVERIFY(window.groupBox_connection->isEnabled());
    }

    void damaged_profile_changes_nothing_data()
    {
        // Each row pairs a file's content with a piece of text that both error boxes must contain.
        QTest::addColumn<QByteArray>("content");  // empty: no such file
        QTest::addColumn<QString>("reason");
        // The damaged variants are built by replacing text in a valid profile, so they depend on
        // profile_json writing exactly these strings; if a string is not found, replace changes
        // nothing and the row's file stays valid.
        const QByteArray valid = profile_json(Profile{});
        QByteArray foreign = valid;
        foreign.replace("lumta-display-profile", "some-other-format");
        QByteArray newer = valid;
        newer.replace("\"version\": 1", "\"version\": 2");
        QByteArray bad_mode = valid;
        bad_mode.replace("\"static\"", "\"blinking\"");
        // The JSON breaks off after the first key, so it cannot be parsed.
        QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "повреждён";
        QTest::newRow("another format") << foreign << "не профиль дисплея";
        QTest::newRow("newer version") << newer << "версии 2 не поддерживается";
        QTest::newRow("unknown mode") << bad_mode << "inputs[0].mode";
        QTest::newRow("no such file") << QByteArray() << "Невозможно открыть профиль";
    }
    void damaged_profile_changes_nothing()
    {
        // Opening and applying the same damaged file must each show an error and leave the form,
        // the picture, its label and the display untouched.
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        WindowOnBus bench({display_with_settings(127)});
        LUMTA_App& window = *bench.window;
        poll(window, 127);
        change_form(window);
        set_picture(bench, 1, "100", 5);
        const QList<int> numbers = form_numbers(window);
        const FormPicture picture1 = form_picture(window, 1);
        const QString label = window.label_image_path_input1->text();
        const QString path = bench.folder.path("damaged.json");
        // An empty content writes no file, so that row opens a path that does not exist.
        if (!content.isEmpty())
            write_text(path, content);
        // The log is cleared after the poll, so the count below sees only requests made by opening
        // or applying the bad file.
        bench.bus.display().clear_log();

        // The path is offered twice: once to the open dialog and once to the apply dialog.
        bench.desktop.files_to_choose << path << path;
        window.action_open_profile->trigger();
        window.action_apply_profile->trigger();

        // Each action shows its own box, and each box names the file and the row's reason.
        QCOMPARE(bench.desktop.critical_boxes.size(), 2);
        for (const QString& box : bench.desktop.critical_boxes) {
            QVERIFY2(box.startsWith("Ошибка|") && box.contains(path) && box.contains(reason), qPrintable(box));
        }
        QCOMPARE(form_numbers(window), numbers);
        compare_pictures(form_picture(window, 1), picture1);
        QCOMPARE(window.label_image_path_input1->text(), label);
        // Neither action sent a request, and the form can still be edited.
        QCOMPARE(int(bench.bus.display().requests().size()), 0);
        QVERIFY(window.groupBox_input_1->isEnabled());
    }

    // A file that cannot be used is told by the window in the words lumta-ctl
    // ends with (its file status, one line): in a box for a profile, on the
    // console for a picture, as the picture's choice is told.
    void file_failures_read_as_lumta_ctl_tells_them_data()
    {
        QTest::addColumn<QString>("action");      // the window's: "open", "save" or "picture"
        QTest::addColumn<QString>("file");        // in the working folder
        QTest::addColumn<QByteArray>("content");  // empty: no such file; "/": a folder
        // The newer file is the valid profile with its version raised, built the same way as in
        // the damaged-profile rows.
        const QByteArray newer = profile_json(Profile{}).replace("\"version\": 1", "\"version\": 2");
        QTest::newRow("a missing profile") << "open" << "нет.json" << QByteArray();
        QTest::newRow("a damaged profile") << "open" << "damaged.json" << QByteArray("{\"format\": ");
        QTest::newRow("a profile of a newer version") << "open" << "newer.json" << newer;
        // The "/" content makes a folder where the file would be, so opening or saving it must
        // fail as a file error.
        QTest::newRow("a folder as a profile") << "open" << "folder.json" << QByteArray("/");
        QTest::newRow("a profile into a missing folder") << "save" << "нет такой папки/профиль.json" << QByteArray();
        QTest::newRow("a profile where a folder stands") << "save" << "folder.json" << QByteArray("/");
        QTest::newRow("a missing picture") << "picture" << "нет.png" << QByteArray();
        QTest::newRow("a file that is no picture") << "picture" << "text.png" << QByteArray("text");
    }
    void file_failures_read_as_lumta_ctl_tells_them()
    {
        QFETCH(QString, action);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        WindowOnBus bench;
        LUMTA_App& window = *bench.window;
        const QString path = bench.folder.path(file);
        // A folder is created for "/", a file is written for any other non-empty content, and
        // nothing is created for empty content.
        if (content == "/")
            QVERIFY(QDir().mkdir(path));
        else if (!content.isEmpty())
            write_text(path, content);

        // lumta-ctl on the same file: a profile applied or saved, a picture uploaded.
        QByteArray out;
        QByteArray err;
        // Both outputs are collected into buffers, so the test can check that lumta-ctl wrote its
        // error as a single line on the error stream.
        const ctl::Streams streams{[&out](const QByteArray& text) { out += text; },
                                   [&err](const QByteArray& text) { err += text; }, false,
                                   [](qint64) { return QByteArray(); }};
        const QStringList on_bus{"--port", bench.bus.port(), "--timeout", "1000"};
        const QStringList command = action == "open"   ? QStringList{"profile", "apply", path}
                                    : action == "save" ? QStringList{"profile", "save", path}
                                                       : QStringList{"upload", "1", path};
        // lumta-ctl must stop with the file-error exit code for each of these files.
        QCOMPARE(ctl::run(on_bus + command, streams, ctl::StopControl{}), int(EXIT_FILE_ERROR));
        const QString line = QString::fromUtf8(err);
        // The error is one line, starting with the program's prefix and ending with the only
        // newline.
        QVERIFY2(line.startsWith("lumta-ctl: ") && line.endsWith('\n') && line.count('\n') == 1, qPrintable(line));
        // The prefix and the trailing newline are removed, so "lumta-ctl: X\n" leaves "X", the
        // text the window must show.
        const QString message = line.mid(QStringLiteral("lumta-ctl: ").size()).chopped(1);
        QVERIFY2(message.contains(path), qPrintable(message));

        // The window on the same file.
        ConsoleCapture console;
        // Each action reaches the same file through the dialog the fake desktop answers.
        if (action == "open") {
            bench.desktop.files_to_choose << path;
            window.action_open_profile->trigger();
        } else if (action == "save") {
            // A save needs a polled form first, as in the save test above.
            poll(window, 127);
            bench.desktop.files_to_save << path;
            window.action_save_profile->trigger();
        } else {
            bench.desktop.files_to_choose << path;
            window.open_image_input_clicked(1);
        }
        // A picture's failure is written to the console and shows no box; a profile's failure
        // shows one error box whose text is exactly lumta-ctl's message.
        if (action == "picture") {
            QCOMPARE(bench.desktop.critical_boxes, QStringList());
            QVERIFY2(console.contains(message), qPrintable(console.lines().join('\n')));
        } else {
            QCOMPARE(bench.desktop.critical_boxes, QStringList{"Ошибка|" + message});
        }
    }
};

// Builds the test program's main function for this class; the moc include below is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindowProfiles)
#include "test_main_window_profiles.moc"
