// Picture transfer: the upload worker and the temporary display, checked by
// the register stream and the picture the simulated display put together.

#include "core/console.h"
#include "core/utils.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

using namespace protocol;

using testing_support::SimBus;

namespace {

// Same timeouts as in the link tests: one for answered requests, one for requests made to fail by
// silence.
constexpr double ANSWER_TIMEOUT = 0.25;
constexpr double SILENT_TIMEOUT = 0.05;

// A picture whose every pixel differs from its neighbours, so that a byte out
// of place shows.
PictureBitmap pattern_picture(int width)
{
    // Each channel steps by its own amounts in x and y, modulo 256. The height is always
    // IMAGE_MAX_HEIGHT_IN_PIXELS, and only the width varies between cases.
    QImage image(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * 3 + y * 11) % 256, (x + y * 29) % 256));
    }
    return rgb_bitmap(image);
}

// One colour everywhere, so every chunk of registers should repeat the same few values.
PictureBitmap solid_picture(int width, QRgb colour)
{
    QImage image(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    image.fill(colour);
    return rgb_bitmap(image);
}

// Signals of a worker in the order the window would receive them (queued).
class SignalLog : public QObject {
public:
    // Queued connections post each signal to this object's thread, the test thread, so events
    // fills up only when run_upload processes events after the worker has ended, in the order the
    // signals were emitted.
    explicit SignalLog(Thread_send_picture_via_modbus& worker)
    {
        connect(&worker, &Thread_send_picture_via_modbus::signal_in_progress, this,
                [this](int progress) { events << QString::number(progress); }, Qt::QueuedConnection);
        connect(&worker, &Thread_send_picture_via_modbus::signal_complete, this,
                [this] { events << "complete"; }, Qt::QueuedConnection);
        connect(&worker, &Thread_send_picture_via_modbus::signal_abort, this,
                [this] { events << "abort"; }, Qt::QueuedConnection);
        connect(&worker, &Thread_send_picture_via_modbus::signal_error, this,
                [this] { events << "error"; }, Qt::QueuedConnection);
    }
    QStringList events;
};

// Starts the worker thread, waits up to 60 s for it to end and aborts the whole run if it does
// not; processEvents then delivers the queued signals into the log before it is returned.
QStringList run_upload(Thread_send_picture_via_modbus& worker)
{
    SignalLog log(worker);
    worker.start();
    if (!worker.wait(60000))
        qFatal("upload did not end");
    QCoreApplication::processEvents();
    return log.events;
}

// The progress the worker should report after each chunk: the fraction sent times 100, truncated.
// With 12 chunks, 1/12 * 100 = 8.33 gives 8.
QStringList progress_values(int chunks)
{
    QStringList values;
    for (int sent = 1; sent <= chunks; ++sent)
        values << QString::number(static_cast<int>(static_cast<double>(sent) / chunks * 100));
    return values;
}

// "fc:address=value" for single writes and reads, "16:10[n]" for block writes.
QStringList stream(const std::vector<sim::Request>& requests)
{
    QStringList result;
    for (const auto& request : requests) {
        // Function 6 is a single-register write, and 16 a block write shown only by its register
        // count; any other function, here the reads with 3, is shown by its address.
        if (request.function == 6)
            result << QString("6:%1=%2").arg(request.address).arg(request.values.at(0));
        else if (request.function == 16)
            result << QString("16:%1[%2]").arg(request.address).arg(request.values.size());
        else
            result << QString("%1:%2").arg(request.function).arg(request.address);
    }
    return result;
}

// Input 1 uses commands from 10 and input 2 from 20: base starts the upload, base+1 follows each
// chunk and base+2 finishes, with a read of the command register before the start and before the
// finish but none between chunks. The bitmap is width*48 bytes, sent 192 bytes (96 registers) at a
// time; width 50 gives 2400 bytes, twelve full chunks and a last one of 96 bytes, 48 registers.
QStringList expected_upload_stream(int width, int input)
{
    const int base = input == 1 ? 10 : 20;
    const int bytes = width * 48;
    QStringList result{QString("6:10=%1").arg(width), "3:7", QString("6:7=%1").arg(base)};
    for (int start = 0; start < bytes; start += 192)
        result << QString("16:10[%1]").arg(std::min(192, bytes - start) / 2) << QString("6:7=%1").arg(base + 1);
    result << "3:7" << QString("6:7=%1").arg(base + 2);
    return result;
}

}  // namespace

class TestPictureTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Timings shared by every case; cases that change them put the previous ones back.
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void black_picture_is_48_wide()
    {
        // 2304 bytes at 48 bytes a column make 48 columns, all zero.
        QCOMPARE(BLACK_PICTURE_BITMAP.size(), 2304);
        QCOMPARE(picture_width(BLACK_PICTURE_BITMAP), 48);
        QVERIFY(std::all_of(BLACK_PICTURE_BITMAP.begin(), BLACK_PICTURE_BITMAP.end(), [](char b) { return b == 0; }));
    }

    void chunks_are_bytes_paired_high_first()
    {
        // A red 48-wide picture is 2304 bytes, twelve chunks of 96 registers. Each register packs
        // two bytes high first, so the bytes 255 0 0 255 0 0 pair into 65280, 255 and 0 and repeat
        // every three registers.
        const auto chunks = picture_chunks(solid_picture(48, qRgb(255, 0, 0)));
        QCOMPARE(int(chunks.size()), 12);
        for (const auto& chunk : chunks) {
            QCOMPARE(int(chunk.size()), 96);
            for (size_t i = 0; i < chunk.size(); ++i)
                QCOMPARE(chunk[i], (std::array<int64_t, 3>{65280, 255, 0})[i % 3]);
        }
        // Width 50 gives 2400 bytes: twelve full chunks and a thirteenth of 48 registers.
        const auto odd = picture_chunks(pattern_picture(50));
        QCOMPARE(int(odd.size()), 13);
        QCOMPARE(int(odd.back().size()), 48);
    }

    void bitmap_length_not_a_multiple_of_48_is_refused()
    {
        // 2305 bytes and the empty bitmap both fail the multiple-of-48 check; an empty bitmap is
        // refused rather than taken as width 0.
        QVERIFY_EXCEPTION_THROWN(picture_width(PictureBitmap(2305, '\0')), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(picture_width(PictureBitmap()), std::invalid_argument);
    }

    void upload_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("input");
        QTest::newRow("48 to input 1") << 48 << 1;
        QTest::newRow("50 to input 1") << 50 << 1;
        QTest::newRow("400 to input 2") << 400 << 2;
        QTest::newRow("512 to input 2") << 512 << 2;
    }
    void upload()
    {
        QFETCH(int, width);
        QFETCH(int, input);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        bus.display().clear_log();
        const PictureBitmap picture = pattern_picture(width);
        Thread_send_picture_via_modbus worker(picture, input);
        ConsoleCapture console;
        const QStringList events = run_upload(worker);

        // Chunks are 192 bytes, rounded up: width 400 gives 19200 bytes and 100 chunks, width 512
        // gives 24576 bytes and 128, and width 50 gives 13.
        const int chunks = (width * 48 + 191) / 192;
        // Each chunk reports its progress, then complete, with neither abort nor error.
        QCOMPARE(events, progress_values(chunks) << "complete");
        QCOMPARE(stream(bus.display().requests()), expected_upload_stream(width, input));
        const sim::DisplayState state = bus.display().state();
        const sim::Picture stored = input == 1 ? state.picture_input1 : state.picture_input2;
        QCOMPARE(stored.width, width);
        QCOMPARE(stored.bitmap, picture);
        // running is false once the worker has ended on its own.
        QVERIFY(!worker.running);
        const QStringList lines = console.lines();
        // The width is printed with one decimal, as in 48.0, and the start command is 10 or 20 by
        // input.
        QCOMPARE(lines.mid(0, 4), (QStringList{"Поток Передача изображения ЗАПУЩЕН",
                                               QString("Ширина изображения для передачи %1.0").arg(width),
                                               QString("Передача данных о ширине изображения %1.0").arg(width),
                                               QString("Команда %1").arg(input == 1 ? 10 : 20)}));
        QCOMPARE(lines.last(), QStringLiteral("Поток Передача изображения ЗАВЕРШЕН"));
        QVERIFY(lines.filter(QRegularExpression("^Передача завершена за \\d+\\.\\d с$")).size() == 1);
    }

    void progress_is_computed_fraction_first()
    {
        // 29 of 100 chunks: 0.29 * 100 is just under 29 in binary, so the trace shows 28.
        QCOMPARE(progress_values(100).at(28), QStringLiteral("28"));
        // Twelve chunks: 33.33 truncates to 33 and 41.67 to 41, while 12/12 gives exactly 100.
        QCOMPARE(progress_values(12), (QStringList{"8", "16", "25", "33", "41", "50", "58", "66", "75", "83", "91", "100"}));
    }

    void stop_after_five_of_twelve_chunks()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        Thread_send_picture_via_modbus worker(pattern_picture(48), 1);
        int progress_reports = 0;
        // Cleared on the worker's own thread right after the fifth chunk, as a
        // press of the stop button between two chunks would.
        connect(&worker, &Thread_send_picture_via_modbus::signal_in_progress, &worker,
                [&](int) {
                    // The fifth report follows the fifth chunk's command, so the worker sees the
                    // stop before a sixth chunk begins.
                    if (++progress_reports == 5)
                        worker.running = false;
                },
                Qt::DirectConnection);
        bus.display().clear_log();
        ConsoleCapture console;
        const QStringList events = run_upload(worker);
        // Abort follows the fifth progress value and is itself followed by complete; the upload's
        // time is printed even when it is stopped.
        QCOMPARE(events, (QStringList{"8", "16", "25", "33", "41", "abort", "complete"}));
        const std::vector<int> commands = bus.display().commands();
        // The start command and five chunk commands only; no finish command goes out.
        QCOMPARE(commands, (std::vector<int>{10, 11, 11, 11, 11, 11}));
        QVERIFY(console.lines().filter(QRegularExpression("^Передача завершена за")).size() == 1);
    }

    void stop_before_the_chunks_sends_width_only()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        Thread_send_picture_via_modbus worker(pattern_picture(48), 1);
        bus.display().clear_log();
        // The stop arrives while the display takes the width: setup runs to its end.
        bus.display().set_request_hook([&](const sim::Request& request) {
            // A write of register 10 is the width; clearing running there lets setup finish, so
            // only the start command 10 goes out and no chunk follows.
            if (request.function == 6 && request.address == 10)
                worker.running = false;
        });
        ConsoleCapture console;
        const QStringList events = run_upload(worker);
        bus.display().set_request_hook({});
        QCOMPARE(events, QStringList{"complete"});
        QCOMPARE(bus.display().commands(), std::vector<int>{10});
        // The running message never appears, so the chunk stage never began.
        QVERIFY(!console.contains("Поток Передача изображения ВЫПОЛНЯЕТСЯ"));
    }

    void stop_asked_as_the_upload_starts_is_kept()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        Thread_send_picture_via_modbus worker(pattern_picture(48), 1);
        bus.display().clear_log();
        SignalLog log(worker);
        // The stop button pressed at once, most likely before the thread has begun.
        worker.start();
        // Cleared right after start, most likely before the thread runs; the outcome must match a
        // stop made during the width, so the thread's start must not undo it.
        worker.running = false;
        QVERIFY(worker.wait(60000));
        QCoreApplication::processEvents();
        QCOMPARE(log.events, QStringList{"complete"});
        QCOMPARE(bus.display().commands(), std::vector<int>{10});
    }

    void no_answer_to_width_ends_with_error()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        bus.display().clear_log();
        bus.display().script_replies({{sim::ReplyFault::Silent}});
        Thread_send_picture_via_modbus worker(pattern_picture(48), 1);
        ConsoleCapture console;
        const QStringList events = run_upload(worker);
        // With no answer to the width write, the worker reports complete and then error, sends no
        // command, and prints the error with an empty line before and after it.
        QCOMPARE(events, (QStringList{"complete", "error"}));
        QVERIFY(bus.display().commands().empty());
        const QStringList lines = console.lines();
        const int at = lines.indexOf("Ошибка! Нет ответа от устройства.");
        QVERIFY(at > 0);
        QCOMPARE(lines.value(at - 1), QString());
        QCOMPARE(lines.value(at + 1), QString());
        QVERIFY(!worker.running);
    }

    // Failures of the setup other than a missing answer also end with a report,
    // so that the window does not stay blocked.
    void setup_failure_other_than_no_answer_ends_with_error_data()
    {
        QTest::addColumn<int>("case_number");
        // Case 0 destroys the bus so the port cannot be opened, case 1 answers the first request
        // with exception 4, and case 2 cuts one byte off the bitmap so its length is no longer a
        // multiple of 48.
        QTest::newRow("port gone") << 0;
        QTest::newRow("exception answer") << 1;
        QTest::newRow("bitmap length") << 2;
    }
    void setup_failure_other_than_no_answer_ends_with_error()
    {
        QFETCH(int, case_number);
        auto bus = std::make_unique<SimBus>();
        modbus_init(bus->port(), 1, 115200, ANSWER_TIMEOUT);
        PictureBitmap picture = pattern_picture(48);
        if (case_number == 0)
            bus.reset();
        else if (case_number == 1)
            bus->display().script_replies({{sim::ReplyFault::Exception, 4}});
        else
            picture.chop(1);
        // After case 0 there is no bus left to clear.
        if (bus)
            bus->display().clear_log();
        Thread_send_picture_via_modbus worker(picture, 1);
        const QStringList events = run_upload(worker);
        QCOMPARE(events, (QStringList{"complete", "error"}));
        // A bitmap of bad length is refused before anything is sent.
        if (case_number == 2)
            QVERIFY(bus->display().requests().empty());
    }

    void failure_during_chunks_ends_with_error()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, SILENT_TIMEOUT);
        Thread_send_picture_via_modbus worker(pattern_picture(48), 2);
        int progress_reports = 0;
        connect(&worker, &Thread_send_picture_via_modbus::signal_in_progress, &worker,
                [&](int) {
                    // After the third chunk the display turns silent, so the fourth chunk fails
                    // after the short timeout.
                    if (++progress_reports == 3)
                        bus.display().script_replies({{sim::ReplyFault::Silent}});
                },
                Qt::DirectConnection);
        ConsoleCapture console;
        const QStringList events = run_upload(worker);
        QCOMPARE(events, (QStringList{"8", "16", "25", "complete", "error"}));
        QVERIFY(console.contains("Ошибка! Сбой передачи данных"));
        const std::vector<int> commands = bus.display().commands();
        // Input 2's finish command never reaches the display.
        QVERIFY(std::find(commands.begin(), commands.end(), COMMAND_FINISH_SENDING_PICTURE2) == commands.end());
    }

    // upload_picture, as the command line and profiles use it: an upload that
    // was started and not finished leaves the display waiting for the rest of
    // the picture, so it is restarted whenever it still answers.
    void a_cut_off_upload_restarts_the_display_data()
    {
        // cut picks how the upload ends: 0 stops before it begins, 1 at the width command, 2 after
        // five chunk commands, 3 and 4 bring bad CRCs or silence from the sixth chunk on, and 5
        // leaves the width unanswered.
        QTest::addColumn<int>("cut");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<int>("reboots");
        // Empty when upload_picture returned instead of throwing.
        QTest::addColumn<QString>("failure");  // kind and request: function:first register:count
        QTest::addColumn<QString>("text");
        const QString dropped = "; дисплей перезагружен и отбросил недосланное изображение";
        const QString five = "отправлено 5 из 12 частей изображения";
        QTest::newRow("stopped before it began") << 0 << "" << 0 << "" << "изображение не отправлено";
        QTest::newRow("stopped at the width command")
            << 1 << "10 5" << 1 << "" << "отправлена только ширина изображения, без данных" + dropped;
        QTest::newRow("stopped after 5 chunks") << 2 << "10 11 11 11 11 11 5" << 1 << "" << five + dropped;
        // After a CRC failure the display still answers, so the reboot goes through.
        QTest::newRow("bad CRCs from the 6th chunk on")
            << 3 << "10 11 11 11 11 11 5" << 1 << "invalid 16:10:96" << five + dropped;
        // The silence also blocks the reboot, so reboots stays 0 and the text says the restart
        // failed.
        QTest::newRow("silent from the 6th chunk on")
            << 4 << "10 11 11 11 11 11" << 0 << "no answer 16:10:96" << five + "; перезагрузить дисплей не удалось";
        // Nothing reached the display, so there is nothing to restart.
        QTest::newRow("no answer to the width") << 5 << "" << 0 << "no answer 6:10:1" << "изображение не отправлено";
    }
    void a_cut_off_upload_restarts_the_display()
    {
        QFETCH(int, cut);
        QFETCH(QString, commands);
        QFETCH(int, reboots);
        QFETCH(QString, failure);
        QFETCH(QString, text);
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        sim::Display& display = bus.display();
        const sim::Picture stored_before = display.state().picture_input1;
        display.clear_log();
        // stop starts true only for cut 0; for cuts 1 and 2 the hook sets it from the display's
        // side when the chosen command arrives, hence the atomic.
        std::atomic<bool> stop{cut == 0};
        int chunk_commands = 0;
        display.set_request_hook([&](const sim::Request& request) {
            const bool command = request.function == 6 && request.address == COMMAND_REGISTER;
            if (cut == 1 && command && request.values[0] == COMMAND_SEND_PICTURE_WIDTH1)
                stop = true;
            if (cut == 2 && command && request.values[0] == COMMAND_SEND_PICTURE_PART1 && ++chunk_commands == 5)
                stop = true;
        });
        // Requests 0..12 are the width, its wait and command, and 5 chunks of two.
        sim::DisplayOptions faults;
        // Counting from 0, request 13 is the sixth chunk's block write, 16 at register 10 with 96
        // registers, which is the request the failure names; -1 turns a fault off.
        faults.bad_crc_after = cut == 3 ? 13 : -1;
        faults.silent_after = cut == 4 ? 13 : -1;
        display.set_options(faults);
        if (cut == 5)
            display.script_replies({{sim::ReplyFault::Silent}});

        UploadReport report;
        QString failed;
        try {
            const UploadEnd end = upload_picture(pattern_picture(48), 1, stop, {}, &report);
            // Rows that fail reach the catch instead; returning is expected only as stopped.
            QCOMPARE(end, UploadEnd::stopped);
        } catch (const ModbusError& error) {
            // The failure's kind is told by its dynamic type, and its request by function code,
            // first register and count.
            const QString kind = dynamic_cast<const InvalidResponseError*>(&error) ? "invalid"
                                 : dynamic_cast<const NoResponseError*>(&error) ? "no answer"
                                                                                 : "other";
            QVERIFY(error.request().has_value());
            failed = QStringLiteral("%1 %2:%3:%4")
                         .arg(kind)
                         .arg(error.request()->function_code)
                         .arg(error.request()->first_register)
                         .arg(error.request()->count);
        }
        display.set_request_hook({});
        QCOMPARE(failed, failure);
        QStringList received;
        for (const int code : display.commands())
            received << QString::number(code);
        QCOMPARE(received.join(' '), commands);
        QCOMPARE(display.state().reboots, reboots);
        // Whatever the ending, the picture stored for input 1 stays as it was before the upload.
        QCOMPARE(display.state().picture_input1.bitmap, stored_before.bitmap);
        // The report's text must start with the row's summary; more may follow it.
        QVERIFY2(upload_report_text(report).startsWith(text), qPrintable(upload_report_text(report)));
    }

    void transfers_leave_the_current_link_as_it_was_data()
    {
        QTest::addColumn<bool>("own_link");
        QTest::addColumn<bool>("upload");
        QTest::newRow("cut-off upload over the current link") << false << true;
        QTest::newRow("cut-off upload over a link of its own") << true << true;
        QTest::newRow("temporary picture over a link of its own") << true << false;
    }
    // An upload cut off after its width is restarted over the link it went
    // over; the current link stays the one the window made. Over a link of its
    // own, nothing goes through the current link at all.
    void transfers_leave_the_current_link_as_it_was()
    {
        QFETCH(bool, own_link);
        QFETCH(bool, upload);
        // Two buses: one for the current link the window would make, and one for a link
        // constructed directly rather than through modbus_init.
        SimBus windows_bus;
        SimBus own_bus;
        modbus_init(windows_bus.port(), 1, 115200, ANSWER_TIMEOUT);
        const std::shared_ptr<ModbusInstrument> before = MB_INSTRUMENT.get();
        std::optional<ModbusInstrument> link;
        if (own_link)
            link.emplace(own_bus.port(), 1, 115200, ANSWER_TIMEOUT);
        sim::Display& display = own_link ? own_bus.display() : windows_bus.display();
        windows_bus.display().clear_log();
        own_bus.display().clear_log();
        const QString port = own_link ? own_bus.port() : windows_bus.port();
        // Descriptors the bus itself holds, so the check at the end shows the transfer opened the
        // port only for its requests.
        const int held_by_the_bus = testing_support::open_descriptors_to(port);

        if (upload) {
            std::atomic<bool> stop{false};
            display.set_request_hook([&](const sim::Request& request) {
                if (request.function == 6 && request.address == COMMAND_REGISTER &&
                    request.values[0] == COMMAND_SEND_PICTURE_WIDTH1)
                    stop = true;
            });
            UploadReport report;
            // The overload taking a ModbusInstrument goes over that link; the other goes over the
            // current one.
            const UploadEnd end = own_link ? upload_picture(*link, pattern_picture(48), 1, stop, {}, &report)
                                           : upload_picture(pattern_picture(48), 1, stop, {}, &report);
            display.set_request_hook({});
            QCOMPARE(end, UploadEnd::stopped);
            // Stopped at the width command, the display is rebooted over the same link, so both
            // commands reach the display the upload used.
            QVERIFY(report.rebooted);
            QCOMPARE(display.commands(), (std::vector<int>{COMMAND_SEND_PICTURE_WIDTH1, COMMAND_REBOOT}));
            QCOMPARE(display.state().reboots, 1);
        } else {
            // Here display_picture runs only over a link of its own;
            // display_picture_shows_without_storing covers it over the current link.
            display_picture(*link, BLACK_PICTURE_BITMAP);
            QCOMPARE(display.state().temporary_picture.bitmap, BLACK_PICTURE_BITMAP);
        }
        QCOMPARE(testing_support::open_descriptors_to(port), held_by_the_bus);
        const std::shared_ptr<ModbusInstrument> after = MB_INSTRUMENT.get();
        // The same shared object, not a new link with the same settings.
        QCOMPARE(after, before);
        QCOMPARE(after->port(), windows_bus.port());
        QCOMPARE(after->slave_address(), 1);
        QCOMPARE(after->baudrate(), 115200);
        if (own_link)
            QVERIFY(windows_bus.display().requests().empty());
        // Clears the current link so that later cases do not find one still pointing at this
        // case's bus.
        MB_INSTRUMENT.set(nullptr);
    }

    void display_picture_shows_without_storing()
    {
        SimBus bus;
        modbus_init(bus.port(), 1, 115200, ANSWER_TIMEOUT);
        const sim::Picture stored_before = bus.display().state().picture_input1;
        bus.display().clear_log();
        ConsoleCapture console;
        display_picture(BLACK_PICTURE_BITMAP);
        // Unlike the upload's stream, no read of the command register appears, and the sequence
        // ends with command 23 rather than a finish command.
        QStringList expected{"6:10=48", "6:7=10"};
        for (int chunk = 0; chunk < 12; ++chunk)
            expected << "16:10[96]" << "6:7=11";
        expected << "6:7=23";
        QCOMPARE(stream(bus.display().requests()), expected);
        const sim::DisplayState state = bus.display().state();
        QCOMPARE(state.temporary_picture.width, 48);
        QCOMPARE(state.temporary_picture.bitmap, BLACK_PICTURE_BITMAP);
        // The picture stored for input 1 is untouched.
        QCOMPARE(state.picture_input1.bitmap, stored_before.bitmap);
        const QStringList lines = console.lines();
        QCOMPARE(lines.value(0), QStringLiteral("Передача данных о ширине изображения 48.0"));
        QCOMPARE(lines.value(1), QStringLiteral("Передача данных о ширине изображения завершена"));
        // The two width lines come first, then one line per chunk with its values: lines[2] is
        // chunk 1 and lines[13] is chunk 12.
        QVERIFY(lines.value(2).startsWith("Передача 1 из 12 данные: [0, 0, 0,"));
        QVERIFY(lines.value(13).startsWith("Передача 12 из 12 данные: ["));
    }

    void picture_bitmap_from_file()
    {
        QTemporaryDir folder;
        // Every pixel is fully transparent except the last; 3 by 2 pixels at three bytes each make
        // 18 bytes.
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(qRgba(10, 20, 30, 0));
        image.setPixel(2, 1, qRgba(200, 100, 50, 255));
        const QString path = folder.filePath("alpha.png");
        QVERIFY(image.save(path));
        ConsoleCapture console;
        const PictureBitmap bitmap = get_picture_bitmap(path);
        QCOMPARE(bitmap.size(), 18);
        // Alpha dropped; transparent pixels keep the colour stored in them.
        QCOMPARE(QByteArray(bitmap.constData(), 3), QByteArray("\x0a\x14\x1e", 3));
        // Bytes 15..17 belong to the pixel at (2, 1), the last of the six, with its colour as set.
        QCOMPARE(QByteArray(bitmap.constData() + 15, 3), QByteArray("\xc8\x64\x32", 3));
        // The load is reported once, with format, colour mode and size.
        QCOMPARE(console.lines(), QStringList{"Загружено изображение: PNG RGBA (3, 2)"});
        // A file that does not exist throws std::runtime_error.
        QVERIFY_EXCEPTION_THROWN(get_picture_bitmap(folder.filePath("missing.bmp")), std::runtime_error);
    }
};

QTEST_GUILESS_MAIN(TestPictureTransfer)
#include "test_picture_transfer.moc"
