// The simulator's window against its display on a simulated bus, driven through the
// configurator's own protocol code; and the rules of what the matrix shows.

#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "sim/pictures.h"
#include "sim/window/display_view.h"
#include "sim/window/display_window.h"
#include "tests/support/sim_bus.h"

#include <QCheckBox>
#include <QListWidget>
#include <QTest>
#include <QTime>

#include <memory>
#include <random>

using namespace protocol;

using sim::window::DisplayWindow;
using sim::window::Source;
using testing_support::SimBus;

// Registers Source with Qt's meta-type system, which QTest::addColumn<Source> and QFETCH need
// before the data-driven rows can carry a Source value.
Q_DECLARE_METATYPE(sim::window::Source)

namespace {

// Answer timeout handed to modbus_init whenever a test points the protocol's current link at a
// display.
constexpr double ANSWER_TIMEOUT = 1.0;

// Settings words of the two inputs' modes: ticker speed, ticker offset, flashing speed.
constexpr int INPUT1_TICKER_SPEED = 5;
// Only input 1's offset word is named, because only the motion rows vary it; still_display leaves
// it as display_at set it, since a zero ticker speed keeps the picture still whatever the offset.
constexpr int INPUT1_TICKER_OFFSET = 6;
constexpr int INPUT1_FLASHING_SPEED = 7;
constexpr int INPUT2_TICKER_SPEED = 11;
constexpr int INPUT2_FLASHING_SPEED = 13;

// A display at an address and speed whose inputs both show their pictures still.
sim::DisplayOptions still_display(int address, int baud_index = 7)
{
    // Starts from the bus helper's default display. The tests that read titles show that baud
    // index 7 is 115200 bit/s, 5 is 19200 and 4 is 9600.
    sim::DisplayOptions options = testing_support::display_at(address, baud_index);
    // Zero speeds switch both the ticker and the flashing off on both inputs, so a frame does not
    // depend on elapsed time.
    for (const int word : {INPUT1_TICKER_SPEED, INPUT1_FLASHING_SPEED, INPUT2_TICKER_SPEED, INPUT2_FLASHING_SPEED})
        options.state.settings[word] = 0;
    // No status bits raised: no input has a signal, so the matrix starts dark unless something
    // else is shown.
    options.state.status_byte = 0;
    return options;
}

QByteArray random_bitmap(int width, unsigned seed)
{
    // A fixed seed makes the bitmap the same on every run, so a failing row can be repeated.
    std::mt19937 generator(seed);
    // Sized as 16 rows of 3 bytes (RGB) per column, which gives width * 48 bytes; e.g. 48 columns
    // take 2304 bytes.
    QByteArray bitmap(width * 48, Qt::Uninitialized);
    for (auto& byte : bitmap)
        byte = static_cast<char>(generator() & 0xFF);
    return bitmap;
}

// A picture whose every column has a colour of its own.
sim::Picture striped_picture(int width)
{
    // The bitmap is row-major RGB, 3 bytes per pixel and 16 rows, so the pixel (x, y) starts at
    // byte (y * width + x) * 3.
    sim::Picture picture = sim::filled_picture(width, qRgb(0, 0, 0));
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < 16; ++y) {
            // Red rises with the column and green falls with it, so any shift of a running line
            // changes the expected frame and shows up in the comparison. For widths above 256 the
            // stripes repeat.
            char* rgb = picture.bitmap.data() + (y * width + x) * 3;
            rgb[0] = static_cast<char>(x % 256);
            rgb[1] = static_cast<char>(255 - x % 256);
            rgb[2] = static_cast<char>(y * 16);
        }
    return picture;
}

QImage dark_frame()
{
    QImage frame(48, 16, QImage::Format_RGB888);
    frame.fill(Qt::black);
    return frame;
}

// The 48 x 16 frame that shows the picture's columns from `first` on (dark past its end).
QImage columns_of(const sim::Picture& picture, int first = 0)
{
    // Goes through the simulator's own picture-to-image conversion, so the expected frame uses the
    // same colour mapping as the code under test.
    const QImage image = sim::image_of_picture(picture);
    QImage frame = dark_frame();
    // Columns at or past the picture's width stay black; an empty picture (width 0) gives a wholly
    // dark frame.
    for (int column = 0; column < 48; ++column)
        if (first + column < picture.width)
            for (int y = 0; y < 16; ++y)
                frame.setPixel(column, y, image.pixel(first + column, y));
    return frame;
}

// What the window's matrix shows on screen: the colour at the centre of every LED.
QImage leds_on_screen(DisplayWindow& window)
{
    // Grabs the rendered widget rather than reading its frame data, so the check also covers the
    // painting. Each LED is sampled at the one pixel that led_centre reports.
    const QImage screen = window.matrix->grab().toImage();
    QImage leds = dark_frame();
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 48; ++column)
            leds.setPixel(column, row, screen.pixel(window.matrix->led_centre(column, row)));
    return leds;
}

