// lumta-ctl's subcommands run in-process against the simulated display and
// checked by what the display holds afterwards: settings, pictures to the
// pixel, identity, clock; failures by exit status, message and silence.

#include "ctl/ctl.h"
#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>

using namespace services;

using testing_support::SimBus;
using testing_support::display_at;

// Runs the command-line tool's subcommands in-process through ctl::run, against SimBus. SimBus is
// a simulated bus with one or more sim::Display instances behind a serial port, and optionally a
// TCP port too. Each test sets a display's state or fault options, runs one subcommand through
// run_ctl with the global options built by on(), and then checks the exit status, the captured
// text or JSON lines, and the display's logged requests, commands and final state. initTestCase
// shortens the protocol timings and makes a temporary folder the current directory, with a link to
// the source resource lists, so relative file names land there. The metatype lets
// std::vector<uint16_t> serve as a QTest data column.
Q_DECLARE_METATYPE(std::vector<uint16_t>)

namespace {

// The result of one run: the exit status (-1 until it is set), and everything written to standard
// output and standard error, decoded as UTF-8.
struct CtlRun {
    int status = -1;
    QString out;
    QString err;

    QJsonObject json(int line = 0) const
    {
        return QJsonDocument::fromJson(out.split('\n').value(line).toUtf8()).object();
    }
};

// `input` is what standard input holds.
CtlRun run_ctl(const QStringList& arguments, const std::atomic<bool>* stop = nullptr, const QByteArray& input = {})
{
    QByteArray out;
    QByteArray err;
    // The first two callbacks append each chunk written to standard output and standard error. The
    // reader ignores the size it is asked for and returns all of `input` on every call.
    const ctl::Streams streams{[&out](const QByteArray& text) { out += text; },
                               [&err](const QByteArray& text) { err += text; }, false,
                               [&input](qint64) { return input; }};
    CtlRun run;
    // `stop` is a flag a test can raise while the run is going (see the upload stop test). The
    // other StopControl member is left empty.
    run.status = ctl::run(arguments, streams, ctl::StopControl{stop, {}});
    run.out = QString::fromUtf8(out);
    run.err = QString::fromUtf8(err);
    return run;
}

// The global options for a display on the bus. An answer comes at once; the
// timeout is long enough for a loaded machine running a sanitizer build, and
// short where a test waits for silence.
QStringList on(const SimBus& bus, int address = 1, int baudrate = 115200, int timeout_ms = 1000)
{
    // Address 1 at 115200 is what a default SimBus display answers to, as the verbose trace shows.
    // Tests pass another address or speed to reach a display set up with display_at, or a short
    // timeout where silence is the expected result.
    return {"--port", bus.port(), "--address", QString::number(address), "--baud", QString::number(baudrate),
            "--timeout", QString::number(timeout_ms)};
}

QImage pattern(int width, int height)
{
    // Each channel follows its own formula in x and y, so a shift, a cut or swapped channels
    // change the bytes. For example, pixel (2,1) is red 7, green 22, blue 42.
    QImage image(width, height, QImage::Format_RGB888);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, qRgb((x * 3 + 1) % 256, (y * 15 + 7) % 256, (x * y + 40) % 256));
    }
    return image;
}

// What the display must hold for a picture: its top-left 16 rows and up to 512
// columns, black beyond it up to 48 columns.
QByteArray expected_bitmap(const QImage& original)
{
    // The width is clamped to 48..512. A 20-pixel-wide image still fills 48 columns, of which the
    // last 28 are black, and a 600-wide image keeps columns 0..511.
    const int width = std::clamp(original.width(), 48, 512);
    QByteArray bitmap;
    // Always 16 rows, row by row, with three bytes per pixel in R, G, B order. A 100×40 picture
    // keeps rows 0..15, and a 20×10 one gets 6 black rows. A 60-wide picture makes 16·60·3 = 2880
    // bytes.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = x < original.width() && y < original.height() ? original.pixel(x, y) : qRgb(0, 0, 0);
            bitmap.append(char(qRed(pixel))).append(char(qGreen(pixel))).append(char(qBlue(pixel)));
        }
    }
    return bitmap;
}

std::vector<uint16_t> words(const std::array<uint16_t, 19>& settings, int first, int count)
{
    // Copies words [first, first+count) of a settings block for comparison with a data column. The
    // caller keeps first+count within 19.
    return std::vector<uint16_t>(settings.begin() + first, settings.begin() + first + count);
}

bool has(const std::vector<int>& commands, int code)
{
    return std::find(commands.begin(), commands.end(), code) != commands.end();
}

QImage picture_image(const sim::Picture& picture)
{
    // Wraps a display's stored bitmap as a 16-row RGB888 image with width·3 bytes per line. copy()
    // makes the QImage own its pixels, so it stays valid after the sim::Picture is gone.
    return QImage(reinterpret_cast<const uchar*>(picture.bitmap.constData()), picture.width, 16, picture.width * 3,
                  QImage::Format_RGB888)
        .copy();
}

}  // namespace

