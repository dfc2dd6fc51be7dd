/*
 * Shows a display's address, speed and serial number on the display itself, then restarts it.
 * identify_display first polls the line; if nothing answers, or two displays answer, it only
 * reports that. Otherwise it reads the serial number and the speed the display reports, and shows
 * three digit pictures, each for a third of show_for. It then restarts the display so it returns
 * to its own picture. stop is checked before each picture and during each hold.
 */
#include "services/identify.h"

#include "core/picture_files.h"
#include "core/utils.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "services/line_check.h"
#include "services/picture_text.h"

#include <QElapsedTimer>

#include <array>
#include <thread>

namespace services {

namespace {

// Polls before anything is shown: enough to tell two displays from one.
constexpr int CHECK_POLLS = 5;

// Waits `pause`, or less when stopped.
void hold(std::chrono::milliseconds pause, const std::atomic<bool>& stop)
{
    QElapsedTimer time;
    time.start();
    // The loop sleeps at most 20 ms at a time, so a stop is noticed within about 20 ms. A zero
    // pause does not sleep at all.
    while (!stop && time.elapsed() < pause.count())
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20), pause));
}

QString stopped_or_shown(IdentifyResult result)
{
    return result == IdentifyResult::stopped ? QStringLiteral("показ прерван") : QStringLiteral("показаны");
}

}  // namespace

// Draws the digits centred, in fixed width, on black, and converts the rendered text into the RGB
// bitmap that display_picture sends.
PictureBitmap digits_picture(const QString& digits, QRgb colour)
{
    // The program's 16-row font: six digits (a speed of 115200) take the 48 columns.
    PictureText text;
    text.lines = QStringList{digits};
    text.colour = colour;
    text.background = qRgb(0, 0, 0);
    text.align = TextAlign::Centre;
    text.width = TextWidth::Fixed;
    return core::rgb_bitmap(render_whole_text(text));
}

IdentifyOutcome identify_display(ModbusInstrument& link, std::chrono::milliseconds show_for,
                                 const std::atomic<bool>& stop)
{
    IdentifyOutcome outcome;
    outcome.address = link.slave_address();

    LineCheckCounts counts;
    counts.address = link.slave_address();
    counts.baudrate = link.baudrate();
    // The line check counts the timeout in milliseconds, and the link gives it in seconds, hence
    // the factor of 1000.
    counts.timeout_ms = link.timeout() * 1000;
    for (int poll = 0; poll < CHECK_POLLS; ++poll)
        poll_once(link, counts);
    const LineCheckVerdict verdict = line_verdict(counts);
    // Only these two verdicts stop the identification. Any other verdict of the five polls goes on
    // to the showing.
    if (verdict.verdict == LineVerdict::no_answer || verdict.verdict == LineVerdict::two_displays) {
        outcome.result = verdict.verdict == LineVerdict::no_answer ? IdentifyResult::no_answer
                                                                   : IdentifyResult::two_displays;
        outcome.text = QStringLiteral("Адрес %1: %2 (%3)").arg(outcome.address).arg(verdict.text, verdict.reason);
        return outcome;
    }

    outcome.serial_number = read_device_information(link).value(QStringLiteral("serial_number")).toInt();
    // received_baudrate is an index into BAUDRATES_LIST, and -1 when it is absent. When get_key
    // finds no entry, the link's own speed is shown instead.
    const int reported_index = read_status_register(link).value(QStringLiteral("received_baudrate"), -1).toInt();
    const std::optional<QString> reported = get_key(BAUDRATES_LIST, reported_index);
    outcome.baudrate = reported ? reported->toInt() : link.baudrate();

    const std::array<std::pair<QString, QRgb>, 3> shown = {{
        {QString::number(outcome.address), IDENTIFY_ADDRESS_COLOUR},
        {QString::number(outcome.baudrate), IDENTIFY_SPEED_COLOUR},
        {QString::number(outcome.serial_number), IDENTIFY_SERIAL_COLOUR},
    }};
    outcome.result = IdentifyResult::shown;
    // If a transfer fails, a restart is tried so the temporary picture does not stay. A failure of
    // that restart is swallowed, so the caller gets the first failure.
    try {
        for (const auto& [digits, colour] : shown) {
            if (stop) {
                outcome.result = IdentifyResult::stopped;
                break;
            }
            display_picture(link, digits_picture(digits, colour));
            // With show_for of 9000 ms, each picture stays 3000 ms.
            hold(show_for / 3, stop);
        }
    } catch (...) {
        // The temporary picture may be on the display: it goes with the restart.
        try {
            reboot(link);
        } catch (const std::exception&) {
        }
        throw;
    }
    // A stop during the last hold also counts as stopped, even though all three pictures were
    // shown. The restart below runs in both cases.
    if (stop)
        outcome.result = IdentifyResult::stopped;
    reboot(link);
    outcome.text = QStringLiteral("Адрес %1: адрес (зелёным), скорость %2 бит/с (жёлтым) и серийный номер %3 "
                                  "(голубым) %4; дисплей перезапущен и вернулся к своему изображению")
                       .arg(outcome.address)
                       .arg(outcome.baudrate)
                       .arg(outcome.serial_number)
                       .arg(stopped_or_shown(outcome.result));
    return outcome;
}

}  // namespace services
