#pragma once
// "Which display is this?": a display shows its own address, speed and serial
// number in large digits through the temporary picture, one after another, for
// a chosen time, and is then restarted, which discards the temporary picture
// and brings back what it showed. Two displays at one address are told and not
// shown anything (both would take the picture).

#include "core/globals.h"
#include "services/layer_names.h"

#include <QRgb>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

namespace protocol {
class ModbusInstrument;
}  // namespace protocol

namespace services {

// The colours of the three pictures, which the operator is told.
constexpr QRgb IDENTIFY_ADDRESS_COLOUR = 0x00ff00;  // green
constexpr QRgb IDENTIFY_SPEED_COLOUR = 0xffff00;    // yellow
constexpr QRgb IDENTIFY_SERIAL_COLOUR = 0x00ffff;   // cyan

// A 48 × 16 picture bitmap of `digits` in `colour` on black, centred, in the
// program's 16-row pixel font.
PictureBitmap digits_picture(const QString& digits, QRgb colour);

enum class IdentifyResult { shown, stopped, no_answer, two_displays };

struct IdentifyOutcome {
    int address = 0;
    IdentifyResult result = IdentifyResult::no_answer;
    int baudrate = 0;       // bit/s the display reports (or the link's, when it reports none it knows)
    int serial_number = 0;
    QString text;           // for the operator: what was shown, or why not and what to do
};

// Identifies the display of `link`: a few polls first (no answer, or two
// displays colliding: told, nothing sent), then its identity is read and
// address, speed and serial number shown for `show_for` in all (a third each),
// then the display is restarted. `stop` cuts the showing short (the restart
// still comes). A step whose frame is lost (no answer or a garbled one) is done
// once more; failures of the link other than those told pass on; a display
// that took a picture is restarted all the same.
IdentifyOutcome identify_display(protocol::ModbusInstrument& link, std::chrono::milliseconds show_for,
                                 const std::atomic<bool>& stop);

}  // namespace services
