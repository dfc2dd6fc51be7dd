// "Which display is this?": the pictures the simulated display received (its
// address, speed and serial number, in their colours), the restart that brings
// back what it showed, two displays at one address, and several in turn.

#include "protocol/modbus.h"
#include "services/service_kit/identify.h"
#include "services/service_kit/workers.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

#include <mutex>
#include <set>

using namespace services;

using testing_support::display_at;
using testing_support::SimBus;

// Registers the fault type so it can be used as a QTest data column.
Q_DECLARE_METATYPE(sim::ReplyFault)

namespace {

constexpr double ANSWER_TIMEOUT = 1.0;

// The temporary pictures a display took (command 23), as it held them then.
class ShownPictures {
public:
    // Records the display's temporary picture at each display-picture command, as it was at that
    // moment. The observer may be called with a null request, which is checked first. The mutex
    // guards the list between the observer and pictures().
    explicit ShownPictures(sim::Display& display) : display_(display)
    {
        display.set_observer([this](const sim::Request* request) {
            if (request && request->function == 6 && request->address == COMMAND_REGISTER && !request->values.empty()
                && request->values.front() == COMMAND_DISPLAY_PICTURE) {
                const std::lock_guard<std::mutex> lock(mutex_);
                pictures_.push_back(display_.state().temporary_picture);
            }
        });
    }
    // Removes the observer, so the display keeps no callback that points to a destroyed object.
    ~ShownPictures() { display_.set_observer({}); }

    // Returns a copy taken under the lock.
    std::vector<sim::Picture> pictures() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return pictures_;
    }

private:
    sim::Display& display_;
    mutable std::mutex mutex_;
    std::vector<sim::Picture> pictures_;
};

// The colours lit in a 48 × 16 bitmap (black left out), and the columns lit.
std::set<QRgb> colours_of(const QByteArray& bitmap)
{
    std::set<QRgb> colours;
    // Reads RGB triples; a trailing partial triple is ignored.
    for (int at = 0; at + 2 < bitmap.size(); at += 3) {
        // qRgb sets the alpha byte to full, so the mask strips it and black compares equal to 0.
        // For example, bytes 255, 0, 0 give 0xff0000.
        const QRgb colour = qRgb(uint8_t(bitmap[at]), uint8_t(bitmap[at + 1]), uint8_t(bitmap[at + 2])) & 0xffffff;
        if (colour != 0)
            colours.insert(colour);
    }
    return colours;
}