// One window per display of a simulated bus, shown on the offscreen platform.
struct WindowsOnBus {
    // Builds the bus first, then one window per display, in display order, so window(i) belongs to
    // display i.
    explicit WindowsOnBus(const std::vector<sim::DisplayOptions>& displays = {still_display(1)}) : bus(displays)
    {
        for (int index = 0; index < bus.bus().display_count(); ++index) {
            windows.push_back(std::make_unique<DisplayWindow>(bus.display(index), bus.port()));
            windows.back()->adjustSize();
            windows.back()->show();
            // A grab of a window that was never exposed would not show the painted matrix, so the
            // test stops at once rather than comparing empty pixels.
            if (!QTest::qWaitForWindowExposed(windows.back().get()))
                qFatal("the window was not shown");
        }
    }
    // at() throws for an index past the number of displays instead of reading out of range.
    DisplayWindow& window(int index = 0) { return *windows.at(static_cast<size_t>(index)); }
    // Makes the protocol's current link lead to display `index`.
    void link_to(int index)
    {
        // The state is read afresh on each call because commands such as set_mb_address_baudrate
        // can change the display's address and speed.
        const sim::DisplayState state = bus.display(index).state();
        // modbus_init sets the link that the protocol's free functions (display_picture,
        // buzzer_enable, read_status_register and so on) use afterwards, so it must come before
        // each of them whenever the target display changes.
        modbus_init(bus.port(), state.address, sim::baud_rate_of_index(state.baud_index), ANSWER_TIMEOUT);
    }

    SimBus bus;  // outlives the windows
    // Members are destroyed in reverse order of declaration, so the windows go before the bus they
    // were built from.
    std::vector<std::unique_ptr<DisplayWindow>> windows;
};

void upload(const QByteArray& bitmap, int input)
{
    // The configurator's upload worker sends the bitmap to the given input over the current link.
    // wait blocks for at most 60 s.
    Thread_send_picture_via_modbus worker(bitmap, input);
    worker.start();
    if (!worker.wait(60000))
        qFatal("upload did not end");
}

}  // namespace

class TestDisplayWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shownSource_data();
    void shownSource();
    void motion_data();
    void motion();
    void displayTestLightsOneLedAfterAnother();
    void clockInStandby_data();
    void clockInStandby();
    void clockSetThroughTheBus();
    void windowsTiled_data();
    void windowsTiled();
    void matrixShowsTheStoredPicture_data();
    void matrixShowsTheStoredPicture();
    void switchesChangeWhatAPollReads_data();
    void switchesChangeWhatAPollReads();
    void temperatureFeedsRegister30_data();
    void temperatureFeedsRegister30();
    void followsSeveralDisplays();
    void commandList();
    void siren();
};

void TestDisplayWindow::initTestCase()
{
    // Shortens the protocol's timings so the bus exchanges in these tests run quickly.
    set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
}

void TestDisplayWindow::shownSource_data()
{
    QTest::addColumn<int>("status_byte");
    QTest::addColumn<int>("priority_inversion");
    QTest::addColumn<bool>("temporary");
    QTest::addColumn<bool>("input1_picture");
    QTest::addColumn<Source>("source");

    // In the status byte, bit 1 (0b10) is the signal on input 1 and bit 0 (0b01) the signal on
    // input 2, as the poll test below checks.
    QTest::newRow("no signal") << 0 << 0 << false << true << Source::Dark;
    QTest::newRow("input 1") << 0b10 << 0 << false << true << Source::Input1;
    QTest::newRow("input 2, alone without priority") << 0b01 << 0 << false << true << Source::Input2;
    QTest::newRow("both, priority on input 1") << 0b11 << 0 << false << true << Source::Input1;
    // With both inputs raised, settings word 1 decides the winner: 0 keeps input 1, 1 gives input
    // 2.
    QTest::newRow("both, priority on input 2") << 0b11 << 1 << false << true << Source::Input2;
    // Bits above the two input bits do not select a source on their own.
    QTest::newRow("other status bits only") << 0b11111100 << 0 << false << true << Source::Dark;
    // A temporary picture wins even over a raised input.
    QTest::newRow("temporary before an alarm") << 0b10 << 0 << true << true << Source::Temporary;
    QTest::newRow("temporary without an alarm") << 0 << 0 << true << true << Source::Temporary;
    // The source is still input 1; its empty picture makes columns_of give a dark frame.
    QTest::newRow("input 1 without a picture") << 0b10 << 0 << false << false << Source::Input1;
}

