/*
 * Sends a picture bitmap to a display as a width, then data chunks of at most BUFFER_SIZE
 * registers, then a closing command, all through the command register.
 * Thread_send_picture_via_modbus::run does the transfer on its own thread and reports progress,
 * stop, failure and completion by signals. upload_picture drives that worker on a given link and
 * waits for it, then restarts the display when a started picture was left unfinished, so the
 * display does not keep waiting for data. display_picture sends the same data directly, with no
 * readiness waits, and ends with the show-picture command.
 */
#include "protocol/picture_transfer.h"

#include "core/console.h"
#include "core/uncaught.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace protocol {

namespace {

struct PictureCodes {
    int width;
    int part;
    int finish;
};

// Any input number other than 1, including 0 or 3, selects the second input's codes.
PictureCodes picture_codes(int alarm_input_number)
{
    if (alarm_input_number == 1)
        return {COMMAND_SEND_PICTURE_WIDTH1, COMMAND_SEND_PICTURE_PART1, COMMAND_FINISH_SENDING_PICTURE1};
    return {COMMAND_SEND_PICTURE_WIDTH2, COMMAND_SEND_PICTURE_PART2, COMMAND_FINISH_SENDING_PICTURE2};
}

// The width as the display's console trace has always shown it: "48.0".
QString width_text(int width)
{
    return QString::number(width) + QStringLiteral(".0");
}

// Milliseconds to seconds with one decimal: 1234 ms gives "1.2".
QString seconds_text(const QElapsedTimer& timer)
{
    return QString::number(timer.elapsed() / 1000.0, 'f', 1);
}

QString registers_text(const std::vector<int64_t>& registers)
{
    QStringList parts;
    for (const int64_t value : registers)
        parts << QString::number(value);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Finds the failure's type by rethrowing it. The failure must be non-null, and upload_picture
// checks that before calling.
bool is_not_ready(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DisplayNotReadyError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A blank console line before and after sets the failure text apart from the trace.
void print_failure(const QString& text)
{
    console_print();
    console_print(text);
    console_print();
}

}  // namespace

int picture_width(const PictureBitmap& picture_bitmap)
{
    const int length = picture_bitmap.size();
    // An empty bitmap, or one whose length is not a multiple of BYTES_PER_PICTURE_COLUMN, is
    // refused before anything reaches the display.
    if (length <= 0 || length % BYTES_PER_PICTURE_COLUMN != 0) {
        throw std::invalid_argument(
            QStringLiteral("Изображение не отправлено: длина данных %1 байт не кратна %2 (16 строк по 3 байта)")
                .arg(length)
                .arg(BYTES_PER_PICTURE_COLUMN)
                .toStdString());
    }
    return length / BYTES_PER_PICTURE_COLUMN;
}

std::vector<std::vector<int64_t>> picture_chunks(const PictureBitmap& picture_bitmap)
{
    // Each chunk takes two bytes per register, so up to 192 bytes fill 96 registers. A 200-byte
    // bitmap gives one chunk of 96 registers and one of 4.
    constexpr int chunk_bytes = BUFFER_SIZE * 2;
    std::vector<std::vector<int64_t>> chunks;
    const auto* bytes = reinterpret_cast<const unsigned char*>(picture_bitmap.constData());
    const int length = picture_bitmap.size();
    for (int start = 0; start < length; start += chunk_bytes) {
        const int end = std::min(start + chunk_bytes, length);
        std::vector<int64_t> registers;
        registers.reserve(static_cast<size_t>((end - start + 1) / 2));
        for (int i = start; i < end; i += 2) {
            // The first byte of a pair is the high byte. An odd last byte is padded with a zero
            // low byte: a lone 0x12 becomes 0x1200, which is 4608.
            const int low = i + 1 < end ? bytes[i + 1] : 0;
            registers.push_back(bytes[i] * 256 + low);
        }
        chunks.push_back(std::move(registers));
    }
    return chunks;
}

// Asks the run to stop and blocks until the thread ends, so the QThread is not destroyed while it
// still runs.
Thread_send_picture_via_modbus::~Thread_send_picture_via_modbus()
{
    request_stop();
    wait();
}

Thread_send_picture_via_modbus::Thread_send_picture_via_modbus(const PictureBitmap& bitmap, int input_number,
                                                               QObject* parent)
    : QThread(parent), picture_bitmap(bitmap), alarm_input_number(input_number)
{
}

Thread_send_picture_via_modbus::Thread_send_picture_via_modbus(ModbusInstrument& link, const PictureBitmap& bitmap,
                                                               int input_number, QObject* parent)
    : QThread(parent), picture_bitmap(bitmap), alarm_input_number(input_number), link_(&link)
{
}

void Thread_send_picture_via_modbus::run()
{
    try {
        // Cleared on each run, so a failure from an earlier run is never reported again.
        failure = nullptr;
        console_print(QStringLiteral("Поток Передача изображения ЗАПУЩЕН"));
        const PictureCodes codes = picture_codes(alarm_input_number);
        // With require_ready, a display that never becomes ready ends the run with
        // DisplayNotReadyError. Otherwise the wait gives up quietly and the transfer goes on.
        const auto wait_ready = [this](ModbusInstrument& link) {
            if (require_ready)
                require_command_register_ready(link);
            else
                wait_command_register_ready(link);
        };

        ModbusInstrument* instrument = link_;
        std::shared_ptr<ModbusInstrument> current;  // the window's link, held for the run
        std::vector<std::vector<int64_t>> chunks;
        QElapsedTimer transfer_time;
        try {
            // Without a link given, the window's current link is held in `current` until run
            // returns, so a modbus_init during the run cannot destroy it.
            if (!instrument) {
                current = current_instrument();
                instrument = current.get();
            }
            const int width = picture_width(picture_bitmap);
            console_print(QStringLiteral("Ширина изображения для передачи ") + width_text(width));
            console_print(QStringLiteral("Передача данных о ширине изображения ") + width_text(width));
            // The width goes into the data register first. The width command, written after the
            // display reads ready, tells it to take that value.
            instrument->write_register(TRANSFER_DATA_START_REGISTER, width);
            wait_ready(*instrument);
            console_print(QStringLiteral("Команда %1").arg(codes.width));
            // Set before the width command is written, so a failure of that write still counts as
            // started. upload_picture then restarts the display.
            started = true;
            instrument->write_register(COMMAND_REGISTER, codes.width);
            console_print(QStringLiteral("Передача данных о ширине изображения завершена"));
            // Chunks are built only once the width has been accepted. picture_width has already
            // refused an empty bitmap, so there is at least one chunk.
            chunks = picture_chunks(picture_bitmap);
            transfer_time.start();
        } catch (const NoResponseError&) {
            print_failure(QStringLiteral("Ошибка! Нет ответа от устройства."));
            failure = std::current_exception();
            running = false;
            // signal_complete comes before signal_error on every failure path, so a listener that
            // only waits for completion is released as well.
            emit signal_complete();
            emit signal_error();
            return;
        } catch (const std::exception& error) {
            // A broken port or a refused picture ends the run with a report, so that
            // the window unblocks instead of waiting for a completion that never comes.
            print_failure(QStringLiteral("Ошибка! ") + error_text(error));
            failure = std::current_exception();
            running = false;
            emit signal_complete();
            emit signal_error();
            return;
        }

        // A caller's own stop flag counts as a cleared `running`, read at the same points.
        const auto keep_running = [this] {
            if (caller_stop && *caller_stop)
                running = false;
            return running.load();
        };
        // A stop that arrives during the width phase skips the data entirely. No abort signal is
        // sent, and the run ends with signal_complete.
        if (keep_running()) {
            console_print(QStringLiteral("Поток Передача изображения ВЫПОЛНЯЕТСЯ"));
            try {
                size_t sent_chunks = 0;
                for (const auto& registers : chunks) {
                    if (!keep_running())
                        break;  // a stop takes effect before the next chunk
                    instrument->write_registers(TRANSFER_DATA_START_REGISTER, registers);
                    // Each chunk is followed at once by the part command, with no readiness wait
                    // between chunks. The only waits are before the width command and before the
                    // finish command.
                    instrument->write_register(COMMAND_REGISTER, codes.part);
                    ++sent_chunks;
                    chunks_sent = static_cast<int>(sent_chunks);
                    const double fraction = static_cast<double>(sent_chunks) / static_cast<double>(chunks.size());
                    // Percent is truncated: with 3 chunks the values are 33, 66 and 100.
                    emit signal_in_progress(static_cast<int>(fraction * 100));
                }
                // The finish command is sent only when every chunk went out. A stop part way
                // through sends signal_abort and leaves the display waiting for the rest.
                if (sent_chunks == chunks.size()) {
                    wait_ready(*instrument);
                    instrument->write_register(COMMAND_REGISTER, codes.finish);
                } else {
                    emit signal_abort();
                }
            } catch (const std::exception&) {
                print_failure(QStringLiteral("Ошибка! Сбой передачи данных"));
                failure = std::current_exception();
                running = false;
                emit signal_complete();
                emit signal_error();
                return;
            }
            console_print(QStringLiteral("Передача завершена за %1 с").arg(seconds_text(transfer_time)));
            running = false;
        }
        emit signal_complete();
        console_print(QStringLiteral("Поток Передача изображения ЗАВЕРШЕН"));
    } catch (...) {
        running = false;
        report_uncaught_exception(std::current_exception());
    }
}

QString upload_report_text(const UploadReport& report)
{
    // Not started means the width command was never attempted, so the display has nothing to drop.
    if (!report.started)
        return QStringLiteral("изображение не отправлено");
    if (report.complete)
        return QStringLiteral("изображение записано");
    const QString sent = report.chunks_sent == 0
                             ? QStringLiteral("отправлена только ширина изображения, без данных")
                             : QStringLiteral("отправлено %1 из %2 частей изображения").arg(report.chunks_sent).arg(report.chunks);
    if (report.rebooted)
        return sent + QStringLiteral("; дисплей перезагружен и отбросил недосланное изображение");
    return sent + QStringLiteral("; перезагрузить дисплей не удалось (%1): он может ждать остальные данные")
                      .arg(report.reboot_failure);
}

UploadEnd upload_picture(ModbusInstrument& link, const PictureBitmap& picture_bitmap, int alarm_input_number,
                         const std::atomic<bool>& stop, const std::function<void(int percent)>& progress,
                         UploadReport* report)
{
    UploadReport outcome;
    // The count comes from the bitmap alone, before anything is sent. An invalid bitmap gives 0
    // here and fails later inside the worker.
    outcome.chunks = static_cast<int>(picture_chunks(picture_bitmap).size());
    if (stop) {
        // Stopped before it began: nothing is sent.
        if (report)
            *report = outcome;
        return UploadEnd::stopped;
    }
    // The caller's stop flag is read by the worker before each chunk, and readiness failures are
    // raised rather than waited through.
    Thread_send_picture_via_modbus worker(link, picture_bitmap, alarm_input_number);
    worker.require_ready = true;
    worker.caller_stop = &stop;
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    // Direct connections: the worker's reports are noted on its own thread.
    QObject::connect(&worker, &Thread_send_picture_via_modbus::signal_in_progress, [&done](int percent) { done = percent; });
    QObject::connect(&worker, &Thread_send_picture_via_modbus::signal_error, [&failed] { failed = true; });
    worker.start();
    int shown = -1;
    const auto show_progress = [&] {
        if (progress && done != shown) {
            shown = done;
            progress(shown);
        }
    };
    // wait(20) returns false while the thread still runs, so progress is passed on from the
    // calling thread about every 20 ms. The call after the loop delivers the final percent.
    while (!worker.wait(20))
        show_progress();
    show_progress();

    outcome.chunks_sent = worker.chunks_sent;
    outcome.started = worker.started;
    // Example: 5 chunks stopped after 2 gives chunks_sent 2, so complete is false. The upload
    // returns stopped, and the display is restarted below.
    outcome.complete = !failed && outcome.started && outcome.chunks_sent == outcome.chunks;
    if (failed) {
        // As the window does after a failed upload; a display that never became
        // ready is not waited for once more. The restart below is due whether
        // or not the display became ready.
        if (!worker.failure || !is_not_ready(worker.failure)) {
            try {
                wait_command_register_ready(link);
            } catch (const std::exception& error) {
                console_print(QStringLiteral("Ошибка! ") + error_text(error));
            }
        }
    }
    if (outcome.started && !outcome.complete) {
        // As the stop button: the restart that makes the display drop the
        // picture it waits for, to the same display over the same link.
        try {
            reboot(link);
            outcome.rebooted = true;
        } catch (const std::exception& error) {
            outcome.reboot_failure = error_text(error);
            console_print(QStringLiteral("Ошибка! Дисплей не перезагружен: ") + outcome.reboot_failure);
        }
    }
    // The port is closed after the restart as well, whatever the outcome.
    link.close();
    // The report is written before the failure is rethrown, so a caller that catches still gets
    // the counts and the restart result.
    if (report)
        *report = outcome;
    if (failed && worker.failure)
        std::rethrow_exception(worker.failure);
    // A run that ended without a failure but without every chunk, such as one stopped by the
    // caller, returns stopped.
    return outcome.complete ? UploadEnd::complete : UploadEnd::stopped;
}

UploadEnd upload_picture(const PictureBitmap& picture_bitmap, int alarm_input_number, const std::atomic<bool>& stop,
                         const std::function<void(int percent)>& progress, UploadReport* report)
{
    return upload_picture(*current_instrument(), picture_bitmap, alarm_input_number, stop, progress, report);
}

// Always uses the first input's width and part codes. It closes with COMMAND_DISPLAY_PICTURE, not
// a finish code, and never waits for the command register. Each chunk's register values are
// printed to the console.
void display_picture(ModbusInstrument& link, const PictureBitmap& pixel_data)
{
    const int width = picture_width(pixel_data);
    console_print(QStringLiteral("Передача данных о ширине изображения ") + width_text(width));
    link.write_register(TRANSFER_DATA_START_REGISTER, width);
    link.write_register(COMMAND_REGISTER, COMMAND_SEND_PICTURE_WIDTH1);
    console_print(QStringLiteral("Передача данных о ширине изображения завершена"));

    // The timer starts after the width is sent, so the reported time covers only the data chunks
    // and the display command.
    QElapsedTimer transfer_time;
    transfer_time.start();
    const auto chunks = picture_chunks(pixel_data);
    int number = 0;
    for (const auto& registers : chunks) {
        link.write_registers(TRANSFER_DATA_START_REGISTER, registers);
        link.write_register(COMMAND_REGISTER, COMMAND_SEND_PICTURE_PART1);
        ++number;
        console_print(QStringLiteral("Передача %1 из %2 данные: %3")
                          .arg(number)
                          .arg(chunks.size())
                          .arg(registers_text(registers)));
    }
    link.write_register(COMMAND_REGISTER, COMMAND_DISPLAY_PICTURE);
    link.close();
    console_print(QStringLiteral("Передача завершена за %1 с").arg(seconds_text(transfer_time)));
}

void display_picture(const PictureBitmap& pixel_data)
{
    display_picture(*current_instrument(), pixel_data);
}

}  // namespace protocol
