#pragma once
// Moving a picture bitmap to the display: the upload worker for an alarm input
// and the temporary display of a picture on input 1.

#include "app/globals.h"

#include <QThread>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

// The bitmap cut into chunks of 96 registers, each register the next two bytes, high byte first.
std::vector<std::vector<int64_t>> picture_chunks(const PictureBitmap& picture_bitmap);
// Width in pixels; throws std::invalid_argument when the length is not a
// positive multiple of 48 (16 rows of RGB).
int picture_width(const PictureBitmap& picture_bitmap);

class Thread_send_picture_via_modbus : public QThread {
    Q_OBJECT
public:
    Thread_send_picture_via_modbus(const PictureBitmap& picture_bitmap, int alarm_input_number,
                                   QObject* parent = nullptr);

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

signals:
    void signal_in_progress(int progress);
    void signal_complete();
    void signal_abort();
    void signal_error();

protected:
    void run() override;
};

// How an upload run by upload_picture ended.
enum class UploadEnd {
    complete,  // the whole picture sent and finished
    stopped,   // stopped on request; a picture left half-sent was dropped by a reboot
};

// Uploads a picture to an alarm input over the current link in the upload
// worker and waits for it, doing on its reports what the main window does: a
// stop ends it after the exchange under way, and when picture data was left
// unsent the display is rebooted over a new link with the same parameters; a
// failure is followed by the wait for the command register and passes on
// (its kind as the link threw it). A display that does not become ready
// fails the upload with DisplayNotReadyError. `stop` is read while waiting; `progress`
// gets the per cent done on the calling thread. The port is closed at the end.
UploadEnd upload_picture(const PictureBitmap& picture_bitmap, int alarm_input_number,
                         const std::atomic<bool>& stop, const std::function<void(int percent)>& progress = {});

// Sends a picture for input 1 and has it shown at once without storing it.
// Every failure passes on.
void display_picture(const PictureBitmap& pixel_data);