void TestDisplayWindow::shownSource()
{
    QFETCH(int, status_byte);
    QFETCH(int, priority_inversion);
    QFETCH(bool, temporary);
    QFETCH(bool, input1_picture);
    QFETCH(Source, source);

    sim::DisplayState state = still_display(1).state;
    state.status_byte = status_byte;
    // priority_inversion goes into settings word 1, the word the priority rows rely on.
    state.settings[1] = static_cast<uint16_t>(priority_inversion);
    state.picture_input1 = input1_picture ? striped_picture(48) : sim::Picture{};
    state.picture_input2 = sim::filled_picture(48, qRgb(0, 0, 255));
    if (temporary)
        state.temporary_picture = sim::filled_picture(48, qRgb(0, 255, 0));

    QCOMPARE(sim::window::shown_source(state), source);
    const QImage expected = source == Source::Temporary ? columns_of(state.temporary_picture)
                            : source == Source::Input1  ? columns_of(state.picture_input1)
                            : source == Source::Input2  ? columns_of(state.picture_input2)
                                                        : dark_frame();
    // shown_frame takes the state, the elapsed milliseconds and the time of day (as clockInStandby
    // passes it). With speeds at zero, neither argument may change the frame, which the second
    // call with 12345 ms and 600 checks.
    QCOMPARE(sim::window::shown_frame(state, 0, 0), expected);
    QCOMPARE(sim::window::shown_frame(state, 12345, 600), expected);
    // A still source must not report motion, so the window need not keep redrawing it.
    QVERIFY(!sim::window::shown_frame_moves(state));
}

void TestDisplayWindow::motion_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("ticker_speed");
    QTest::addColumn<int>("ticker_offset");
    QTest::addColumn<int>("flashing_speed");
    QTest::addColumn<int>("elapsed_ms");
    QTest::addColumn<int>("first_column");  // -1: dark
    QTest::addColumn<bool>("moves");

    // Ticker speed is the milliseconds per step and the offset the columns moved per step. Here 45
    // ms a step and 1 column, so the line starts at column 0.
    QTest::newRow("running line at its start") << 96 << 45 << 1 << 0 << 0 << 0 << true;
    // 135 ms is 3 whole steps of 45 ms, so the frame starts at column 3; one millisecond short of
    // 180 ms is still step 3.
    QTest::newRow("running line after 3 steps") << 96 << 45 << 1 << 0 << 3 * 45 << 3 << true;
    QTest::newRow("running line just before step 4") << 96 << 45 << 1 << 0 << 4 * 45 - 1 << 3 << true;
    // 225 ms is 5 steps of 2 columns each, which puts column 10 first.
    QTest::newRow("running line, 2 columns a step") << 96 << 45 << 2 << 0 << 5 * 45 << 10 << true;
    // 600 ms / 20 ms = 30 steps × 2 = column 60, so columns 60 to 95 show and the last 12 LED
    // columns are dark.
    QTest::newRow("running line, end in sight") << 96 << 20 << 2 << 0 << 30 * 20 << 60 << true;
    // Past the end a dark matrix width follows; then the line comes round again.
    QTest::newRow("running line, round again") << 96 << 20 << 2 << 0 << 72 * 20 << 0 << true;
    // A picture no wider than the matrix does not run, even with a ticker speed set.
    QTest::newRow("running line, 48 wide stands still") << 48 << 45 << 1 << 0 << 10 * 45 << 0 << false;
    // Flashing speed 2050 ms is the period. The picture is lit for the first half, up to 1024 ms,
    // and dark from 1025 ms, which is 2050 / 2.
    QTest::newRow("flashing, lit at first") << 48 << 0 << 1 << 2050 << 0 << 0 << true;
    QTest::newRow("flashing, lit to half the period") << 48 << 0 << 1 << 2050 << 1024 << 0 << true;
    QTest::newRow("flashing, dark from half the period") << 48 << 0 << 1 << 2050 << 1025 << -1 << true;
    QTest::newRow("flashing, lit again") << 48 << 0 << 1 << 2050 << 2050 << 0 << true;
    // A flashing picture wider than the matrix does not run; it shows only its first 48 columns.
    QTest::newRow("flashing wide, its first columns") << 96 << 0 << 1 << 333 << 333 << 0 << true;
    QTest::newRow("static wide, its first columns") << 96 << 0 << 1 << 0 << 5000 << 0 << false;
}