int lit_columns(const QByteArray& bitmap)
{
    int columns = 0;
    for (int x = 0; x < 48; ++x) {
        for (int y = 0; y < 16; ++y) {
            // Pixels are stored row by row, 48 wide, 3 bytes each. A column counts as lit once any
            // byte of any of its pixels is non-zero.
            if (bitmap[(y * 48 + x) * 3] || bitmap[(y * 48 + x) * 3 + 1] || bitmap[(y * 48 + x) * 3 + 2]) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

}  // namespace

class TestIdentify : public QObject {
    Q_OBJECT

private slots:
    void digits_fill_the_matrix_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("columns");  // lit at most
        // The 16-row font's digits are 8 columns apart.
        QTest::newRow("address 7") << "7" << 8;
        QTest::newRow("address 127") << "127" << 24;
        QTest::newRow("speed 115200, the whole width") << "115200" << 48;
        QTest::newRow("serial 65535") << "65535" << 40;
    }

    void digits_fill_the_matrix()
    {
        QFETCH(QString, digits);
        QFETCH(int, columns);
        const PictureBitmap picture = digits_picture(digits, IDENTIFY_ADDRESS_COLOUR);
        // 48 columns × 16 rows × 3 bytes = 2304.
        QCOMPARE(picture.size(), 48 * 16 * 3);
        QCOMPARE(colours_of(picture), (std::set<QRgb>{IDENTIFY_ADDRESS_COLOUR}));
        const int lit = lit_columns(picture);
        // Between half the limit and the limit itself: for "127", from 13 to 24 lit columns.
        QVERIFY2(lit > columns / 2 && lit <= columns, qPrintable(QString::number(lit)));
        // Different numbers, different pictures.
        const QString other = digits.chopped(1) + (digits.endsWith('1') ? "2" : "1");
        QVERIFY(picture != digits_picture(other, IDENTIFY_ADDRESS_COLOUR));
    }

    void shows_address_speed_and_serial_then_restarts()
    {
        sim::DisplayOptions options = display_at(127, 5);  // 19200 bit/s
        // Identity register 2 is what identify reports as the serial number.
        options.state.identity[2] = 4321;
        // Starts with no temporary picture, so the final width of 0 shows that the restart cleared
        // the pictures shown by identify.
        options.state.temporary_picture = {};
        SimBus bus({options});
        sim::Display& display = bus.display();
        const ShownPictures shown(display);
        ModbusInstrument link(bus.port(), 127, 19200, ANSWER_TIMEOUT);
        const std::atomic<bool> stop{false};
        const IdentifyOutcome outcome = identify_display(link, std::chrono::milliseconds(0), stop);

        QCOMPARE(int(outcome.result), int(IdentifyResult::shown));
        QCOMPARE(outcome.baudrate, 19200);
        QCOMPARE(outcome.serial_number, 4321);
        QVERIFY2(outcome.text.contains("4321") && outcome.text.contains("19200"), qPrintable(outcome.text));
        const std::vector<sim::Picture> pictures = shown.pictures();
        // The three pictures come in the order address, speed and serial, each in its own colour,
        // and each is compared byte for byte.
        QCOMPARE(int(pictures.size()), 3);
        const std::vector<std::pair<QString, QRgb>> expected = {
            {"127", IDENTIFY_ADDRESS_COLOUR}, {"19200", IDENTIFY_SPEED_COLOUR}, {"4321", IDENTIFY_SERIAL_COLOUR}};
        for (size_t index = 0; index < expected.size(); ++index) {
            QCOMPARE(pictures[index].width, 48);
            QCOMPARE(pictures[index].bitmap, digits_picture(expected[index].first, expected[index].second));
        }
        // Then the restart that discards the temporary picture: the display shows its own again.
        QCOMPARE(display.commands().back(), COMMAND_REBOOT);
        QCOMPARE(display.state().reboots, 1);
        QCOMPARE(display.state().temporary_picture.width, 0);
    }

    void a_lost_frame_is_asked_again_data()
    {
        // The request of the identification that meets the fault, counted from 0: five polls come first.
        QTest::addColumn<int>("request");
        QTest::addColumn<sim::ReplyFault>("fault");
        QTest::newRow("identity read lost") << 5 << sim::ReplyFault::Silent;
        QTest::newRow("identity read garbled") << 5 << sim::ReplyFault::BadCrc;
        QTest::newRow("status read lost") << 6 << sim::ReplyFault::Silent;
        QTest::newRow("a picture's width lost") << 7 << sim::ReplyFault::Silent;
        QTest::newRow("a picture's chunk lost") << 9 << sim::ReplyFault::Silent;
    }

    void a_lost_frame_is_asked_again()
    {
        QFETCH(int, request);
        QFETCH(sim::ReplyFault, fault);
        sim::DisplayOptions options = display_at(127, 5);  // 19200 bit/s
        options.state.identity[2] = 4321;
        // The reported speed differs from the link's 19200, so an outcome of 4800 proves that the
        // status read succeeded despite the fault.
        options.state.reported_baud_index = 3;  // reports 4800: told only by the status read
        SimBus bus({options});
        sim::Display& display = bus.display();
        const ShownPictures shown(display);
        // Every scripted reply is plain except the last, so the fault falls on the request whose
        // index is in the row.
        std::vector<sim::ScriptedReply> replies(static_cast<size_t>(request) + 1);
        replies.back().fault = fault;
        display.script_replies(replies);
        // A short timeout keeps retrying after a silent reply fast.
        ModbusInstrument link(bus.port(), 127, 19200, 0.2);
        const std::atomic<bool> stop{false};
        const IdentifyOutcome outcome = identify_display(link, std::chrono::milliseconds(0), stop);
        QCOMPARE(int(outcome.result), int(IdentifyResult::shown));
        QCOMPARE(outcome.serial_number, 4321);
        QCOMPARE(outcome.baudrate, 4800);
        const std::vector<sim::Picture> pictures = shown.pictures();
        QCOMPARE(int(pictures.size()), 3);
        QCOMPARE(pictures[0].bitmap, digits_picture("127", IDENTIFY_ADDRESS_COLOUR));
        QCOMPARE(pictures[2].bitmap, digits_picture("4321", IDENTIFY_SERIAL_COLOUR));
        QCOMPARE(display.state().reboots, 1);
        QCOMPARE(display.state().temporary_picture.width, 0);
    }

    void stopped_still_restarts()
    {
        SimBus bus({display_at(1)});
        ModbusInstrument link(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        // The stop is already set and the delay is an hour, so the test would hang if the stop
        // were not honoured. The display must still be restarted.
        const std::atomic<bool> stop{true};
        const IdentifyOutcome outcome = identify_display(link, std::chrono::hours(1), stop);
        QCOMPARE(int(outcome.result), int(IdentifyResult::stopped));
        QCOMPARE(bus.display().state().reboots, 1);
        QCOMPARE(bus.display().state().temporary_picture.width, 0);
    }

    void two_displays_at_one_address_are_told_and_left_alone()
    {
        SimBus bus({display_at(127), display_at(127)});
        ModbusInstrument link(bus.port(), 127, 115200, ANSWER_TIMEOUT);
        const std::atomic<bool> stop{false};
        const IdentifyOutcome outcome = identify_display(link, std::chrono::milliseconds(0), stop);
        QCOMPARE(int(outcome.result), int(IdentifyResult::two_displays));
        QVERIFY2(outcome.text.contains("два прибора") && outcome.text.contains("другой адрес"),
                 qPrintable(outcome.text));
        for (int index = 0; index < 2; ++index) {
            // With two displays answering at one address, identify sends no command to either and
            // restarts neither.
            QVERIFY(bus.display(index).commands().empty());
            QCOMPARE(bus.display(index).state().reboots, 0);
        }
    }

    void several_displays_in_turn()
    {
        // The display at address 9 runs at a different speed and must stay untouched.
        SimBus bus({display_at(2), display_at(4), display_at(9, 4)});  // 9 at another speed: not found
        ServiceTarget target;
        target.port = bus.port();
        target.timeout = 0.1;
        // The survey covers addresses 1 to 10, one after another.
        target.survey = std::make_pair(1, 10);
        Thread_identify worker(target, std::chrono::milliseconds(0));
        QSignalSpy finished(&worker, &Thread_identify::signal_complete);
        worker.start();
        // Waits up to 60 seconds for the worker to finish.
        QVERIFY(finished.wait(60000));
        worker.wait();
        QVERIFY(!worker.failure);
        QCOMPARE(int(worker.outcomes.size()), 2);
        QCOMPARE(worker.outcomes[0].address, 2);
        QCOMPARE(worker.outcomes[1].address, 4);
        for (const int index : {0, 1}) {
            const std::vector<int> commands = bus.display(index).commands();
            // Each display that was found got three picture commands and exactly one restart.
            QCOMPARE(std::count(commands.begin(), commands.end(), COMMAND_DISPLAY_PICTURE), 3L);
            QCOMPARE(bus.display(index).state().reboots, 1);
        }
        QVERIFY(bus.display(2).commands().empty());
    }
};

QTEST_GUILESS_MAIN(TestIdentify)
#include "test_identify.moc"
