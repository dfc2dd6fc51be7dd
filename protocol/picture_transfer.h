#pragma once
// Moving a picture bitmap to the display: the upload worker for an alarm input
// and the temporary display of a picture on input 1.

#include "app/globals.h"

#include <QThread>

#include <atomic>
#include <cstdint>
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

    // Set while a transfer runs; the window clears it to ask for a stop.
    std::atomic<bool> running{false};
    PictureBitmap picture_bitmap;
    int alarm_input_number;

signals:
    void signal_in_progress(int progress);
    void signal_complete();
    void signal_abort();
    void signal_error();

protected:
    void run() override;
};

// Sends a picture for input 1 and has it shown at once without storing it.
// Every failure passes on.
void display_picture(const PictureBitmap& pixel_data);