void TestDisplayWindow::motion()
{
    QFETCH(int, width);
    QFETCH(int, ticker_speed);
    QFETCH(int, ticker_offset);
    QFETCH(int, flashing_speed);
    QFETCH(int, elapsed_ms);
    QFETCH(int, first_column);
    QFETCH(bool, moves);

    sim::DisplayState state = still_display(1).state;
    state.status_byte = 0b10;
    state.picture_input1 = striped_picture(width);
    state.settings[INPUT1_TICKER_SPEED] = static_cast<uint16_t>(ticker_speed);
    state.settings[INPUT1_TICKER_OFFSET] = static_cast<uint16_t>(ticker_offset);
    state.settings[INPUT1_FLASHING_SPEED] = static_cast<uint16_t>(flashing_speed);

    // first_column -1 in the data stands for a dark frame.
    const QImage expected = first_column < 0 ? dark_frame() : columns_of(state.picture_input1, first_column);
    QCOMPARE(sim::window::shown_frame(state, elapsed_ms, 0), expected);
    QCOMPARE(sim::window::shown_frame_moves(state), moves);
}

void TestDisplayWindow::displayTestLightsOneLedAfterAnother()
{
    // The display test lights one more LED each step: 48 × 16 = 768 steps per colour, in the order
    // red, green and blue.
    const int step = sim::window::DISPLAY_TEST_STEP_MS;
    const auto lit = [](const QImage& frame) {
        std::vector<std::pair<QPoint, QRgb>> leds;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 48; ++x)
                if (frame.pixel(x, y) != qRgb(0, 0, 0))
                    leds.emplace_back(QPoint(x, y), frame.pixel(x, y));
        return leds;
    };
    // display_test_frame returns an optional frame; it is empty once the test is over.
    auto frame = sim::window::display_test_frame(0);
    QVERIFY(frame);
    QCOMPARE(lit(*frame), (std::vector<std::pair<QPoint, QRgb>>{{QPoint(0, 0), qRgb(255, 0, 0)}}));

    // After 50 steps, 51 LEDs are lit. They light row by row, so LED number 50 is at column 2 of
    // row 1 (50 = 48 + 2).
    frame = sim::window::display_test_frame(50 * step);
    QCOMPARE(lit(*frame).size(), size_t(51));
    QCOMPARE(lit(*frame).back(), std::make_pair(QPoint(2, 1), qRgb(255, 0, 0)));

    frame = sim::window::display_test_frame(768 * step - 1);
    QCOMPARE(lit(*frame).size(), size_t(768));
    frame = sim::window::display_test_frame(768 * step);
    // At step 768 the red pass is over and the green pass begins again from the single LED at (0,
    // 0).
    QCOMPARE(lit(*frame), (std::vector<std::pair<QPoint, QRgb>>{{QPoint(0, 0), qRgb(0, 255, 0)}}));
    frame = sim::window::display_test_frame(3 * 768 * step - 1);
    QCOMPARE(lit(*frame).size(), size_t(768));
    QCOMPARE(lit(*frame).back().second, qRgb(0, 0, 255));
    // After three full passes (2304 steps) there is no frame, so the test mode ends.
    QVERIFY(!sim::window::display_test_frame(3 * 768 * step));
}

// The clock in the 5 x 7 font, "09:05", in `colour`, centred on the matrix.
QImage clock_text_frame(const QString& text, QRgb colour)
{
    // draw_text is given a 48-wide black picture, so the frame is full width and everything
    // outside the text stays black.
    sim::Picture picture = sim::filled_picture(48, qRgb(0, 0, 0));
    sim::draw_text(picture, text, colour);
    return sim::image_of_picture(picture);
}

void TestDisplayWindow::clockInStandby_data()
{
    QTest::addColumn<int>("shown");          // clock word 0
    QTest::addColumn<int>("status_byte");
    QTest::addColumn<int>("clock_seconds");  // set by command 32
    QTest::addColumn<int>("elapsed_ms");     // since then
    QTest::addColumn<Source>("source");
    QTest::addColumn<QString>("text");       // what the matrix reads; empty: not the clock

    // 9 × 3600 + 5 × 60 = 32700 seconds after midnight, which reads 09:05.
    const int nine_five = 9 * 3600 + 5 * 60;
    QTest::newRow("shown in standby") << 1 << 0 << nine_five << 0 << Source::Clock << "09:05";
    QTest::newRow("any non-zero word shows it") << 7 << 0 << nine_five << 0 << Source::Clock << "09:05";
    QTest::newRow("still 09:05 within the minute") << 1 << 0 << nine_five << 59999 << Source::Clock << "09:05";
    QTest::newRow("runs on from the time set") << 1 << 0 << nine_five << 60000 << Source::Clock << "09:06";
    // 32700 + 3570 s set, plus 30 s elapsed, is 36300 s, exactly 10:05.
    QTest::newRow("an hour on") << 1 << 0 << nine_five + 59 * 60 + 30 << 30000 << Source::Clock << "10:05";
    // 86399 s + 61 s = 86460 s, which wraps at 86400 to 60 s, which reads 00:01.
    QTest::newRow("past midnight") << 1 << 0 << 86399 << 61000 << Source::Clock << "00:01";
    QTest::newRow("not shown: dark") << 0 << 0 << nine_five << 0 << Source::Dark << "";
    QTest::newRow("an alarm comes first") << 1 << 0b10 << nine_five << 0 << Source::Input1 << "";
}

