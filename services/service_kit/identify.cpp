#include "services/service_kit/identify.h"

#include "core/picture_files.h"
#include "core/utils.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "services/service_kit/line_check.h"
#include "services/picture/text.h"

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
    while (!stop && time.elapsed() < pause.count())
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20), pause));
}

// A step whose frame the line lost (no answer, or a garbled one) is done once
// more, whole: a picture is sent again from its width on, which starts it anew.
template <class Step>
auto once_more_if_lost(const Step& step)
{
    try {
        return step();
    } catch (const NoResponseError&) {
    } catch (const InvalidResponseError&) {
    }
    return step();
}

QString stopped_or_shown(IdentifyResult result)
{
    return result == IdentifyResult::stopped ? QStringLiteral("показ прерван") : QStringLiteral("показаны");
}

}  // namespace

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
    counts.timeout_ms = link.timeout() * 1000;
    for (int poll = 0; poll < CHECK_POLLS; ++poll)
        poll_once(link, counts);
    const LineCheckVerdict verdict = line_verdict(counts);
    // Possibly two displays: both would take the picture, and neither could be told by it.
    const bool two = verdict.has(LineFault::two_displays);
    if (two || verdict.has(LineFault::no_answer)) {
        outcome.result = two ? IdentifyResult::two_displays : IdentifyResult::no_answer;
        const LineFinding& finding = *std::find_if(
            verdict.findings.begin(), verdict.findings.end(), [two](const LineFinding& found) {
                return found.fault == (two ? LineFault::two_displays : LineFault::no_answer);
            });
        outcome.text = QStringLiteral("Адрес %1: %2 (%3)").arg(outcome.address).arg(finding.text, finding.reason);
        return outcome;
    }

    outcome.serial_number = once_more_if_lost([&link] { return read_device_information(link); })
                                .value(QStringLiteral("serial_number"))
                                .toInt();
    // The status read tells a lost answer by coming back empty.
    QVariantMap status = read_status_register(link);
    if (status.isEmpty())
        status = read_status_register(link);
    const int reported_index = status.value(QStringLiteral("received_baudrate"), -1).toInt();
    const std::optional<QString> reported = get_key(BAUDRATES_LIST, reported_index);
    outcome.baudrate = reported ? reported->toInt() : link.baudrate();

    const std::array<std::pair<QString, QRgb>, 3> shown = {{
        {QString::number(outcome.address), IDENTIFY_ADDRESS_COLOUR},
        {QString::number(outcome.baudrate), IDENTIFY_SPEED_COLOUR},
        {QString::number(outcome.serial_number), IDENTIFY_SERIAL_COLOUR},
    }};
    outcome.result = IdentifyResult::shown;
    try {
        for (const auto& picture : shown) {
            if (stop) {
                outcome.result = IdentifyResult::stopped;
                break;
            }
            once_more_if_lost([&link, &picture] { display_picture(link, digits_picture(picture.first, picture.second)); });
            hold(show_for / 3, stop);
        }
    } catch (...) {
        // The temporary picture may be on the display: it goes with the restart.
        try {
            once_more_if_lost([&link] { reboot(link); });
        } catch (const std::exception&) {
        }
        throw;
    }
    if (stop)
        outcome.result = IdentifyResult::stopped;
    once_more_if_lost([&link] { reboot(link); });
    outcome.text = QStringLiteral("Адрес %1: адрес (зелёным), скорость %2 бит/с (жёлтым) и серийный номер %3 "
                                  "(голубым) %4; дисплей перезапущен и вернулся к своему изображению")
                       .arg(outcome.address)
                       .arg(outcome.baudrate)
                       .arg(outcome.serial_number)
                       .arg(stopped_or_shown(outcome.result));
    return outcome;
}

}  // namespace services
