#include "services/identify.h"

#include "core/utils.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "services/line_check.h"

#include <QElapsedTimer>

#include <array>
#include <thread>

namespace services {

namespace {

constexpr int FRAME_WIDTH = 48;
constexpr int FRAME_HEIGHT = 16;
// Polls before anything is shown: enough to tell two displays from one.
constexpr int CHECK_POLLS = 5;

// Digits of 5 × 7 dots, a row a string. Kept to this one table and
// digits_picture, so that a renderer of real fonts can take their place.
const std::array<std::array<const char*, 7>, 10> DIGITS = {{
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
}};

// Waits `pause`, or less when stopped.
void hold(std::chrono::milliseconds pause, const std::atomic<bool>& stop)
{
    QElapsedTimer time;
    time.start();
    while (!stop && time.elapsed() < pause.count())
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20), pause));
}

QString stopped_or_shown(IdentifyResult result)
{
    return result == IdentifyResult::stopped ? QStringLiteral("показ прерван") : QStringLiteral("показаны");
}

}  // namespace

PictureBitmap digits_picture(const QString& digits, QRgb colour)
{
    // Twice as tall as the font (14 of 16 rows), twice as wide while they fit.
    constexpr int glyph_width = 5;
    constexpr int glyph_height = 7;
    constexpr int y_scale = 2;
    const int count = digits.size();
    int x_scale = 2;
    const auto width_at = [count](int scale) { return count * glyph_width * scale + (count - 1) * scale; };
    if (width_at(x_scale) > FRAME_WIDTH)
        x_scale = 1;
    const int left = std::max(0, (FRAME_WIDTH - width_at(x_scale)) / 2);
    const int top = (FRAME_HEIGHT - glyph_height * y_scale) / 2;

    PictureBitmap bitmap(FRAME_WIDTH * FRAME_HEIGHT * 3, '\0');
    for (int index = 0; index < count; ++index) {
        const int digit = digits.at(index).digitValue();
        if (digit < 0)
            continue;
        const int glyph_left = left + index * (glyph_width + 1) * x_scale;
        for (int row = 0; row < glyph_height * y_scale; ++row) {
            for (int column = 0; column < glyph_width * x_scale; ++column) {
                const int x = glyph_left + column;
                if (x >= FRAME_WIDTH || DIGITS[static_cast<size_t>(digit)][static_cast<size_t>(row / y_scale)]
                                                [column / x_scale] != '#')
                    continue;
                const int at = ((top + row) * FRAME_WIDTH + x) * 3;
                bitmap[at] = static_cast<char>(qRed(colour));
                bitmap[at + 1] = static_cast<char>(qGreen(colour));
                bitmap[at + 2] = static_cast<char>(qBlue(colour));
            }
        }
    }
    return bitmap;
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
    if (verdict.verdict == LineVerdict::no_answer || verdict.verdict == LineVerdict::two_displays) {
        outcome.result = verdict.verdict == LineVerdict::no_answer ? IdentifyResult::no_answer
                                                                   : IdentifyResult::two_displays;
        outcome.text = QStringLiteral("Адрес %1: %2 (%3)").arg(outcome.address).arg(verdict.text, verdict.reason);
        return outcome;
    }

    outcome.serial_number = read_device_information(link).value(QStringLiteral("serial_number")).toInt();
    const int reported_index = read_status_register(link).value(QStringLiteral("received_baudrate"), -1).toInt();
    const std::optional<QString> reported = get_key(BAUDRATES_LIST, reported_index);
    outcome.baudrate = reported ? reported->toInt() : link.baudrate();

    const std::array<std::pair<QString, QRgb>, 3> shown = {{
        {QString::number(outcome.address), IDENTIFY_ADDRESS_COLOUR},
        {QString::number(outcome.baudrate), IDENTIFY_SPEED_COLOUR},
        {QString::number(outcome.serial_number), IDENTIFY_SERIAL_COLOUR},
    }};
    outcome.result = IdentifyResult::shown;
    try {
        for (const auto& [digits, colour] : shown) {
            if (stop) {
                outcome.result = IdentifyResult::stopped;
                break;
            }
            display_picture(link, digits_picture(digits, colour));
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