void TestDisplayWindow::clockInStandby()
{
    QFETCH(int, shown);
    QFETCH(int, status_byte);
    QFETCH(int, clock_seconds);
    QFETCH(int, elapsed_ms);
    QFETCH(Source, source);
    QFETCH(QString, text);

    sim::DisplayState state = still_display(1).state;
    state.status_byte = status_byte;
    state.picture_input1 = striped_picture(48);
    // Clock word 0 is the show flag, and the last three words are the colour, here (0, 200, 40),
    // as the expected frame below uses.
    state.clock_settings = {static_cast<uint16_t>(shown), 1, 0, 0, 200, 40};
    state.clock_seconds = static_cast<uint32_t>(clock_seconds);

    QCOMPARE(sim::window::shown_source(state), source);
    // clock_time_of_day runs the clock on from the seconds set by elapsed_ms, and that result is
    // passed on to shown_frame as its third argument.
    const int time_of_day = sim::window::clock_time_of_day(state, elapsed_ms);
    const QImage frame = sim::window::shown_frame(state, 0, time_of_day);
    if (source == Source::Clock) {
        QCOMPARE(frame, clock_text_frame(text, qRgb(0, 200, 40)));
        // A clock counts as moving even though its picture has no ticker, so the window keeps
        // redrawing it as the minutes change.
        QVERIFY(sim::window::shown_frame_moves(state));
    } else {
        QCOMPARE(frame, source == Source::Dark ? dark_frame() : columns_of(state.picture_input1));
    }
}

// Set from the configurator's side, the clock shows in the window in the colour sent.
void TestDisplayWindow::clockSetThroughTheBus()
{
    WindowsOnBus on_bus;
    DisplayWindow& window = on_bus.window();
    // Before any command the display is in standby with the clock off, so the screen is dark.
    QCOMPARE(leds_on_screen(window), dark_frame());
    on_bus.link_to(0);
    // The last three arguments are the colour the clock is shown in, matched below as (255, 128,
    // 0).
    rtc_set_current_time(1, 2, 0, 255, 128, 0);

    const sim::DisplayState state = on_bus.bus.display().state();
    QCOMPARE(state.clock_settings[0], uint16_t(1));
    // QTRY_COMPARE keeps processing events until the label changes or its timeout passes, since
    // the window learns of the change asynchronously.
    QTRY_COMPARE(window.label_shown->text(), QStringLiteral("Ожидание: сигналов на входах нет, показываются часы"));
    // The minute may turn between the command and the look.
    const auto reads = [&](int seconds) {
        return window.matrix->frame() == clock_text_frame(QTime(0, 0).addSecs(seconds).toString("HH:mm"), qRgb(255, 128, 0));
    };
    // Accepts the minute read from the display's clock seconds or the next one, in case a minute
    // boundary passes between the command and the check.
    QVERIFY(reads(int(state.clock_seconds)) || reads(int(state.clock_seconds) + 60));
    const QImage shown = window.matrix->frame();
    // The painted LEDs must match the frame data that was just checked.
    QCOMPARE(leds_on_screen(window), shown);
}

void TestDisplayWindow::windowsTiled_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QVector<QPoint>>("positions");

    const QSize window(480, 800);
    // One window is placed against the right edge: 1600 − 480 = 1120.
    QTest::newRow("one, at the right edge") << QRect(0, 0, 1600, 1000) << window << QVector<QPoint>{{1120, 0}};
    // Each further window steps 480 to the left: 1120, 640, 160.
    QTest::newRow("three side by side") << QRect(0, 0, 1600, 1000) << window
                                        << QVector<QPoint>{{1120, 0}, {640, 0}, {160, 0}};
    // A 1000-wide area holds two windows (520 and 40). The next row starts one window height
    // lower, at 24 + 800 = 824, keeping the area's top offset.
    QTest::newRow("a second row where the first is full")
        << QRect(0, 24, 1000, 1700) << window << QVector<QPoint>{{520, 24}, {40, 24}, {520, 824}, {40, 824}};
    // Only one 800-high row fits in 900, so the third window goes over the first shifted 32 left
    // and 32 down (488, 32), and each further round shifts another 32.
    QTest::newRow("more than fit: over the first, a step aside")
        << QRect(0, 0, 1000, 900) << window << QVector<QPoint>{{520, 0}, {40, 0}, {488, 32}, {8, 32}, {456, 64}};
    // A window wider than the area is placed at its left edge, and each further one cascades 32
    // down.
    QTest::newRow("screen narrower than a window") << QRect(100, 0, 400, 900) << window
                                                   << QVector<QPoint>{{100, 0}, {100, 32}};
}

