/*
 * Times the production worker's device steps against the simulated display, from the worker's
 * start until it begins the functional test. The display is reset to its default state with the
 * requested address and baud. The job then carries a profile with two generated pictures. A
 * step_started handler running on the worker's thread stores the elapsed time, stops recording and
 * asks the worker to stop. An optional traffic subscription copies each exchange's frame sizes
 * into the caller's vector under a mutex. After the thread ends, a missed answer raises
 * LostExchange, and the display state is checked against the profile.
 */
#include "bench/production_run.h"

#include "bench/lost_exchange.h"

#include "core/globals.h"
#include "services/profile/profile.h"
#include "protocol/traffic_record.h"
#include "services/production/worker.h"

#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <stdexcept>

using namespace services;

namespace bench {

namespace {

// Fills every pixel with a colour that depends on x, y and shift. The two inputs (shift 0 and 90)
// therefore get different pictures; for example, x = 10 with shift 90 gives red (50 + 90) % 256 =
// 140.
QImage picture(int width, int shift)
{
    QImage image(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < IMAGE_MAX_HEIGHT_IN_PIXELS; ++y)
            image.setPixel(x, y, qRgb((x * 5 + shift) % 256, y * 16, (x + y + shift) % 256));
    }
    return image;
}

// The final check in production_steps_seconds reads back the power threshold 1825 and both picture
// widths, so changing them here means changing that check too.
Profile bench_profile(int width)
{
    Profile profile;
    profile.inputs[0] = {1, 3, true, false, picture(width, 0)};
    profile.inputs[1] = {2, 6, false, true, picture(width, 90)};
    profile.priority_input = 2;
    profile.power_threshold = 1825;
    profile.time_on_display = true;
    profile.time_mode = 2;
    profile.digits_color = {0, 128, 255};
    return profile;
}

// The frame sizes of a recorded exchange.
Exchange frame_sizes(const ::Exchange& exchange)
{
    // Any function code other than 3, 4 or 6 is sized as a multiple-register write.
    switch (exchange.function_code) {
    case 3:
        return read_holding_registers(exchange.count);
    case 4:
        return read_input_registers(exchange.count);
    case 6:
        return write_single_register();
    default:
        return write_multiple_registers(exchange.count);
    }
}

}  // namespace

double production_steps_seconds(sim::Display& display, const QString& port, int address, int speed, int width,
                                int serial, const QString& ledger_folder, std::vector<Exchange>* exchanges)
{
    // Starting from the default state keeps the pictures and identity of an earlier run from
    // satisfying the final check.
    sim::DisplayState state = sim::default_display_state();
    state.address = address;
    state.baud_index = sim::baud_index_of_rate(speed);
    display.set_state(state);

    ProductionJob job;
    job.port = port;
    job.address = address;
    job.baudrate = speed;
    job.device_type = 2;
    job.pcb_version = 4;
    job.serial_number = serial;
    job.firmware_version = 205;
    job.profile = bench_profile(width);
    job.pictures_folder = QStringLiteral(LUMTA_SOURCE_DIR "/test_pictures");
    SerialLedger ledger(ledger_folder);
    Thread_production_display worker(job, ledger);

    QElapsedTimer timer;
    // The value -1 means the functional test never started. The variable is atomic because it is
    // written on the worker's thread.
    std::atomic<qint64> steps_nanoseconds{-1};
    // Cleared when the functional test starts, so that test's exchanges stay out of the recording.
    std::atomic<bool> recording{exchanges != nullptr};
    std::mutex recorded_mutex;
    TrafficSubscription subscription;
    if (exchanges) {
        // Captures locals by reference; the subscription is reset after wait() so no callback can
        // outlive them.
        subscription = TRAFFIC_RECORD.subscribe([&](const ::Exchange& exchange) {
            if (!recording)
                return;
            const std::lock_guard<std::mutex> lock(recorded_mutex);
            exchanges->push_back(frame_sizes(exchange));
        });
    }
    // A step that met no answer (the worker goes on or gives up by its own rules):
    // the time is not the steps' own.
    std::atomic<bool> answer_missed{false};
    // Connected with no context object, so the handler runs directly on the emitting thread; that
    // is why answer_missed is atomic.
    QObject::connect(&worker, &Thread_production_display::signal_step_finished,
                     [&](int, int result, const QString&, double) {
                         if (result == static_cast<int>(StepResult::no_answer))
                             answer_missed = true;
                     });
    // Direct: noted on the worker's thread the moment the functional test begins, which then stops.
    QObject::connect(&worker, &Thread_production_display::signal_step_started, [&](int step) {
        // Earlier steps pass through; only the functional test ends the timing.
        if (step != static_cast<int>(ProductionStep::functional_test))
            return;
        steps_nanoseconds = timer.nsecsElapsed();
        recording = false;
        // The time is read before the stop request, so the stopping itself is not counted.
        worker.request_stop();
    });
    timer.start();
    worker.start();
    // Blocks without an event loop, so only directly connected handlers are delivered while the
    // worker runs.
    worker.wait();
    subscription.reset();

    const DeviceWorkOutcome outcome = worker.outcome();
    // A silent end caused by a failed port is not reported as a lost exchange; it falls through to
    // the next check.
    if (answer_missed || (outcome.end == DeviceWorkEnd::silent && !outcome.port_failed))
        throw LostExchange("серийный выпуск: дисплей не ответил: " + outcome.reason.toStdString());
    if (steps_nanoseconds < 0)
        throw std::runtime_error("серийный выпуск не дошёл до проверки функционирования: "
                                 + outcome.reason.toStdString());
    const sim::DisplayState result = display.state();
    // Compares identity[2] with the serial given, and both picture widths with the requested
    // width.
    if (result.identity[2] != serial || result.power_threshold != 1825 || result.picture_input1.width != width
        || result.picture_input2.width != width)
        throw std::runtime_error("серийный выпуск: дисплей не принял профиль");
    // Converts nanoseconds to seconds; for example, 3 500 000 000 gives 3.5.
    return static_cast<double>(steps_nanoseconds) / 1e9;
}

}  // namespace bench
