#pragma once
// Moving a picture bitmap to the display: the upload worker for an alarm input
// and the temporary display of a picture on input 1.

#include "core/globals.h"
#include "protocol/layer_names.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace protocol {

// The bitmap cut into chunks of 96 registers, each register the next two bytes, high byte first.
std::vector<std::vector<int64_t>> picture_chunks(const PictureBitmap& picture_bitmap);
// Width in pixels; throws std::invalid_argument when the length is not a
// positive multiple of 48 (16 rows of RGB).
int picture_width(const PictureBitmap& picture_bitmap);

class ModbusInstrument;

class Thread_send_picture_via_modbus : public QThread {
    Q_OBJECT
public:
    // The window's worker: its run goes over the link that is current when the
    // run begins, the one the window made for it.
    Thread_send_picture_via_modbus(const PictureBitmap& picture_bitmap, int alarm_input_number,
                                   QObject* parent = nullptr);
    // A worker over a link of its caller's, which must outlive the run; the
    // current link is not touched.
    Thread_send_picture_via_modbus(ModbusInstrument& link, const PictureBitmap& picture_bitmap,
                                   int alarm_input_number, QObject* parent = nullptr);
    // Asks it to stop and waits: the thread never outlives its object.
    ~Thread_send_picture_via_modbus() override;

    // Clears `running`: the transfer ends after the exchange under way; returns at once.
    void request_stop() { running = false; }

    // Set from construction until the transfer ends, so that a stop asked the
    // moment the thread is started is kept; the window clears it to ask for a
    // stop. One transfer per worker.
    std::atomic<bool> running{true};
    PictureBitmap picture_bitmap;
    int alarm_input_number;
    // Off (the window): a wait for the command register that gives up lets the
    // run go on with its next write. On: it ends the run as a failure
    // (DisplayNotReadyError), for callers that must not report a picture the
    // display never took.
    bool require_ready = false;
    // The failure that ended the run, set before signal_error; read it once the
    // thread has finished.
    std::exception_ptr failure;
    // How far the transfer went: the width command sent (from then on the
    // display waits for the picture), and the chunks of picture data sent.
    std::atomic<bool> started{false};
    std::atomic<int> chunks_sent{0};
    // A stop flag of the one who drives the worker without a window
    // (upload_picture), read where `running` is; none by default.
    const std::atomic<bool>* caller_stop = nullptr;

signals:
    void signal_in_progress(int progress);
    void signal_complete();
    void signal_abort();
    void signal_error();

protected:
    void run() override;

private:
    ModbusInstrument* const link_ = nullptr;  // none: the current link
};

// How an upload run by upload_picture ended.
enum class UploadEnd {
    complete,  // the whole picture sent and finished
    stopped,   // stopped on request (UploadReport tells what the display got)
};

// What an upload did to the display, known however it ended.
struct UploadReport {
    int chunks = 0;           // of the picture
    int chunks_sent = 0;
    bool started = false;     // the width command was sent: the display waits for the picture
    bool complete = false;    // every chunk and the finish command sent: the display stores it
    bool rebooted = false;    // told to restart, which drops what it took of the picture
    QString reboot_failure;   // why the restart that was due could not be sent
};
// In the program's words: "отправлено 5 из 12 частей изображения; дисплей
// перезагружен и отбросил недосланное изображение".
QString upload_report_text(const UploadReport& report);

// Uploads a picture to an alarm input over `link` in the upload worker and
// waits for it. A stop ends it after the exchange under way. When the upload
// was started and not completed (stopped, or failed), the display waits for
// the rest of a picture that will never come: after a failure the command
// register is awaited, then the display is told to restart, when it still
// answers. A failure then passes on, its kind as the link threw it; a display
// that does not become ready fails the upload with DisplayNotReadyError.
// `stop` is read while waiting; `progress` gets the per cent done on the
// calling thread; `report`, when given, is filled however the upload ends. The
// port is closed at the end. The form without a link uses the current link.
UploadEnd upload_picture(ModbusInstrument& link, const PictureBitmap& picture_bitmap, int alarm_input_number,
                         const std::atomic<bool>& stop, const std::function<void(int percent)>& progress = {},
                         UploadReport* report = nullptr);
UploadEnd upload_picture(const PictureBitmap& picture_bitmap, int alarm_input_number,
                         const std::atomic<bool>& stop, const std::function<void(int percent)>& progress = {},
                         UploadReport* report = nullptr);

// Sends a picture for input 1 and has it shown at once without storing it,
// over the current link or the link given. Every failure passes on.
void display_picture(const PictureBitmap& pixel_data);
void display_picture(ModbusInstrument& link, const PictureBitmap& pixel_data);

}  // namespace protocol