void TestDisplayWindow::windowsTiled()
{
    QFETCH(QRect, area);
    QFETCH(QSize, size);
    QFETCH(QVector<QPoint>, positions);
    // The positions come back in placement order, and their count is the number asked for.
    const std::vector<QPoint> tiled = sim::window::tiled_positions(area, size, positions.size());
    QCOMPARE(QVector<QPoint>(tiled.begin(), tiled.end()), positions);
}

void TestDisplayWindow::matrixShowsTheStoredPicture_data()
{
    QTest::addColumn<int>("input");  // 0: shown at once by command 23
    QTest::addColumn<int>("width");
    QTest::newRow("input 1, 48 wide") << 1 << 48;
    QTest::newRow("input 2, 64 wide: its first 48 columns") << 2 << 64;
    QTest::newRow("shown at once") << 0 << 48;
}

void TestDisplayWindow::matrixShowsTheStoredPicture()
{
    QFETCH(int, input);
    QFETCH(int, width);
    WindowsOnBus on_bus;
    DisplayWindow& window = on_bus.window();
    QCOMPARE(leds_on_screen(window), dark_frame());

    // A different seed per row (148, 264 and 48) gives each row its own bitmap.
    const QByteArray bitmap = random_bitmap(width, static_cast<unsigned>(input * 100 + width));
    on_bus.link_to(0);
    // display_picture (command 23) stores a temporary picture that is shown at once, without any
    // input being raised.
    if (input == 0) {
        display_picture(bitmap);
    } else {
        upload(bitmap, input);
        // An uploaded input picture shows only once that input has a signal, so its switch is
        // clicked.
        QTest::mouseClick(input == 1 ? window.checkBox_signal_input1 : window.checkBox_signal_input2, Qt::LeftButton);
    }

    const sim::DisplayState state = on_bus.bus.display().state();
    const sim::Picture& stored = input == 1 ? state.picture_input1 : input == 2 ? state.picture_input2
                                                                               : state.temporary_picture;
    // The bitmap that reached the display must equal the one sent, byte for byte, before its image
    // is compared.
    QVERIFY(stored.bitmap == bitmap);
    const QImage expected = columns_of(stored);
    // For the 64-wide row, columns_of keeps only the first 48 columns, since a still picture is
    // not run.
    QTRY_COMPARE(window.matrix->frame(), expected);
    QCOMPARE(leds_on_screen(window), expected);
}

void TestDisplayWindow::switchesChangeWhatAPollReads_data()
{
    QTest::addColumn<bool>("input1");
    QTest::addColumn<bool>("input2");
    QTest::newRow("input 1") << true << false;
    QTest::newRow("input 2") << false << true;
    QTest::newRow("both") << true << true;
    QTest::newRow("raised and lowered again") << false << false;
}

void TestDisplayWindow::switchesChangeWhatAPollReads()
{
    QFETCH(bool, input1);
    QFETCH(bool, input2);
    sim::DisplayOptions options = still_display(1);
    // Bit 7 has no switch in the window; the poll must still report it as set.
    options.state.status_byte = 0b10000000;  // bits the window has no switch for stay as they are
    options.state.control_byte = 0x5A;
    WindowsOnBus on_bus({options});
    DisplayWindow& window = on_bus.window();

    // Every switch raised first, then set as the row wants.
    for (QCheckBox* box : {window.checkBox_signal_input1, window.checkBox_signal_input2})
        QTest::mouseClick(box, Qt::LeftButton);
    if (!input1)
        QTest::mouseClick(window.checkBox_signal_input1, Qt::LeftButton);
    if (!input2)
        QTest::mouseClick(window.checkBox_signal_input2, Qt::LeftButton);
    QCOMPARE(window.checkBox_signal_input1->isChecked(), input1);
    QCOMPARE(window.checkBox_signal_input2->isChecked(), input2);

    // Linked only after the clicks, so the poll reads the status as the switches left it.
    on_bus.link_to(0);
    const QVariantMap status = read_status_register();
    QCOMPARE(status.value("signal_on_input_1").toInt(), int(input1));
    QCOMPARE(status.value("signal_on_input_2").toInt(), int(input2));
    // The status byte read over the bus is bit 7 kept, plus 0b10 for input 1 and 0b01 for input 2.
    QCOMPARE(status.value("status_resister").toInt(), 0b10000000 | (input1 ? 0b10 : 0) | (input2 ? 0b01 : 0));
    QCOMPARE(status.value("control_register").toInt(), 0x5A);
}