// The temporary folder becomes the current directory for the whole run, so every relative file
// name a test uses is created there and removed with it.
class TestCtl : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder_;
    // The current directory before initTestCase; cleanupTestCase restores it.
    QString previous_folder_;

    QString picture_file(const QString& name, const QImage& image)
    {
        // QImage::save picks the format from the suffix (PNG or BMP here). A failed save aborts
        // the whole run through qFatal instead of failing only one test.
        const QString path = folder_.filePath(name);
        if (!image.save(path))
            qFatal("cannot save %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        // Nothing in this class resets these timings, so they apply to every test.
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
        // Run where the resource lists are, as from the sources.
        previous_folder_ = QDir::currentPath();
        // The link makes resources/device_types.txt and the other lists reachable relative to the
        // current directory, as the identity tests' expected messages show. The environment
        // variable must point at the source tree, or the link leads nowhere.
        QFile::link(QDir(qEnvironmentVariable("LUMTA_SOURCE_DIR")).filePath("resources"), folder_.filePath("resources"));
        QDir::setCurrent(folder_.path());
    }

    void cleanupTestCase() { QDir::setCurrent(previous_folder_); }

    // ---------------------------------------------------------------- poll

    void poll_reports_what_the_display_holds()
    {
        // A display at address 12 on baud index 5. The checks below expect it to report 19200, the
        // speed the run uses.
        auto options = display_at(12, 5);
        options.state.identity = {3, 2, 4321, 102};
        options.state.status_byte = 1;
        options.state.control_byte = 0x41;
        options.state.settings[1] = 1;    // input 2 has priority
        options.state.settings[3] = 1;    // input 1's siren
        options.state.settings[14] = 1825;
        // 65536 - 55 is 65481, which reads as -55 as a signed 16-bit value. The poll reports it in
        // tenths of a degree, so -55 becomes -5.5.
        options.state.temperature_raw = 65536 - 55;  // -5.5 degrees
        // The poll reports the clock mode from the second word and the digit colour from the last
        // three, as the checks at the end expect.
        options.state.clock_settings = {1, 2, 1, 0, 255, 0};
        SimBus bus({options});

        // The JSON poll and the text poll run on the same bus, so both must describe the one
        // state.
        const CtlRun json = run_ctl(on(bus, 12, 19200) + QStringList{"--json", "poll"});
        QCOMPARE(json.status, 0);
        QCOMPARE(json.err, QString());
        const QJsonObject result = json.json();
        const QJsonObject status = result["status"].toObject();
        QCOMPARE(status["status_byte"].toInt(), 1);
        QCOMPARE(status["control_byte"].toInt(), 0x41);
        QCOMPARE(status["input1_signal"].toBool(), false);
        QCOMPARE(status["input2_signal"].toBool(), true);
        QCOMPARE(status["reported_address"].toInt(), 12);
        QCOMPARE(status["reported_baudrate"].toInt(), 19200);
        const QJsonObject identity = result["identity"].toObject();
        QCOMPARE(identity["device_type"].toInt(), 3);
        QCOMPARE(identity["device_type_name"].toString(), QStringLiteral("LUMTA-C Ex"));
        QCOMPARE(identity["pcb_version_name"].toString(), QStringLiteral("v1.1"));
        QCOMPARE(identity["serial_number"].toInt(), 4321);
        QCOMPARE(identity["firmware"].toString(), QStringLiteral("1.0.2"));
        const QJsonArray inputs = result["inputs"].toArray();
        QCOMPARE(inputs[0].toObject()["mode"].toString(), QStringLiteral("flashing"));
        QCOMPARE(inputs[0].toObject()["speed"].toInt(), 2);
        QCOMPARE(inputs[0].toObject()["siren"].toBool(), true);
        QCOMPARE(inputs[0].toObject()["priority"].toBool(), false);
        QCOMPARE(inputs[0].toObject()["picture_width"].toInt(), 48);
        QCOMPARE(inputs[1].toObject()["mode"].toString(), QStringLiteral("ticker"));
        QCOMPARE(inputs[1].toObject()["priority"].toBool(), true);
        QCOMPARE(inputs[1].toObject()["picture_width"].toInt(), 96);
        QCOMPARE(result["power_threshold"].toInt(), 1825);
        // Level 3 is derived from the threshold 1825. The brightness test maps level 3 back to
        // that same threshold.
        QCOMPARE(result["brightness_level"].toInt(), 3);
        QCOMPARE(result["temperature"].toDouble(), -5.5);
        QCOMPARE(result["clock"].toObject()["mode"].toInt(), 2);
        QCOMPARE(result["clock"].toObject()["digits_color"].toArray(), (QJsonArray{0, 255, 0}));

        const CtlRun text = run_ctl(on(bus, 12, 19200) + QStringList{"poll"});
        QCOMPARE(text.status, 0);
        const QStringList lines = text.out.split('\n');
        // Text lines are matched exactly, including the «×» in the picture size.
        QVERIFY(lines.contains("Тип устройства: 3 (LUMTA-C Ex)"));
        QVERIFY(lines.contains("Версия ПО: 1.0.2"));
        QVERIFY(lines.contains("Яркость: 1825 (уровень 3)"));
        QVERIFY(lines.contains("Температура: -5.5 °C"));
        QVERIFY(lines.contains("Вход 2: Бегущая строка, скорость 2; имитация сигнала: да; сирена: нет; "
                               "приоритет: да; изображение: 96×16"));
    }

    void verbose_prints_every_exchange_of_the_poll()
    {
        SimBus bus;
        const CtlRun run = run_ctl(on(bus) + QStringList{"--verbose", "poll"});
        QCOMPARE(run.status, 0);
        // The verbose trace goes to standard error, one line per exchange. Empty lines are dropped
        // before counting.
        QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
        // A new port: first what its driver said to low latency (a pseudo-terminal refuses).
        QVERIFY2(!lines.isEmpty() && lines.takeFirst().contains("драйвер не включил режим малой задержки"),
                 qPrintable(run.err));
        // After the driver notice there are exactly three exchanges, in order: 2 registers from 1,
        // 4 from 3, and 36 from 1.
        QCOMPARE(lines.size(), 3);
        // A trace line gives the speed, the address, the function and the registers, then the
        // values read. It ends with the request's bytes in hex.
        QVERIFY2(lines[0].contains(" 115200 адрес 1 ф.4 рег.1×2 → [263, 1] ") &&
                     lines[0].endsWith("| 01 04 00 01 00 02 20 0B"),
                 qPrintable(lines[0]));
        QVERIFY(lines[1].contains("ф.4 рег.3×4 → [1, 2, 1234, 101] "));
        QVERIFY(lines[2].contains("ф.4 рег.1×36 → [263, 1, "));
    }

    // ---------------------------------------------------------------- writing

    void set_input_changes_only_what_is_given_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("command");
        QTest::addColumn<std::vector<uint16_t>>("common");  // settings words 0..1
        QTest::addColumn<std::vector<uint16_t>>("input1");  // words 2..7
        QTest::addColumn<std::vector<uint16_t>>("input2");  // words 8..13
        // The display starts with input 1 flashing at speed 2, input 2 running at speed 2, priority 1.
        const std::vector<uint16_t> input1{1, 0, 2, 0, 1, 2050};
        const std::vector<uint16_t> input2{1, 0, 2, 45, 1, 0};
        // Even with no options the whole block is sent, with the polled values unchanged.
        QTest::newRow("nothing given: the block as the window sends it back")
            << QStringList{"set-input", "1"} << 1 << std::vector<uint16_t>{0, 0} << input1 << input2;
        QTest::newRow("input 2 flashing at speed 3")
            << QStringList{"set-input", "2", "--mode", "flashing", "--speed", "3"} << 2
            << std::vector<uint16_t>{0, 0} << input1 << std::vector<uint16_t>{1, 0, 2, 0, 1, 1333};
        QTest::newRow("input 1 running at speed 6")
            << QStringList{"set-input", "1", "--mode", "ticker", "--speed", "6"} << 1 << std::vector<uint16_t>{0, 0}
            << std::vector<uint16_t>{1, 0, 2, 45, 2, 0} << input2;
        // Static with the siren on and imitation off: compared with the starting block, input 1's
        // first word goes from 1 to 0, its second from 0 to 1, and its last from 2050 to 0.
        QTest::newRow("input 1 static, siren on, no imitation")
            << QStringList{"set-input", "1", "--mode", "static", "--siren", "1", "--imitation", "0"} << 1
            << std::vector<uint16_t>{0, 0} << std::vector<uint16_t>{0, 1, 2, 0, 1, 0} << input2;
        // Word 1 holds which input has priority: 0 for input 1 and 1 for input 2, as the poll
        // test's settings[1] shows. That is why input 2 taking priority and input 1 giving it up
        // end in the same block.
        QTest::newRow("priority to input 2") << QStringList{"set-input", "2", "--priority", "1"} << 2
                                             << std::vector<uint16_t>{0, 1} << input1 << input2;
        QTest::newRow("input 1 gives up its priority") << QStringList{"set-input", "1", "--priority", "0"} << 1
                                                       << std::vector<uint16_t>{0, 1} << input1 << input2;
        // Only --speed is given, so the mode stays flashing, and only input 1's last word changes,
        // from 2050 to 333.
        QTest::newRow("a speed alone keeps the mode")
            << QStringList{"set-input", "1", "--speed", "10"} << 1 << std::vector<uint16_t>{0, 0}
            << std::vector<uint16_t>{1, 0, 2, 0, 1, 333} << input2;
    }
    void set_input_changes_only_what_is_given()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, command);
        QFETCH(std::vector<uint16_t>, common);
        QFETCH(std::vector<uint16_t>, input1);
        QFETCH(std::vector<uint16_t>, input2);
        SimBus bus;
        const CtlRun run = run_ctl(on(bus) + arguments);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        // The code of the last settings command the display received. The rows expect 1 for input
        // 1 and 2 for input 2.
        QCOMPARE(bus.display().last_settings_command(), command);
        // The 19-word block: words 0..1 are shared, 2..7 belong to input 1, 8..13 to input 2, and
        // 14..15 are compared as polled.
        const std::array<uint16_t, 19> block = bus.display().last_settings_block();
        QCOMPARE(words(block, 0, 2), common);
        QCOMPARE(words(block, 2, 6), input1);
        QCOMPARE(words(block, 8, 6), input2);
        QCOMPARE(words(block, 14, 2), (std::vector<uint16_t>{2000, 24}));  // as polled
        // Settings only: no picture was asked for.
        QCOMPARE(bus.display().commands(), std::vector<int>{command});
    }

    void set_input_reads_the_display_back_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("ignored_command");  // the display answers it but does not act on it
        QTest::addColumn<bool>("input2_changes");  // input 2 changes by itself before the read-back
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("verified");
        QTest::addColumn<int>("differences");
        // -1 matches no command, so the display acts on everything and the read-back agrees with
        // what was written.
        QTest::newRow("taken") << QStringList{"set-input", "1", "--mode", "static"} << -1 << false << 0
                               << QJsonValue(true) << 0;
        // The display ignores input 1's settings command, so the read-back still shows the old
        // mode. The result is one difference and exit status 7.
        QTest::newRow("settings dropped") << QStringList{"set-input", "1", "--mode", "static"}
                                          << COMMAND_SEND_SETTINGS_INPUT1 << false << 7 << QJsonValue(false) << 1;
        // Three fields asked for and the command ignored: three differences, one per field.
        QTest::newRow("settings and priority dropped")
            << QStringList{"set-input", "2", "--siren", "1", "--imitation", "0", "--priority", "1"}
            << COMMAND_SEND_SETTINGS_INPUT2 << false << 7 << QJsonValue(false) << 3;
        // Nothing was asked to change, so even an ignored command leaves the display matching and
        // the run succeeds.
        QTest::newRow("dropped, but nothing was to change") << QStringList{"set-input", "1"}
                                                            << COMMAND_SEND_SETTINGS_INPUT1 << false << 0
                                                            << QJsonValue(true) << 0;
        // --black goes up as a picture. Ignoring the command that finishes it leaves the old
        // picture, which is reported as one difference.
        QTest::newRow("picture dropped") << QStringList{"set-input", "2", "--black"} << COMMAND_FINISH_SENDING_PICTURE2
                                         << false << 7 << QJsonValue(false) << 1;
        // Input 2's imitation changes between the write and the read-back. The run compares only
        // the fields of input 1's command, so it still succeeds.
        QTest::newRow("the other input is not this command's") << QStringList{"set-input", "1", "--siren", "1"} << -1
                                                               << true << 0 << QJsonValue(true) << 0;
        // --no-verify skips the read-back. `verified` comes back as null, and the ignored command
        // goes unnoticed with status 0.
        QTest::newRow("dropped, not verified") << QStringList{"set-input", "1", "--mode", "static", "--no-verify"}
                                               << COMMAND_SEND_SETTINGS_INPUT1 << false << 0 << QJsonValue() << 0;
    }
    void set_input_reads_the_display_back()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, ignored_command);
        QFETCH(bool, input2_changes);
        QFETCH(int, status);
        QFETCH(QJsonValue, verified);
        QFETCH(int, differences);
        auto options = display_at(1);
        options.ignored_command = ignored_command;
        SimBus bus({options});
        sim::Display& display = bus.display();
        int settings_reads = 0;
        // The hook sees every request the display gets. The counter is shared by both runs below,
        // so the change happens once, at the JSON run's read-back, and the text run starts from
        // the changed state.
        display.set_request_hook([&](const sim::Request& request) {
            if (input2_changes && request.function == 4 && request.count == 36 && ++settings_reads == 2) {
                sim::DisplayState state = display.state();
                state.settings[8] = 0;  // input 2's imitation
                display.set_state(state);
            }
        });
        // Both runs talk to the same display, so the text run meets whatever the JSON run left,
        // including the old state from an ignored command.
        const CtlRun json = run_ctl(on(bus) + QStringList{"--json"} + arguments);
        const CtlRun text = run_ctl(on(bus) + arguments);
        display.set_request_hook({});
        QCOMPARE(json.status, status);
        QCOMPARE(json.json()["verified"], verified);
        QCOMPARE(json.json()["differences"].toArray().size(), differences);
        QCOMPARE(text.status, status);
        const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
        if (status == 0) {
            QCOMPARE(json.err, QString());
            // The first text line says whether the written settings were checked.
            QVERIFY2(lines.first().contains(verified.isNull() ? "настройки записаны (без проверки): "
                                                              : "настройки записаны и проверены: "),
                     qPrintable(text.out));
        } else {
            // Each field the display did not take on a line of its own, then the failure.
            QCOMPARE(lines.size(), 1 + differences);
            // The heading ends with a colon, and each later line names a field, giving the value
            // written and the value found.
            QVERIFY2(lines.first().endsWith("дисплей хранит иное, чем записано:"), qPrintable(text.out));
            QVERIFY2(lines.last().contains(": записано "), qPrintable(text.out));
            // The error names the input number taken from the arguments.
            QVERIFY2(text.err.startsWith("lumta-ctl: Дисплей не принял настройки входа " + arguments[1]),
                     qPrintable(text.err));
            // In JSON mode the failure is one object on standard error, with exit status 7 and
            // kind "mismatch".
            const QJsonObject failure = QJsonDocument::fromJson(json.err.toUtf8()).object();
            QCOMPARE(failure["exit_status"].toInt(), 7);
            QCOMPARE(failure["kind"].toString(), QStringLiteral("mismatch"));
        }
        // The read-back is one settings read after the last command; none without it.
        const std::vector<sim::Request> requests = display.requests();
        // requests() logs both runs. Searching from the end finds the text run's last write to the
        // command register (function 6).
        const auto last_command = std::find_if(requests.rbegin(), requests.rend(), [](const sim::Request& request) {
            return request.function == 6 && request.address == COMMAND_REGISTER;
        });
        // Any 36-register read after that write counts as a read-back. There must be one exactly
        // when `verified` is not null.
        const bool read_back = std::any_of(requests.rbegin(), last_command, [](const sim::Request& request) {
            return request.function == 4 && request.count == 36;
        });
        QCOMPARE(read_back, !verified.isNull());
    }

    void set_input_uploads_the_picture_fitted_as_the_window_fits_it_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("fits") << 60 << 16;
        QTest::newRow("narrow and short: padded with black") << 20 << 10;
        QTest::newRow("too wide: cut at 512") << 600 << 16;
        QTest::newRow("too tall: cut at 16 rows") << 100 << 40;
    }
    void set_input_uploads_the_picture_fitted_as_the_window_fits_it()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        SimBus bus;
        const QImage original = pattern(width, height);
        const QString file = picture_file("picture.png", original);
        const CtlRun run = run_ctl(on(bus) + QStringList{"--json", "set-input", "2", "--picture", file});
        QCOMPARE(run.status, 0);
        const sim::DisplayState state = bus.display().state();
        // The stored width is the source width clamped to 48..512: 20→48, 60→60, 600→512, 100→100.
        QCOMPARE(state.picture_input2.width, std::clamp(width, 48, 512));
        QCOMPARE(state.picture_input2.bitmap, expected_bitmap(original));
        // An upload to input 2 must leave input 1's picture at its default.
        QCOMPARE(state.picture_input1.bitmap, sim::default_display_state().picture_input1.bitmap);
        QCOMPARE(state.pictures_dropped, 0);
        QCOMPARE(run.json()["picture"].toObject()["width"].toInt(), std::clamp(width, 48, 512));
        const std::vector<int> commands = bus.display().commands();
        // The settings go first, and the command that finishes input 2's picture comes last.
        QCOMPARE(commands.front(), COMMAND_SEND_SETTINGS_INPUT2);
        QCOMPARE(commands.back(), COMMAND_FINISH_SENDING_PICTURE2);
    }

    void set_input_black_clears_the_picture()
    {
        SimBus bus;
        QCOMPARE(run_ctl(on(bus) + QStringList{"set-input", "1", "--black"}).status, 0);
        const sim::Picture picture = bus.display().state().picture_input1;
        QCOMPARE(picture.width, 48);
        // 48 columns × 16 rows × 3 bytes = 2304 bytes, the same as 48 * 48, all zero.
        QCOMPARE(picture.bitmap, QByteArray(48 * 48, '\0'));
    }

    void upload_and_show_send_the_picture_pixel_exact()
    {
        SimBus bus;
        const QImage stored = pattern(130, 16);
        QCOMPARE(run_ctl(on(bus) + QStringList{"upload", "1", picture_file("stored.bmp", stored)}).status, 0);
        QCOMPARE(bus.display().state().picture_input1.bitmap, expected_bitmap(stored));
        // upload sends the picture alone, with no settings command.
        QVERIFY(!has(bus.display().commands(), COMMAND_SEND_SETTINGS_INPUT1));  // the picture only

        // show puts the picture up as a temporary picture and must leave input 1's stored picture
        // as it was.
        const QImage shown = pattern(48, 16).mirrored(true, false);
        QCOMPARE(run_ctl(on(bus) + QStringList{"show", picture_file("shown.png", shown)}).status, 0);
        const sim::DisplayState state = bus.display().state();
        QCOMPARE(state.temporary_picture.bitmap, expected_bitmap(shown));
        QCOMPARE(state.picture_input1.bitmap, expected_bitmap(stored));
        QCOMPARE(bus.display().commands().back(), COMMAND_DISPLAY_PICTURE);
    }

    void upload_text_sends_the_text_as_render_text_draws_it()
    {
        SimBus bus;
        // The same text options given to upload and to render-text must give the same bitmap.
        // render-text writes a PNG, which is read back as the expected result.
        const CtlRun run = run_ctl(on(bus) + QStringList{"upload", "2", "--text", "НЕ", "--text", "ВХОДИТЬ", "--font",
                                                         "fixed-8", "--color", "yellow", "--align", "left"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("Изображение 48×16 загружено на вход 2\n"));
        const QString drawn = folder_.filePath("drawn.png");
        QCOMPARE(run_ctl({"render-text", "НЕ", "ВХОДИТЬ", "--font", "fixed-8", "--color", "yellow", "--align", "left",
                          "--output", drawn})
                     .status,
                 0);
        QCOMPARE(bus.display().state().picture_input2.bitmap, expected_bitmap(QImage(drawn)));
        // The text's own width for a running line.
        QCOMPARE(run_ctl(on(bus) + QStringList{"upload", "1", "--text", "АВТОМАТИКА ОТКЛЮЧЕНА", "--width", "auto"}).status, 0);
        // --width auto sizes the picture to the text, here 160 columns, instead of the 48 used
        // otherwise.
        QCOMPARE(bus.display().state().picture_input1.width, 160);
    }

    void render_text_statuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");  // on standard error; empty: none
        QTest::addColumn<bool>("written");
        // Long enough that its automatic width passes 512.
        const QString long_text(65, QChar(u'Ж'));
        QTest::newRow("done") << QStringList{"render-text", "ПОЖАР", "--color", "red", "--align", "center"} << 0
                              << QString() << true;
        QTest::newRow("done, auto width, BMP") << QStringList{"render-text", "НЕ ВХОДИТЬ", "--width", "auto"} << 0
                                               << QString() << true;
        QTest::newRow("no output") << QStringList{"render-text", "ПОЖАР"} << 2 << "--output" << false;
        // The two words do not fit in 48 columns in the default font. Without --width auto they
        // are refused, while the auto-width row accepts them.
        QTest::newRow("cut at 48") << QStringList{"render-text", "НЕ ВХОДИТЬ"} << 2 << "не помещается в 48" << false;
        QTest::newRow("over 512") << QStringList{"render-text", long_text, "--width", "auto"} << 2 << "не шире 512"
                                  << false;
        QTest::newRow("unknown colour") << QStringList{"render-text", "ГАЗ", "--color", "pink"} << 2 << "--color: цвет «pink»"
                                        << false;
        QTest::newRow("unknown font") << QStringList{"render-text", "ГАЗ", "--font", "arial"} << 2 << "--font: шрифт «arial»"
                                      << false;
        QTest::newRow("bad width") << QStringList{"render-text", "ГАЗ", "--width", "64"} << 2 << "--width: ширина «64»"
                                   << false;
        QTest::newRow("spacing 9") << QStringList{"render-text", "ГАЗ", "--spacing", "9"} << 2 << "--spacing" << false;
        // Each text argument is one line, and only one line of the default font fits in 16 rows.
        // fixed-8 takes two, as the upload test and the line-feed row show.
        QTest::newRow("two lines of 16 rows") << QStringList{"render-text", "ГАЗ", "ГАЗ"} << 2 << "одну строку" << false;
        QTest::newRow("letter the font lacks") << QStringList{"render-text", "火"} << 2 << "нет знака «火»" << false;
        QTest::newRow("emoji") << QStringList{"render-text", "ГАЗ\U0001F525"} << 2
                               << "строка 1, знак 4: в шрифте «Terminus Font 16, жирный» нет знака" << false;
        // Characters that are no letters, with glyphs in some fonts: refused, naming the character and its place.
        QTest::newRow("tab") << QStringList{"render-text", "ГАЗ\tГАЗ"} << 2 << "строка 1, знак 4: табуляция (U+0009)"
                             << false;
        // The fifth character of the second argument is its trailing newline. A newline inside an
        // argument is refused, not taken as a line break.
        QTest::newRow("line feed, second line") << QStringList{"render-text", "НЕ", "ВХОД\n", "--font", "fixed-8"} << 2
                                                << "строка 2, знак 5: перевод строки (U+000A)" << false;
        // Esc is named by name, with no code in the expected text.
        QTest::newRow("Esc") << QStringList{"render-text", "\x1b[31mГАЗ"} << 2
                             << "строка 1, знак 1: управляющий знак Esc" << false;
        QTest::newRow("U+0001") << QStringList{"render-text", QString("ГАЗ") + QChar(1)} << 2
                                << "знак 4: управляющий знак (U+0001)" << false;
        QTest::newRow("U+001F") << QStringList{"render-text", QString(QChar(0x1f))} << 2
                                << "знак 1: управляющий знак (U+001F)" << false;
        QTest::newRow("DEL") << QStringList{"render-text", "ГАЗ\x7f"} << 2 << "управляющий знак DEL (U+007F)" << false;
        QTest::newRow("replacement character")
            << QStringList{"render-text", QString("ГАЗ") + QChar(0xfffd)} << 2
            << "знак 4: знак замены, которым читаются байты не в кодировке UTF-8" << false;
        // Only PNG and BMP outputs are accepted.
        QTest::newRow("JPEG") << QStringList{"render-text", "ГАЗ", "--output", "x.jpg"} << 2 << "PNG или BMP" << false;
        // A relative output inside a missing folder fails at writing: status 6, and the message
        // names the folder.
        QTest::newRow("unwritable folder") << QStringList{"render-text", "ГАЗ", "--output", "missing/x.png"} << 6
                                           << "missing" << false;
    }
    void render_text_statuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, written);
        QTemporaryDir out;
        // The data tag picks the suffix: a tag that mentions BMP writes x.bmp, and all others
        // write x.png.
        const QString path = out.filePath(QString(QTest::currentDataTag()).contains("BMP") ? "x.bmp" : "x.png");
        // --output is added unless the row gives its own, or is the row that checks its absence.
        // Rows with their own --output use relative names in the test folder, so `path` stays
        // absent for them.
        if (!arguments.contains("--output") && QString(QTest::currentDataTag()) != "no output")
            arguments << "--output" << path;
        const CtlRun run = run_ctl(arguments);
        QCOMPARE(run.status, status);
        if (message.isEmpty())
            QCOMPARE(run.err, QString());
        else
            QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(QFile::exists(path), written);
        // A successful render also writes a companion file whose name is the picture's name with
        // .json added.
        QCOMPARE(QFile::exists(path + ".json"), written);
        if (written)
            QCOMPARE(QImage(path).height(), 16);
    }

    void fill_sends_the_polled_brightness_then_the_colour()
    {
        auto options = display_at(1);
        // The threshold is set both as the display's global value and in settings word 14.
        options.state.power_threshold = options.state.settings[14] = 1600;
        SimBus bus({options});
        const CtlRun run = run_ctl(on(bus) + QStringList{"fill", "green"});
        QCOMPARE(run.status, 0);
        // The message reports the polled brightness, 1600, beside the colour.
        QCOMPARE(run.out, QStringLiteral("Экран залит зелёным цветом (яркость 1600)\n"));
        const sim::DisplayState state = bus.display().state();
        QCOMPARE(state.power_threshold, uint16_t(1600));
        QImage green(48, 16, QImage::Format_RGB888);
        green.fill(qRgb(0, 255, 0));
        QCOMPARE(state.temporary_picture.bitmap, expected_bitmap(green));
        const std::vector<int> commands = bus.display().commands();
        // The brightness is sent first, then the colour as a temporary picture.
        QCOMPARE(commands.front(), COMMAND_SET_POWER_THRESHOLD_GLOBAL);
        QCOMPARE(commands.back(), COMMAND_DISPLAY_PICTURE);
    }

    void brightness_by_level_or_threshold_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("threshold");
        // Level 3 gives 1825, level 5 gives 2240, and --threshold writes the number it is given.
        QTest::newRow("level 3") << QStringList{"brightness", "3"} << 1825;
        QTest::newRow("level 5") << QStringList{"brightness", "5"} << 2240;
        QTest::newRow("threshold") << QStringList{"brightness", "--threshold", "1500"} << 1500;
    }
    void brightness_by_level_or_threshold()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, threshold);
        SimBus bus;
        QCOMPARE(run_ctl(on(bus) + arguments).status, 0);
        QCOMPARE(int(bus.display().state().power_threshold), threshold);
        // Exactly one command, whichever way the brightness was given.
        QCOMPARE(bus.display().commands(), std::vector<int>{COMMAND_SET_POWER_THRESHOLD_GLOBAL});
    }

    void clock_sets_the_time_and_changes_only_the_given_options()
    {
        auto options = display_at(1);
        options.state.clock_settings = {0, 1, 1, 255, 0, 0};
        SimBus bus({options});
        // 12:34:56 is 12·3600 + 34·60 + 56 = 45296 seconds.
        const CtlRun run = run_ctl(
            on(bus) + QStringList{"clock", "--time", "12:34:56", "--show", "1", "--mode", "2", "--color", "0,255,9"});
        QCOMPARE(run.status, 0);
        const sim::DisplayState state = bus.display().state();
        QCOMPARE(state.clock_seconds, uint32_t(12 * 3600 + 34 * 60 + 56));
        // --show, --mode and --color replace the first word, the second word and the last three
        // words. The third word was not given and keeps its 1 (from {0,1,1,255,0,0}).
        QCOMPARE(state.clock_settings, (std::array<uint16_t, 6>{1, 2, 1, 0, 255, 9}));
    }

    void address_identity_and_siren_frequency_reach_the_display()
    {
        SimBus bus({display_at(1)});
        // The identity's four words are the type, the PCB version, the serial number and the
        // firmware, in that order.
        QCOMPARE(run_ctl(on(bus) + QStringList{"identity", "--type", "4", "--pcb", "3", "--serial", "777",
                                               "--firmware", "205"})
                     .status,
                 0);
        QCOMPARE(bus.display().state().identity, (std::array<uint16_t, 4>{4, 3, 777, 205}));
        QCOMPARE(run_ctl(on(bus) + QStringList{"siren-frequency", "2500"}).status, 0);
        QCOMPARE(bus.display().state().buzzer_frequency, 2500);

        // address moves the display to address 5 at 9600 and prints the options to use for
        // reaching it afterwards.
        const CtlRun moved = run_ctl(on(bus) + QStringList{"address", "5", "9600"});
        QCOMPARE(moved.status, 0);
        QVERIFY(moved.out.contains("--address 5 --baud 9600 poll"));
        QCOMPARE(bus.display().state().address, 5);
        // The display stores 9600 as baud index 4, the index the scan test reports for 9600.
        QCOMPARE(bus.display().state().baud_index, 4);
        // A poll at the new address and speed must succeed.
        QCOMPARE(run_ctl(on(bus, 5, 9600) + QStringList{"poll"}).status, 0);
    }

    void identity_takes_the_numbers_of_the_resource_lists_data()
    {
        QTest::addColumn<QStringList>("numbers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("both listed") << QStringList{"--type", "5", "--pcb", "1"} << 0 << QString();
        // The message gives the path of the list under the current directory, the numbers the list
        // holds with their names, and the --force way round.
        QTest::newRow("type not listed")
            << QStringList{"--type", "99", "--pcb", "1"} << 2
            << "identity: типа устройства 99 нет в списке " + QDir::current().filePath("resources/device_types.txt") +
                   " (1 — LUMTA-C, 2 — LUMTA-C IP65, 3 — LUMTA-C Ex, 4 — LUMTA-R, 5 — LUMTA-C2); записать его всё "
                   "же: --force";
        QTest::newRow("PCB version not listed") << QStringList{"--type", "1", "--pcb", "65535"} << 2
                                                << "версии PCB 65535 нет в списке";
        // 0 is refused even though it is a number.
        QTest::newRow("0 is no number of a list") << QStringList{"--type", "0", "--pcb", "1"} << 2
                                                  << "типа устройства 0 нет в списке";
        QTest::newRow("forced") << QStringList{"--type", "99", "--pcb", "65535", "--force"} << 0 << QString();
    }
    void identity_takes_the_numbers_of_the_resource_lists()
    {
        QFETCH(QStringList, numbers);
        QFETCH(int, status);
        QFETCH(QString, message);
        SimBus bus({display_at(1)});
        const CtlRun run = run_ctl(on(bus) + QStringList{"identity", "--serial", "777", "--firmware", "205"} + numbers);
        QCOMPARE(run.status, status);
        if (status == 0) {
            // numbers[1] and numbers[3] are the type and PCB values of the row.
            QCOMPARE(bus.display().state().identity,
                     (std::array<uint16_t, 4>{uint16_t(numbers[1].toInt()), uint16_t(numbers[3].toInt()), 777, 205}));
            return;
        }
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // A refused number sends nothing at all, so the identity stays at its default.
        QVERIFY(bus.display().requests().empty());
        QCOMPARE(bus.display().state().identity, sim::default_display_state().identity);
    }

    void identity_without_the_lists_writes_only_when_forced()
    {
        // A folder and a home without resource lists (the program's folder has none either).
        QTemporaryDir elsewhere;
        // HOME and the current directory are changed for the two runs only and restored before any
        // check. A failing QCOMPARE returns at once and would otherwise leave them changed.
        const QString home = qEnvironmentVariable("HOME");
        qputenv("HOME", elsewhere.path().toUtf8());
        QDir::setCurrent(elsewhere.path());
        SimBus bus({display_at(1)});
        const QStringList identity{"identity", "--type", "1", "--pcb", "1", "--serial", "9", "--firmware", "101"};
        const CtlRun refused = run_ctl(on(bus) + identity);
        const CtlRun forced = run_ctl(on(bus) + identity + QStringList{"--force"});
        QDir::setCurrent(folder_.path());
        qputenv("HOME", home.toUtf8());
        QCOMPARE(refused.status, 6);
        // The message starts with where the list was looked for, beginning with resources under
        // the current directory, and then offers --force.
        QVERIFY2(refused.err.startsWith("lumta-ctl: identity: не найден список типов устройств device_types.txt (искали в " +
                                        QDir(elsewhere.path()).filePath("resources")),
                 qPrintable(refused.err));
        QVERIFY(refused.err.contains("записать номер без проверки: --force"));
        QCOMPARE(forced.status, 0);
        QCOMPARE(bus.display().state().identity, (std::array<uint16_t, 4>{1, 1, 9, 101}));
    }

    // A command goes to a display that is ready for it (the reboot at once: it is what
    // brings a stuck display back) and is reported once the display has done it.
    void service_commands_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("reads_before");  // of the command register
        QTest::addColumn<int>("reads_after");   // the display is busy for two reads after a command
        // reboot is sent without asking whether the display is ready, and nothing waits for it
        // afterwards.
        QTest::newRow("reboot") << "reboot" << COMMAND_REBOOT << 0 << 0;
        // With busy_reads 2 there is one read before the command, then three after it: two that
        // find the display busy and one that finds it free.
        QTest::newRow("factory-reset") << "factory-reset" << COMMAND_SET_DEFAULT_SETTINGS << 1 << 3;
        QTest::newRow("erase-flash") << "erase-flash" << COMMAND_CLEAR_FLASH_MEMORY << 1 << 3;
        QTest::newRow("debug") << "debug" << COMMAND_DEBUG_ENABLE << 1 << 3;
        QTest::newRow("siren") << "siren" << COMMAND_BUZZER_ENABLE << 1 << 3;
        // The test goes on on the display; reported once it has begun.
        QTest::newRow("display-test") << "display-test" << COMMAND_DISPLAY_TEST_MODE_ENABLE << 1 << 0;
    }
    void service_commands()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        QFETCH(int, reads_before);
        QFETCH(int, reads_after);
        auto options = display_at(1);
        options.busy_reads = 2;
        SimBus bus({options});
        const CtlRun run = run_ctl(on(bus) + QStringList{"--json", "command", name});
        QCOMPARE(run.status, 0);
        QCOMPARE(bus.display().commands(), std::vector<int>{code});
        QCOMPARE(run.json()["code"].toInt(), code);
        const std::vector<sim::Request> requests = bus.display().requests();
        // The first write to the command register splits the log into the requests before it and
        // the requests after it.
        const auto command = std::find_if(requests.begin(), requests.end(), [](const sim::Request& request) {
            return request.function == 6 && request.address == COMMAND_REGISTER;
        });
        // Counts reads of the command register with function 3 within a range of the log.
        const auto reads = [](auto first, auto last) {
            return std::count_if(first, last, [](const sim::Request& request) {
                return request.function == 3 && request.address == COMMAND_REGISTER;
            });
        };
        QCOMPARE(reads(requests.begin(), command), reads_before);
        QCOMPARE(reads(command, requests.end()), reads_after);
        const sim::DisplayState state = bus.display().state();
        if (name == "reboot")
            QCOMPARE(state.reboots, 1);
        if (name == "erase-flash")
            QCOMPARE(state.picture_input1.width, 0);
        if (name == "debug")
            QVERIFY(state.debug_enabled);
        if (name == "siren")
            QVERIFY(state.buzzer_enabled);
        if (name == "display-test")
            QVERIFY(state.display_test_mode);
    }

    // ---------------------------------------------------------------- failures

    void a_display_that_does_not_answer_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("baud_index");  // of the display on the bus
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("message");
        // silent_after 0 makes the display silent from the first request. The message names the
        // request that went unanswered.
        QTest::newRow("silent, poll") << QStringList{"poll"} << 7 << true << "адрес 1); запрос: чтение входных регистров 3..6";
        // Baud index 4 is not the 115200 the run uses, so the display does not answer, and the
        // message names the speed that was tried.
        QTest::newRow("another speed, poll") << QStringList{"poll"} << 4 << false << "(115200 бит/с;";
        QTest::newRow("silent, set-input") << QStringList{"set-input", "1", "--mode", "static"} << 7 << true << "адрес 1)";
        QTest::newRow("silent, a command that only prints it") << QStringList{"siren-frequency", "2500"} << 7 << true
                                                               << "запрос: запись регистра 10";
        // A service command asks first whether the display is ready.
        QTest::newRow("silent, a service command") << QStringList{"command", "debug"} << 7 << true
                                                   << "запрос: чтение регистра 7";
        QTest::newRow("silent, clock") << QStringList{"clock"} << 7 << true << "адрес 1)";
        // At baud index 2 the brightness write gets no answer, and the message names the register
        // written.
        QTest::newRow("another speed, brightness") << QStringList{"brightness", "2"} << 2 << false
                                                   << "запрос: запись регистра 10";
    }
    void a_display_that_does_not_answer()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, baud_index);
        QFETCH(bool, silent);
        QFETCH(QString, message);
        auto options = display_at(1, baud_index);
        if (silent)
            options.silent_after = 0;
        SimBus bus({options});
        // A 100 ms timeout keeps the silent runs short.
        const CtlRun run = run_ctl(on(bus, 1, 115200, 100) + arguments);
        QCOMPARE(run.status, 3);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith("lumta-ctl: Нет ответа от устройства (порт " + bus.port() + ", адрес 1)"),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // One line on standard error, nothing on standard output, and no command reached the
        // display.
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(bus.display().commands().empty());
    }

    void line_check_exits_with_its_own_status_data()
    {
        QTest::addColumn<int>("drop_percent");
        QTest::addColumn<int>("exception_register");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("findings");
        // "lost" is for dropped answers, "refused" for exception answers and "no_answer" for
        // silence. Any finding gives status 9.
        QTest::newRow("sound line") << 0 << -1 << false << 0 << QStringList{};
        QTest::newRow("a fifth lost") << 20 << -1 << false << 9 << QStringList{"lost"};
        QTest::newRow("every answer an exception") << 0 << 1 << false << 9 << QStringList{"refused"};
        QTest::newRow("silent") << 0 << -1 << true << 9 << QStringList{"no_answer"};
    }

    void line_check_exits_with_its_own_status()
    {
        QFETCH(int, drop_percent);
        QFETCH(int, exception_register);
        QFETCH(bool, silent);
        QFETCH(int, status);
        QFETCH(QStringList, findings);
        auto options = display_at(1);
        options.drop_percent = drop_percent;
        options.exception_register = exception_register;
        if (silent)
            options.silent_after = 0;
        SimBus bus({options});
        // Ten polls, each allowed 200 ms.
        const CtlRun run = run_ctl(on(bus, 1, 115200, 200) + QStringList{"--json", "line-check", "--polls", "10"});
        QCOMPARE(run.status, status);
        const QJsonObject row = run.json();
        QCOMPARE(row["polls"].toInt(), 10);
        // in_order is true exactly when there are no findings.
        QCOMPARE(row["in_order"].toBool(), findings.isEmpty());
        QStringList kinds;
        for (const QJsonValue& finding : row["findings"].toArray())
            kinds << finding.toObject()["kind"].toString();
        QCOMPARE(kinds, findings);
        if (status != 0) {
            // A failure is one JSON object on standard error, of kind line_not_in_order, naming
            // the address.
            const QJsonObject failure = QJsonDocument::fromJson(run.err.toUtf8()).object();
            QCOMPARE(failure["kind"].toString(), QStringLiteral("line_not_in_order"));
            QVERIFY2(failure["message"].toString().contains("линия не в порядке: адрес 1"), qPrintable(run.err));
        }
    }

    // Over a gateway the speed is the gateway's setting: neither told nor advised.
    void over_a_gateway_the_speed_is_not_told()
    {
        auto options = display_at(1);
        // Built this way, the bus also offers a TCP port, which the runs below use in place of the
        // serial port.
        SimBus bus({options}, false, true);
        // There is no --baud: over the gateway the run is given no speed.
        const QStringList gateway{"--port", bus.tcp_port(), "--address", "1", "--timeout", "1000"};
        const CtlRun poll = run_ctl(gateway + QStringList{"poll"});
        QCOMPARE(poll.status, 0);
        QVERIFY2(poll.out.startsWith("Дисплей: порт " + bus.tcp_port() + ", адрес 1, скорость задаёт шлюз\n"),
                 qPrintable(poll.out));
        // The JSON poll gives baudrate as null.
        QVERIFY(run_ctl(gateway + QStringList{"--json", "poll"}).json()["baudrate"].isNull());
        // New options with silent_after 0 make the display stop answering.
        bus.display().set_options([] {
            sim::DisplayOptions silent;
            silent.silent_after = 0;
            return silent;
        }());
        const CtlRun silent = run_ctl(QStringList{"--port", bus.tcp_port(), "--address", "1", "--timeout", "100", "poll"});
        QCOMPARE(silent.status, 3);
        // The message must not mention bit/s or speed, and must point to the address and the
        // gateway's settings.
        QVERIFY2(!silent.err.contains("бит/с") && !silent.err.contains("скорост") &&
                     silent.err.contains("проверьте адрес и настройки шлюза"),
                 qPrintable(silent.err));
    }

    // A display that never becomes ready: no success is reported, the exit status
    // and the message say so, and what needs a ready display is not sent.
    void a_display_that_never_becomes_ready_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("upload") << QStringList{"upload", "1", "picture"} << 8;
        QTest::newRow("set-input with a picture") << QStringList{"set-input", "2", "--picture", "picture"} << 8;
        QTest::newRow("factory-reset") << QStringList{"command", "factory-reset"} << 8;
        QTest::newRow("erase-flash") << QStringList{"command", "erase-flash"} << 8;
        QTest::newRow("debug") << QStringList{"command", "debug"} << 8;
        QTest::newRow("siren") << QStringList{"command", "siren"} << 8;
        QTest::newRow("display-test") << QStringList{"command", "display-test"} << 8;
        QTest::newRow("reboot, sent all the same") << QStringList{"command", "reboot"} << 0;
    }
    void a_display_that_never_becomes_ready()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        // Any argument that is exactly "picture" becomes the path of a 60×16 PNG written for this
        // row, so only readiness can fail.
        arguments.replaceInStrings(QRegularExpression("^picture$"), picture_file("busy.png", pattern(60, 16)));
        auto options = display_at(1);
        // busy_forever: the command register never reads as free.
        options.busy_forever = true;
        SimBus bus({options});
        const CtlRun run = run_ctl(on(bus) + arguments);
        QCOMPARE(run.status, status);
        const std::vector<int> commands = bus.display().commands();
        if (status == 0) {
            // reboot skips the readiness check, so it is sent and succeeds even here.
            QCOMPARE(commands, std::vector<int>{COMMAND_REBOOT});
            return;
        }
        // Status 8, one line on standard error, naming the busy register, the port and the
        // address.
        QVERIFY2(run.err.startsWith("lumta-ctl: Устройство не готово: регистр команд 7 занят"), qPrintable(run.err));
        QVERIFY2(run.err.contains("(порт " + bus.port() + ", адрес 1)"), qPrintable(run.err));
        QCOMPARE(run.err.count('\n'), 1);
        // The output contains none of the words that report a finished upload or a service
        // command.
        QVERIFY2(!run.out.contains("загружено") && !run.out.contains("Flash") && !run.out.contains("включ"),
                 qPrintable(run.out));
        // Nothing that needs a ready display was sent: no picture, no service command.
        for (const int code : {COMMAND_SEND_PICTURE_WIDTH1, COMMAND_SEND_PICTURE_WIDTH2, COMMAND_SET_DEFAULT_SETTINGS,
                               COMMAND_CLEAR_FLASH_MEMORY, COMMAND_DEBUG_ENABLE, COMMAND_BUZZER_ENABLE,
                               COMMAND_DISPLAY_TEST_MODE_ENABLE})
            QVERIFY(!has(commands, code));
        QCOMPARE(bus.display().state().picture_input1.bitmap, sim::default_display_state().picture_input1.bitmap);
        QCOMPARE(bus.display().state().picture_input2.bitmap, sim::default_display_state().picture_input2.bitmap);
    }

    // lumta-ctl ended (here: gave up waiting) while the display answered: the answer
    // waits in the port. The next run is not thrown off by it.
    void an_answer_left_in_the_port_does_not_spoil_the_next_run()
    {
        auto options = display_at(1);
        options.state.identity = {3, 2, 4321, 102};
        options.late_answer_ms = 500;  // after the first run has given up
        SimBus bus({options});
        // Counts the requests the display answered. Calls to the observer with null are not
        // counted.
        std::atomic<int> answered{0};
        bus.display().set_observer([&answered](const sim::Request* request) {
            if (request)
                ++answered;
        });
        // The status read is answered; the answer to the identity read comes late.
        bus.display().script_replies({{sim::ReplyFault::None}, {sim::ReplyFault::Late}});
        // The first run's 100 ms timeout runs out before the answer that comes 500 ms late.
        const CtlRun first = run_ctl(on(bus, 1, 115200, 100) + QStringList{"poll"});
        QCOMPARE(first.status, 3);
        QVERIFY2(first.err.contains("запрос: чтение входных регистров 3..6"), qPrintable(first.err));
        // QTRY_COMPARE keeps checking until both requests are answered, so the late answer is
        // waiting in the port before the next run opens it.
        QTRY_COMPARE(answered.load(), 2);  // the late answer is in the port now

        // Two full runs with the default timeout must each read the right identity despite the
        // stale bytes.
        for (int run_number = 0; run_number < 2; ++run_number) {
            const CtlRun run = run_ctl(on(bus) + QStringList{"--json", "poll"});
            QVERIFY2(run.status == 0, qPrintable(run.err));
            QCOMPARE(run.json()["identity"].toObject()["serial_number"].toInt(), 4321);
        }
        // Clears the observer, because it holds a reference to a local variable.
        bus.display().set_observer({});
    }

    void bad_files_send_nothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a picture") << QStringList{"set-input", "1", "--mode", "static", "--picture", "text.png"}
                                       << "Невозможно открыть изображение";
        QTest::newRow("missing picture") << QStringList{"upload", "2", "missing.bmp"} << "missing.bmp";
        // The profile save must check the picture before it reads the display or creates out.json.
        QTest::newRow("missing picture for a profile") << QStringList{"profile", "save", "out.json", "--picture2", "missing.bmp"}
                                                       << "missing.bmp";
        QTest::newRow("damaged profile") << QStringList{"profile", "apply", "damaged.json"} << "повреждён";
        QTest::newRow("profile of a newer version") << QStringList{"profile", "apply", "newer.json"}
                                                    << "версии 2 не поддерживается";
    }
    void bad_files_send_nothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Opening for writing leaves an empty text.png. The temporary QFile closes it at the end
        // of the statement.
        QFile(folder_.filePath("text.png")).open(QIODevice::WriteOnly);
        QFile damaged(folder_.filePath("damaged.json"));
        damaged.open(QIODevice::WriteOnly);
        // A profile cut off inside its inputs array.
        damaged.write(R"({"format": "lumta-display-profile", "version": 1, "inputs": [)");
        damaged.close();
        QFile newer(folder_.filePath("newer.json"));
        newer.open(QIODevice::WriteOnly);
        // A well-formed profile that declares version 2.
        newer.write(R"({"format": "lumta-display-profile", "version": 2})");
        newer.close();

        SimBus bus;
        const CtlRun run = run_ctl(on(bus) + arguments);
        // Status 6, the message names the file, no request reached the display, and no out.json
        // was written.
        QCOMPARE(run.status, 6);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(bus.display().requests().empty());
        QVERIFY(!QFileInfo::exists(folder_.filePath("out.json")));
    }

    void a_port_that_cannot_be_opened()
    {
        // A path that does not exist gives status 5 and a message naming it.
        const CtlRun run = run_ctl({"--port", folder_.filePath("no-such-port"), "poll"});
        QCOMPARE(run.status, 5);
        QVERIFY2(run.err.startsWith("lumta-ctl: Невозможно открыть порт " + folder_.filePath("no-such-port")),
                 qPrintable(run.err));
    }

    void usage_errors_send_nothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // on() still adds the port, address, speed and timeout, so this row has global options but
        // no subcommand.
        QTest::newRow("no subcommand") << QStringList{} << "не задана команда";
        QTest::newRow("unknown subcommand") << QStringList{"blink"} << "неизвестная команда «blink»";
        QTest::newRow("unknown option") << QStringList{"poll", "--colour", "red"} << "неизвестный параметр --colour";
        QTest::newRow("option of another subcommand") << QStringList{"poll", "--mode", "static"}
                                                      << "poll: неизвестный параметр --mode";
        QTest::newRow("missing value") << QStringList{"set-input", "1", "--speed"} << "у параметра --speed нет значения";
        // 57600 is not accepted as a speed.
        QTest::newRow("bad speed of the link") << QStringList{"--baud", "57600", "poll"} << "--baud: скорость «57600»";
        QTest::newRow("address out of range") << QStringList{"--address", "250", "poll"} << "--address: ожидается";
        QTest::newRow("input 3") << QStringList{"set-input", "3"} << "вход: ожидается целое число от 1 до 2";
        QTest::newRow("unknown mode") << QStringList{"set-input", "1", "--mode", "blink"} << "--mode: ожидается";
        QTest::newRow("speed 11") << QStringList{"set-input", "1", "--speed", "11"} << "--speed: ожидается";
        QTest::newRow("switch 2") << QStringList{"set-input", "1", "--siren", "2"} << "--siren: ожидается 0 или 1";
        QTest::newRow("picture and black") << QStringList{"set-input", "1", "--picture", "a.png", "--black"}
                                           << "вместе не задаются";
        QTest::newRow("too many arguments") << QStringList{"upload", "1", "a.png", "b.png"} << "ожидается «upload 1|2";
        QTest::newRow("unknown colour") << QStringList{"fill", "pink"} << "цвет «pink»";
        QTest::newRow("brightness 6") << QStringList{"brightness", "6"} << "уровень яркости";
        // A level and a threshold given together are refused.
        QTest::newRow("brightness twice") << QStringList{"brightness", "2", "--threshold", "900"} << "задайте уровень";
        QTest::newRow("bad time") << QStringList{"clock", "--time", "25:00:00"} << "--time: ожидается ЧЧ:ММ:СС";
        QTest::newRow("new address 0") << QStringList{"address", "0", "9600"} << "новый адрес";
        QTest::newRow("identity without firmware") << QStringList{"identity", "--type", "1", "--pcb", "1", "--serial", "5"}
                                                   << "нет --firmware";
        QTest::newRow("unknown service command") << QStringList{"command", "explode"} << "«explode» не из списка";
        QTest::newRow("profile action") << QStringList{"profile", "load", "a.json"} << "ожидается save или apply";
        // 1200 is refused as one of the --speeds.
        QTest::newRow("scan speeds") << QStringList{"scan", "--speeds", "115200,1200"} << "скорость «1200»";
        QTest::newRow("no pass") << QStringList{"scan", "--passes", "0"} << "--passes: ожидается целое число от 1";
    }
    void usage_errors_send_nothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        SimBus bus;
        const CtlRun run = run_ctl(on(bus) + arguments);
        // A usage error gives status 2, nothing on standard output, a "lumta-ctl: " message ending
        // in the help hint, and no request to the display.
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith("lumta-ctl: ") && run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.err.endsWith("Подробнее: lumta-ctl --help\n"));
        QVERIFY(bus.display().requests().empty());
    }

    void json_failures_are_one_object_on_standard_error_data()
    {
        QTest::addColumn<QStringList>("arguments");  // after --port and --json
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");   // how the message begins
        QTest::addColumn<QJsonValue>("address");
        // The address is 1 where --address was given. It is null where the options were not read
        // or the address was bad, and 127 where no --address was given.
        QTest::newRow("no answer") << QStringList{"--address", "1", "--timeout", "100", "poll"} << true << 3
                                   << "no_answer" << "Нет ответа от устройства (порт " << QJsonValue(1);
        QTest::newRow("a bad argument") << QStringList{"--address", "1", "set-input", "3"} << false << 2 << "usage"
                                        << "вход: ожидается целое число от 1 до 2" << QJsonValue(1);
        QTest::newRow("an unknown option") << QStringList{"poll", "--colour", "red"} << false << 2 << "usage"
                                           << "неизвестный параметр --colour" << QJsonValue();
        QTest::newRow("a bad address") << QStringList{"--address", "250", "poll"} << false << 2 << "usage"
                                       << "--address: ожидается" << QJsonValue();
        QTest::newRow("a missing file") << QStringList{"upload", "1", "missing.bmp"} << false << 6 << "file"
                                        << "Невозможно открыть изображение" << QJsonValue(127);
        // The message's expected beginning is empty, so any message passes.
        QTest::newRow("an exception answer") << QStringList{"--address", "1", "brightness", "2"} << false << 4
                                             << "exception_answer" << "" << QJsonValue(1);
    }
    void json_failures_are_one_object_on_standard_error()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, silent);
        QFETCH(int, status);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QJsonValue, address);
        auto options = display_at(1);
        if (silent)
            options.silent_after = 0;
        // An exception on the command register makes the display answer the brightness write with
        // an exception, which gives status 4.
        if (kind == "exception_answer")
            options.exception_register = COMMAND_REGISTER;
        SimBus bus({options});
        // Built without on(): only --port and --json, and the rest comes from the row.
        const CtlRun run = run_ctl(QStringList{"--port", bus.port(), "--json"} + arguments);
        QCOMPARE(run.status, status);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err.count('\n'), 1);
        QJsonParseError parse_error{};
        const QJsonObject failure = QJsonDocument::fromJson(run.err.toUtf8(), &parse_error).object();
        QVERIFY2(parse_error.error == QJsonParseError::NoError, qPrintable(run.err));
        // QJsonObject::keys() returns the keys sorted, so this checks that the object has exactly
        // these six keys.
        QCOMPARE(failure.keys(), (QStringList{"address", "exit_status", "kind", "message", "port", "type"}));
        QCOMPARE(failure["type"].toString(), QStringLiteral("error"));
        QCOMPARE(failure["exit_status"].toInt(), status);
        QCOMPARE(failure["kind"].toString(), kind);
        QVERIFY2(failure["message"].toString().startsWith(message), qPrintable(failure["message"].toString()));
        QCOMPARE(failure["port"].toString(), bus.port());
        // Compared as a QJsonValue, so a null address and a numeric one are both checked.
        QCOMPARE(failure["address"], address);
    }

    void json_failures_name_what_is_known()
    {
        // No port given: none to name.
        const CtlRun no_port = run_ctl({"--json", "poll"});
        QCOMPARE(no_port.status, 2);
        // With no port given, the failure object has null port and address.
        QCOMPARE(QJsonDocument::fromJson(no_port.err.toUtf8()).object(),
                 (QJsonObject{{"type", "error"}, {"exit_status", 2}, {"kind", "usage"},
                              {"message", "не задан порт: --port ПОРТ"}, {"port", QJsonValue()},
                              {"address", QJsonValue()}}));
        // A scan tries many addresses: it names the port only.
        const QString missing = folder_.filePath("no-such-port");
        // A scan that cannot open its port names the port and leaves the address null.
        const CtlRun scan = run_ctl({"--port", missing, "--json", "scan", "--to", "1"});
        QCOMPARE(scan.status, 5);
        const QJsonObject failure = QJsonDocument::fromJson(scan.err.toUtf8()).object();
        QCOMPARE(failure["kind"].toString(), QStringLiteral("port"));
        QCOMPARE(failure["port"].toString(), missing);
        QCOMPARE(failure["address"], QJsonValue());
        QVERIFY(failure["message"].toString().startsWith("Невозможно открыть порт " + missing));
    }

    void the_port_is_required()
    {
        const CtlRun run = run_ctl({"poll"});
        QCOMPARE(run.status, 2);
        QVERIFY(run.err.contains("не задан порт"));
    }

    // ---------------------------------------------------------------- profiles

    void a_profile_saved_from_one_display_and_applied_to_another_leaves_them_equal()
    {
        auto first = display_at(1);
        first.state.settings[1] = 1;                                    // priority on input 2
        // Words 2..7 and 8..13 get the inputs' chosen values for input 1 and input 2.
        std::copy_n(std::array<uint16_t, 6>{0, 1, 2, 28, 1, 0}.begin(), 6, first.state.settings.begin() + 2);
        std::copy_n(std::array<uint16_t, 6>{1, 1, 2, 0, 1, 800}.begin(), 6, first.state.settings.begin() + 8);
        first.state.power_threshold = first.state.settings[14] = 2240;
        first.state.clock_settings = {1, 2, 1, 10, 20, 30};
        // The pictures are stored in the layout expected_bitmap builds, which is also the layout
        // the simulator keeps.
        first.state.picture_input1 = {70, expected_bitmap(pattern(70, 16))};
        first.state.picture_input2 = {48, expected_bitmap(pattern(48, 16).mirrored())};
        // Two displays on one bus at addresses 1 and 2. display(0) and display(1) index them in
        // that order.
        SimBus bus({first, display_at(2)});
        const sim::DisplayState source = bus.display(0).state();
        const QString profile = folder_.filePath("bench.json");
        // save is given the pictures as files made from the source display's own bitmaps. Saving
        // only reads the display.
        const CtlRun saved = run_ctl(on(bus, 1) + QStringList{"profile", "save", profile, "--picture1",
                                                              picture_file("one.png", picture_image(source.picture_input1)),
                                                              "--picture2",
                                                              picture_file("two.png", picture_image(source.picture_input2))});
        QCOMPARE(saved.status, 0);
        QVERIFY(saved.out.startsWith("Профиль записан в " + profile));
        QVERIFY(bus.display(0).commands().empty());  // saving only reads

        const CtlRun applied = run_ctl(on(bus, 2) + QStringList{"--json", "profile", "apply", profile});
        QCOMPARE(applied.status, 0);
        QCOMPARE(applied.json()["applied"].toBool(), true);
        QCOMPARE(applied.json()["differences"].toArray(), QJsonArray());

        // Compares the inputs, threshold and clock parts of two polls, leaving out the parts that
        // name the display itself.
        const auto polled = [&bus](int address) {
            QJsonObject result = run_ctl(on(bus, address) + QStringList{"--json", "poll"}).json();
            return QJsonObject{{"inputs", result["inputs"]},
                               {"power_threshold", result["power_threshold"]},
                               {"clock", result["clock"]}};
        };
        QCOMPARE(polled(2), polled(1));
        const sim::DisplayState target = bus.display(1).state();
        QCOMPARE(target.picture_input1.bitmap, source.picture_input1.bitmap);
        QCOMPARE(target.picture_input2.bitmap, source.picture_input2.bitmap);
        QCOMPARE(target.clock_settings, source.clock_settings);
        // Words 1..13, the priority and both inputs, must match. Word 0 is not compared.
        QCOMPARE(words(target.settings, 1, 13), words(source.settings, 1, 13));
    }

    void a_profile_without_pictures_leaves_the_display_s_pictures()
    {
        SimBus bus({display_at(1)});
        const QString profile = folder_.filePath("plain.json");
        QCOMPARE(run_ctl(on(bus) + QStringList{"profile", "save", profile}).status, 0);
        // Clearing the log leaves only the apply's commands to check.
        bus.display().clear_log();
        const CtlRun applied = run_ctl(on(bus) + QStringList{"profile", "apply", profile});
        QCOMPARE(applied.status, 0);
        const std::vector<int> commands = bus.display().commands();
        // Without pictures, apply sends exactly four commands: the settings of both inputs, the
        // threshold and the clock.
        QCOMPARE(commands, (std::vector<int>{COMMAND_SEND_SETTINGS_INPUT1, COMMAND_SEND_SETTINGS_INPUT2,
                                             COMMAND_SET_POWER_THRESHOLD_GLOBAL, COMMAND_SET_RTC_VALUE}));
        QCOMPARE(bus.display().state().picture_input2.bitmap, sim::default_display_state().picture_input2.bitmap);
    }

    void a_profile_the_display_does_not_take_is_reported_field_by_field()
    {
        SimBus bus({display_at(1)});
        const QString profile = folder_.filePath("refused.json");
        QCOMPARE(run_ctl(on(bus) + QStringList{"profile", "save", profile}).status, 0);
        // The display loses its siren setting on input 2 before it is read back.
        int settings_reads = 0;
        sim::Display& display = bus.display();
        // The counter starts after the save, so the second 36-register read of the apply run is
        // where word 9 changes, and the display then differs from the profile.
        display.set_request_hook([&](const sim::Request& request) {
            if (request.function == 4 && request.count == 36 && ++settings_reads == 2) {
                sim::DisplayState state = display.state();
                state.settings[9] = 1;
                display.set_state(state);
            }
        });
        const CtlRun applied = run_ctl(on(bus) + QStringList{"profile", "apply", profile});
        display.set_request_hook({});
        QCOMPARE(applied.status, 7);
        // Each field that differs gets its own line on standard output, indented by two spaces.
        QVERIFY2(applied.out.contains("  Вход 2, звуковое оповещение: записано «запрещено», на дисплее «разрешено»"),
                 qPrintable(applied.out));
        QVERIFY2(applied.err.contains("Дисплей не принял профиль"), qPrintable(applied.err));

        // For scripts: the profile's key and values, and the same line for people.
        settings_reads = 0;
        display.set_request_hook([&](const sim::Request& request) {
            if (request.function == 4 && request.count == 36 && ++settings_reads == 2) {
                sim::DisplayState state = display.state();
                state.settings[9] = 1;
                display.set_state(state);
            }
        });
        const CtlRun as_json = run_ctl(on(bus) + QStringList{"--json", "profile", "apply", profile});
        display.set_request_hook({});
        QCOMPARE(as_json.status, 7);
        // In JSON each difference gives the profile's key, the written and found values as
        // strings, and the same line people see.
        QCOMPARE(as_json.json()["differences"].toArray(),
                 (QJsonArray{QJsonObject{
                     {"field", "input2.siren"},
                     {"expected", "0"},
                     {"found", "1"},
                     {"text", "Вход 2, звуковое оповещение: записано «запрещено», на дисплее «разрешено»"}}}));
    }

    void a_profile_goes_through_standard_output_and_input()
    {
        auto first = display_at(1);
        std::copy_n(std::array<uint16_t, 6>{0, 1, 2, 28, 1, 0}.begin(), 6, first.state.settings.begin() + 2);
        first.state.power_threshold = first.state.settings[14] = 2240;
        first.state.clock_settings = {1, 2, 1, 10, 20, 30};
        SimBus bus({first, display_at(2)});
        // "-" as the save path writes the profile to standard output.
        const CtlRun saved = run_ctl(on(bus, 1) + QStringList{"--json", "profile", "save", "-", "--picture1",
                                                              picture_file("piped.png", pattern(70, 16))});
        QCOMPARE(saved.status, 0);
        QCOMPARE(saved.err, QString());
        // No file named "-" may appear in the current directory.
        QVERIFY(!QFileInfo::exists(folder_.filePath("-")));
        // Standard output is the profile itself, nothing beside it.
        QJsonParseError parse_error{};
        const QJsonObject profile = QJsonDocument::fromJson(saved.out.toUtf8(), &parse_error).object();
        QCOMPARE(parse_error.error, QJsonParseError::NoError);
        QCOMPARE(profile["format"].toString(), QStringLiteral("lumta-display-profile"));
        QCOMPARE(profile["power_threshold"].toInt(), 2240);

        // The saved text becomes standard input for apply "-" on display 2.
        const CtlRun applied = run_ctl(on(bus, 2) + QStringList{"profile", "apply", "-"}, nullptr, saved.out.toUtf8());
        QCOMPARE(applied.status, 0);
        QVERIFY2(applied.out.startsWith("Профиль со стандартного ввода применён, дисплей проверен:"),
                 qPrintable(applied.out));
        const sim::DisplayState source = bus.display(0).state();
        const sim::DisplayState target = bus.display(1).state();
        // Words 1..14, which include the threshold, must match.
        QCOMPARE(words(target.settings, 1, 14), words(source.settings, 1, 14));
        QCOMPARE(target.clock_settings, source.clock_settings);
        QCOMPARE(target.picture_input1.bitmap, expected_bitmap(pattern(70, 16)));
    }

    void a_file_named_dash_is_dot_slash_dash()
    {
        SimBus bus({display_at(1)});
        // "./-" is a real file named "-".
        QCOMPARE(run_ctl(on(bus) + QStringList{"profile", "save", "./-"}).status, 0);
        QVERIFY(QFileInfo(folder_.filePath("-")).size() > 0);
        // Standard input holds "not read", which is not a profile. The apply succeeds only because
        // it reads the file.
        const CtlRun applied = run_ctl(on(bus) + QStringList{"profile", "apply", "./-"}, nullptr, "not read");
        // The file is removed before the checks, so a failed check leaves nothing behind.
        QFile::remove(folder_.filePath("-"));
        QCOMPARE(applied.status, 0);
        QVERIFY2(applied.out.startsWith("Профиль ./- применён"), qPrintable(applied.out));
    }

    void a_bad_profile_on_standard_input_sends_nothing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << "Профиль со стандартного ввода повреждён";
        QTest::newRow("damaged") << QByteArray(R"({"format": "lumta-display-profile", "version": 1, "inputs": [)")
                                 << "Профиль со стандартного ввода повреждён";
        QTest::newRow("another document") << QByteArray(R"({"format": "something else"})")
                                          << "Файл со стандартного ввода не профиль дисплея";
        // 4·1024·1024 + 1 = 4194305 spaces, one byte over the limit of 4194304 bytes that the
        // message states.
        QTest::newRow("endless") << QByteArray(4 * 1024 * 1024 + 1, ' ')
                                 << "Стандартный ввод не профиль дисплея: больше 4194304 байт";
    }
    void a_bad_profile_on_standard_input_sends_nothing()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        SimBus bus;
        const CtlRun run = run_ctl(on(bus) + QStringList{"profile", "apply", "-"}, nullptr, input);
        // Status 6, and no request reached the display.
        QCOMPARE(run.status, 6);
        QVERIFY2(run.err.startsWith("lumta-ctl: " + message), qPrintable(run.err));
        QVERIFY(bus.display().requests().empty());
    }

    // ---------------------------------------------------------------- long work

    void scan_finds_displays_at_different_speeds_and_ends_by_itself_data()
    {
        QTest::addColumn<QStringList>("passes");
        QTest::addColumn<int>("polls");
        // One pass is 2 addresses × 2 speeds = 4 polls, and three passes are 12.
        QTest::newRow("one pass by default") << QStringList{} << 4;
        QTest::newRow("three passes, each display once") << QStringList{"--passes", "3"} << 12;
    }
    void scan_finds_displays_at_different_speeds_and_ends_by_itself()
    {
        QFETCH(QStringList, passes);
        QFETCH(int, polls);
        // Address 2 on baud index 4 and address 1 on index 7. The found rows expect 9600 and
        // 115200 for them.
        SimBus bus({display_at(2, 4), display_at(1, 7)});
        // A wait long enough for a display's answer on a busy machine: only the
        // silent polls wait it out.
        const CtlRun run = run_ctl(QStringList{"--port", bus.port(), "--json", "scan", "--from", "1", "--to", "2",
                                               "--interval", "500", "--speeds", "115200,9600"} +
                                   passes);
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        // Two found lines and a summary, in this order.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(run.json(0), (QJsonObject{{"type", "found"}, {"address", 1}, {"baudrate", 115200},
                                           {"reported_baudrate", 115200}, {"reported_baudrate_index", 7},
                                           {"status_byte", 0}, {"control_byte", 1}}));
        QCOMPARE(run.json(1), (QJsonObject{{"type", "found"}, {"address", 2}, {"baudrate", 9600},
                                           {"reported_baudrate", 9600}, {"reported_baudrate_index", 4},
                                           {"status_byte", 0}, {"control_byte", 1}}));
        QCOMPARE(run.json(2), (QJsonObject{{"type", "summary"}, {"found", 2}, {"polls", polls}, {"stopped", false}}));
        // Each address at each speed, pass after pass.
        int display_polls = 0;
        for (const sim::Request& request : bus.display(1).requests())
            display_polls += request.slave == 1 && request.function == 4 ? 1 : 0;
        QCOMPARE(display_polls, polls / 4);
    }

    void runs_leave_the_current_link_as_it_was_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("poll") << QStringList{"poll"} << 0;
        QTest::newRow("brightness") << QStringList{"brightness", "3"} << 0;
        QTest::newRow("scan") << QStringList{"scan", "--from", "1", "--to", "2", "--interval", "10", "--speeds", "115200"}
                              << 0;
        // No display sits at address 9, so the reboot gets no answer within 50 ms and the run ends
        // with status 3.
        QTest::newRow("failed command") << QStringList{"--address", "9", "--timeout", "50", "command", "reboot"} << 3;
    }
    // lumta-ctl talks over links of its own: a current link of the process, to
    // another display, is the same link after a run, and nothing went through it.
    void runs_leave_the_current_link_as_it_was()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        SimBus other_bus({display_at(12, 5)});
        SimBus bus({display_at(1)});
        // Sets the process-wide current link to the other bus, the way the rest of the program
        // uses MB_INSTRUMENT.
        modbus_init(other_bus.port(), 12, 19200);
        const std::shared_ptr<ModbusInstrument> before = MB_INSTRUMENT.get();
        other_bus.display().clear_log();
        bus.display().clear_log();

        const CtlRun run = run_ctl(on(bus) + arguments);
        QCOMPARE(run.status, status);
        if (status == 0)
            QVERIFY(!bus.display().requests().empty());
        const std::shared_ptr<ModbusInstrument> after = MB_INSTRUMENT.get();
        // The very same object, still on the other bus's port at address 12 and 19200.
        QCOMPARE(after, before);
        QCOMPARE(after->port(), other_bus.port());
        QCOMPARE(after->slave_address(), 12);
        QCOMPARE(after->baudrate(), 19200);
        QVERIFY(other_bus.display().requests().empty());
        // Clears the process-wide link so it does not outlive this test.
        MB_INSTRUMENT.set(nullptr);
    }

    void a_stop_during_an_upload_reboots_the_display()
    {
        SimBus bus({display_at(1)});
        std::atomic<bool> stop{false};
        bus.display().set_request_hook([&stop](const sim::Request& request) {
            // The stop flag is raised when command 21 is written to the command register. The run
            // then stops with status 130 after 1 of 128 parts.
            if (request.function == 6 && request.address == COMMAND_REGISTER && request.values.at(0) == 21)
                stop = true;
        });
        const CtlRun run = run_ctl(on(bus) + QStringList{"upload", "2", picture_file("long.png", pattern(512, 16))},
                                   &stop);
        bus.display().set_request_hook({});
        QCOMPARE(run.status, 130);
        // 512·16·3 = 24576 bytes in 128 parts makes 192 bytes a part. A 48-wide picture's 2304
        // bytes make the 12 parts of the next test.
        QVERIFY2(run.err.contains("загрузка изображения входа 2 остановлена: отправлено 1 из 128 частей изображения; "
                                  "дисплей перезагружен и отбросил недосланное изображение"),
                 qPrintable(run.err));
        const std::vector<int> commands = bus.display().commands();
        // Reboot is the last command, the picture was never finished, and input 2 keeps its
        // default bitmap.
        QCOMPARE(commands.back(), COMMAND_REBOOT);
        QVERIFY(!has(commands, COMMAND_FINISH_SENDING_PICTURE2));
        QCOMPARE(bus.display().state().picture_input2.bitmap, sim::default_display_state().picture_input2.bitmap);
    }

    // Bad CRCs from the 6th chunk on: the display still takes what it is sent
    // and answers, garbled. The failure names the chunk's write, not the
    // ready-wait or the restart that follow it, and the display is restarted.
    void a_failure_mid_upload_names_its_request_and_restarts_the_display()
    {
        sim::DisplayOptions garbling = display_at(1);
        garbling.bad_crc_after = 13;  // the width, its wait and command, 5 chunks of two requests
        SimBus bus({garbling});
        const CtlRun run = run_ctl(on(bus) + QStringList{"upload", "1", picture_file("short.png", pattern(48, 16))});
        // Status 4. The message gives 5 of 12 parts sent and the bad checksum, and ends with the
        // chunk's write of registers 10..105, 96 registers or 192 bytes.
        QCOMPARE(run.status, 4);
        QVERIFY2(run.err.contains("Загрузка изображения входа 1 прервана: отправлено 5 из 12 частей изображения; "
                                  "дисплей перезагружен и отбросил недосланное изображение"),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains("неверная контрольная сумма (CRC)") && run.err.endsWith("; запрос: запись регистров 10..105\n"),
                 qPrintable(run.err));
        // Exactly one reboot, and input 1's picture is unchanged.
        QCOMPARE(bus.display().state().reboots, 1);
        QCOMPARE(bus.display().commands().back(), COMMAND_REBOOT);
        QCOMPARE(bus.display().state().picture_input1.bitmap, sim::default_display_state().picture_input1.bitmap);
    }

    // A profile is read from a regular file only and written to one or to a new
    // path: a device is neither read nor replaced.
    void profiles_go_to_and_come_from_regular_files_only_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("path");
        // Saving to a device and applying from an endless one are both refused.
        QTest::newRow("save to a device") << "save"
                                          << "/dev/null";
        QTest::newRow("apply an endless device") << "apply"
                                                 << "/dev/zero";
    }
    void profiles_go_to_and_come_from_regular_files_only()
    {
        QFETCH(QString, action);
        QFETCH(QString, path);
        SimBus bus;
        const CtlRun run = run_ctl(on(bus) + QStringList{"profile", action, path});
        // Status 6, the message names the path as not a regular file, the path is still not a
        // regular file, and no command reached the display.
        QCOMPARE(run.status, 6);
        QVERIFY2(run.err.contains(path + ": это не обычный файл"), qPrintable(run.err));
        QVERIFY(!QFileInfo(path).isFile());
        QVERIFY(bus.display().commands().empty());
    }
};

QTEST_GUILESS_MAIN(TestCtl)
#include "test_ctl.moc"