void TestDisplayWindow::temperatureFeedsRegister30_data()
{
    QTest::addColumn<double>("celsius");
    QTest::addColumn<int>("register_value");
    // The register holds tenths of a degree as a 16-bit two's complement value: 25.3 gives 253.
    QTest::newRow("25.3") << 25.3 << 253;
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("6000.0, the highest") << 6000.0 << 60000;
    // −1 tenth is 65536 − 1 = 65535.
    QTest::newRow("-0.1") << -0.1 << 65535;
    // −125 tenths is 65536 − 125 = 65411.
    QTest::newRow("-12.5") << -12.5 << 65411;
    // −5535 tenths is 65536 − 5535 = 60001, which sits just above the highest positive value,
    // 60000.
    QTest::newRow("-553.5, the lowest") << -553.5 << 60001;
}

void TestDisplayWindow::temperatureFeedsRegister30()
{
    QFETCH(double, celsius);
    QFETCH(int, register_value);
    WindowsOnBus on_bus;
    DisplayWindow& window = on_bus.window();
    // Setting 1.5 first makes sure the next setValue is a real change and fires the update even
    // when the row's value equals the box's current one (for example 0).
    window.doubleSpinBox_temperature->setValue(1.5);  // a change even for the row's value
    window.doubleSpinBox_temperature->setValue(celsius);

    QCOMPARE(int(on_bus.bus.display().state().temperature_raw), register_value);
    on_bus.link_to(0);
    // Reading the settings back through the protocol must give the exact value set, so the
    // conversion has to go both ways without loss for these rows.
    QCOMPARE(read_settings_from_device().value("temp_sensor_value").toDouble(), celsius);
    QTRY_COMPARE(window.label_temperature_register->text(), QString("регистр 30: %1").arg(register_value));
}

void TestDisplayWindow::followsSeveralDisplays()
{
    // Two displays on one port, at addresses 1 and 2 and at baud indexes 7 and 4.
    WindowsOnBus on_bus({still_display(1, 7), still_display(2, 4)});
    DisplayWindow& first = on_bus.window(0);
    DisplayWindow& second = on_bus.window(1);
    const QString port = on_bus.bus.port();
    // The title names the address, the speed in bit/s and the port.
    QCOMPARE(first.windowTitle(), QStringLiteral("Имитатор дисплея — адрес 1, 115200 бит/с, порт ") + port);
    QCOMPARE(second.windowTitle(), QStringLiteral("Имитатор дисплея — адрес 2, 9600 бит/с, порт ") + port);

    // A picture shown on the second display shows in its window only.
    const sim::Picture red = sim::filled_picture(48, qRgb(255, 0, 0));
    on_bus.link_to(1);
    display_picture(red.bitmap);
    // The second window must show the red picture while the first stays dark, as checked further
    // on.
    QTRY_COMPARE(second.matrix->frame(), columns_of(red));
    QCOMPARE(leds_on_screen(second), columns_of(red));

    // The siren of the first display sounds in its window only.
    on_bus.link_to(0);
    buzzer_enable();
    QTRY_VERIFY(first.led_siren->isChecked());
    // Command 24 is the only command the first display has received.
    QCOMPARE(first.command_lines().size(), 1);
    QVERIFY(first.command_lines().value(0).endsWith(QStringLiteral("24 — включение сирены")));
    QVERIFY(!second.led_siren->isChecked());
    // The second display's newest line is still the picture command it received earlier, so the
    // siren did not reach it.
    QVERIFY(second.command_lines().value(0).endsWith(QStringLiteral("23 — показать изображение")));
    QCOMPARE(first.matrix->frame(), dark_frame());

    // A switch of the second window raises the input of the second display only.
    QTest::mouseClick(second.checkBox_signal_input1, Qt::LeftButton);
    on_bus.link_to(1);
    // The click in the second window raises input 1 on display 2 only; display 1 still reads 0.
    QCOMPARE(read_status_register().value("signal_on_input_1").toInt(), 1);
    on_bus.link_to(0);
    QCOMPARE(read_status_register().value("signal_on_input_1").toInt(), 0);

    // A new address and speed show in the title once the display has taken them.
    set_mb_address_baudrate(5, 5);
    // Baud index 5 shows as 19200 bit/s.
    QTRY_COMPARE(first.windowTitle(), QStringLiteral("Имитатор дисплея — адрес 5, 19200 бит/с, порт ") + port);
    QCOMPARE(second.windowTitle(), QStringLiteral("Имитатор дисплея — адрес 2, 9600 бит/с, порт ") + port);
}

void TestDisplayWindow::commandList()
{
    WindowsOnBus on_bus;
    DisplayWindow& window = on_bus.window();
    on_bus.link_to(0);

    // Twenty-two commands: the list keeps the last twenty, newest first.
    for (int code = 100; code < 122; ++code)
        current_instrument()->write_register(COMMAND_REGISTER, code);
    QTRY_VERIFY(window.command_lines().value(0).endsWith(QStringLiteral("121 — неизвестная команда")));
    // The newest command (121) is at index 0, and 22 commands leave the 20 most recent (121 down
    // to 102).
    QCOMPARE(window.command_lines().size(), DisplayWindow::COMMAND_LINES);
    // At the window's own size the list shows several of them, not two or three.
    const QListWidget* list = window.listWidget_commands;
    // Viewport height divided by the height of one row is the number of whole rows visible, which
    // must reach VISIBLE_COMMAND_LINES. On failure the message gives the viewport height.
    QVERIFY2(list->viewport()->height() / list->visualItemRect(list->item(0)).height()
                 >= DisplayWindow::VISIBLE_COMMAND_LINES,
             qPrintable(QString::number(list->viewport()->height())));
    QVERIFY(window.command_lines().value(DisplayWindow::COMMAND_LINES - 1).endsWith(QStringLiteral("102 — неизвестная команда")));

    // A picture's run of chunks is one line with its count.
    upload(QByteArray(48 * 48, '\x10'), 1);
    // An upload sends a width command (10), a run of chunks (11) and an end command (12). The
    // newest line is the end command.
    QTRY_VERIFY(window.command_lines().value(0).endsWith(QStringLiteral("12 — конец изображения входа 1")));
    const QStringList lines = window.command_lines();
    // The twelve chunk commands in a row are folded into one line with the count ×12 rather than
    // twelve lines.
    QVERIFY(lines.at(1).endsWith(QStringLiteral("11 — часть изображения входа 1 ×12")));
    QVERIFY(lines.at(2).endsWith(QStringLiteral("10 — ширина изображения входа 1")));

    // The display test lights the matrix at once.
    display_test_mode_enable();
    QTRY_COMPARE(window.label_shown->text(), QStringLiteral("Тест дисплея"));
    // The first step of the display test lights the LED at (0, 0) in red, as
    // displayTestLightsOneLedAfterAnother shows.
    QCOMPARE(window.matrix->frame().pixel(0, 0), qRgb(255, 0, 0));
    QVERIFY(window.command_lines().value(0).endsWith(QStringLiteral("25 — тест дисплея")));
}

void TestDisplayWindow::siren()
{
    WindowsOnBus on_bus;
    DisplayWindow& window = on_bus.window();
    QVERIFY(!window.led_siren->isChecked());
    QCOMPARE(window.label_siren->text(), QStringLiteral("Сирена молчит"));
    on_bus.link_to(0);

    buzzer_enable();
    QTRY_VERIFY(window.led_siren->isChecked());
    QCOMPARE(window.label_siren->text(), QStringLiteral("Сирена звучит (команда 24)"));

    // After the reboot the siren is off again.
    reboot();  // what lives in the display's memory only is gone
    QTRY_VERIFY(!window.led_siren->isChecked());

    // The link is set up again before the next command, after the reboot.
    on_bus.link_to(0);
    buzzer_set_frq(2500);
    // A siren set to a frequency shows that frequency in the label.
    QTRY_COMPARE(window.label_siren->text(), QStringLiteral("Сирена звучит: 2500 Гц"));
    QVERIFY(window.led_siren->isChecked());
    reboot();
    QTRY_VERIFY(!window.led_siren->isChecked());

    // An alarm on an input that allows the siren.
    DeviceSettings settings;
    // Input 2's ticker speed is set to 0 so its picture stays still. input2_allow_buzzer lets a
    // signal on input 2 sound the siren.
    settings.input2_ticker_mode_speed = 0;
    settings.input2_allow_buzzer = 1;
    on_bus.link_to(0);
    set_input_settings(settings, 2);
    // Raising input 2 with its switch starts the siren. The label names the input and a tune
    // number.
    QTest::mouseClick(window.checkBox_signal_input2, Qt::LeftButton);
    QTRY_COMPARE(window.label_siren->text(), QStringLiteral("Сирена звучит: вход 2, мелодия 2"));
    QVERIFY(window.led_siren->isChecked());
    // Lowering the input again stops the siren.
    QTest::mouseClick(window.checkBox_signal_input2, Qt::LeftButton);
    QTRY_VERIFY(!window.led_siren->isChecked());
}

// QTEST_MAIN creates the application that the windows need and runs every private slot in order.
// Rows that have a _data slot run once per row.
QTEST_MAIN(TestDisplayWindow)
#include "tst_display_window.moc"
