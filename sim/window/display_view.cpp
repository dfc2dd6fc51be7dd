/*
 * Works out what a simulated 48 × 16 matrix shows from one DisplayState snapshot, and turns that
 * state's registers into the Russian texts of the window. shown_source picks the source by a fixed
 * precedence: temporary picture, raised inputs, standby clock, dark. shown_frame draws that
 * source. An input picture is moved by the core motion functions, and the clock is drawn as HH:mm.
 * The display test frame depends only on elapsed time. Per-input settings are read at fixed
 * offsets from each input's first word, and no function here keeps state between calls.
 */
#include "sim/window/display_view.h"

#include "core/globals.h"
#include "core/utils.h"
#include "sim/pictures.h"

#include <QTime>

#include <algorithm>
#include <cmath>

using namespace core;

namespace sim::window {

namespace {

// Words 2..7 of the settings block belong to input 1, words 8..13 to input 2.
constexpr int INPUT1_FIRST_WORD = 2;
constexpr int INPUT2_FIRST_WORD = 8;
// Offsets added to an input's first word, e.g. input 2's TICKER_SPEED is settings word 8 + 3 = 11.
enum InputWord { IMITATION = 0, ALLOW_BUZZER = 1, MELODY = 2, TICKER_SPEED = 3, TICKER_OFFSET = 4, FLASHING_SPEED = 5 };
constexpr int PRIORITY_INVERSION_WORD = 1;
constexpr int POWER_THRESHOLD_WORD = 14;
constexpr int ONE_LED_IC_WORD = 15;

// 48 × 16 = 768 LEDs, the length of one colour pass of the display test.
constexpr int LED_COUNT = MATRIX_WIDTH * MATRIX_HEIGHT;

uint16_t input_word(const DisplayState& state, int input, InputWord word)
{
    // Any input other than 1 reads input 2's words, and the index is not range-checked against the
    // settings block.
    return state.settings[static_cast<size_t>((input == 1 ? INPUT1_FIRST_WORD : INPUT2_FIRST_WORD) + word)];
}

const Picture& picture_of(const DisplayState& state, Source source)
{
    switch (source) {
    case Source::Temporary: return state.temporary_picture;
    case Source::Input1: return state.picture_input1;
    // Dark and Clock also fall through to input 2's picture; the callers here reach this only with
    // the three picture sources.
    default: return state.picture_input2;
    }
}

QImage dark_frame()
{
    QImage frame(MATRIX_WIDTH, MATRIX_HEIGHT, QImage::Format_RGB888);
    frame.fill(Qt::black);
    return frame;
}

QString yes_no(int value)
{
    return value != 0 ? QStringLiteral("да") : QStringLiteral("нет");
}

}  // namespace

Source shown_source(const DisplayState& state)
{
    // A non-zero width marks a held temporary picture, which outranks any raised alarm signal.
    if (state.temporary_picture.width > 0)
        return Source::Temporary;
    const bool input1 = signal_raised(state, 1);
    const bool input2 = signal_raised(state, 2);
    if (input1 && input2)
        return state.settings[PRIORITY_INVERSION_WORD] == 0 ? Source::Input1 : Source::Input2;
    if (input1)
        return Source::Input1;
    if (input2)
        return Source::Input2;
    // Clock word 0 switches the standby clock on; when it is zero, standby is dark.
    return state.clock_settings[0] != 0 ? Source::Clock : Source::Dark;
}

InputMode input_mode(const DisplayState& state, int input)
{
    InputMode mode;
    mode.flashing_speed = input_word(state, input, FLASHING_SPEED);
    mode.ticker_speed = input_word(state, input, TICKER_SPEED);
    mode.ticker_offset = input_word(state, input, TICKER_OFFSET);
    // The running line wins when both speeds are set, as the configurator reads it.
    if (mode.ticker_speed > 0)
        mode.kind = InputMode::RunningLine;
    else if (mode.flashing_speed > 0)
        mode.kind = InputMode::Flashing;
    return mode;
}

namespace {

QImage clock_frame(const DisplayState& state, int time_of_day)
{
    // Clock words are clamped to 255 so each fits one colour channel, e.g. a word of 300 gives
    // 255.
    const auto colour = [&state](size_t word) { return std::min<int>(state.clock_settings[word], 255); };
    // Wrapping to one day keeps the time valid, e.g. 90000 s gives 3600 s and shows "01:00".
    const QTime time = QTime(0, 0).addSecs(time_of_day % 86400);
    Picture picture = filled_picture(MATRIX_WIDTH, qRgb(0, 0, 0));
    draw_text(picture, time.toString(QStringLiteral("HH:mm")), qRgb(colour(3), colour(4), colour(5)));
    return image_of_picture(picture);
}

// The motion of the shown picture; the temporary picture stands still.
InputMode shown_motion(const DisplayState& state, Source source)
{
    // The temporary picture, clock and dark get a default motion, so they are drawn without
    // moving.
    if (source != Source::Input1 && source != Source::Input2)
        return {};
    return input_mode(state, source == Source::Input1 ? 1 : 2);
}

}  // namespace

QImage shown_frame(const DisplayState& state, qint64 elapsed_ms, int time_of_day)
{
    QImage frame = dark_frame();
    const Source source = shown_source(state);
    if (source == Source::Dark)
        return frame;
    if (source == Source::Clock)
        return clock_frame(state, time_of_day);
    const Picture& picture = picture_of(state, source);
    // A picture that is not yet whole is shown as a dark frame rather than half drawn.
    if (!picture_is_whole(picture))
        return frame;
    // elapsed_ms counts from when the current source started showing, so motion starts from its
    // beginning on each change.
    return motion_frame(image_of_picture(picture), shown_motion(state, source), elapsed_ms);
}

bool shown_frame_moves(const DisplayState& state)
{
    const Source source = shown_source(state);
    if (source == Source::Clock)
        return true;
    // Dark never moves. motion_moves also gets the picture's width, so movement depends on that
    // width as well as on the speed words.
    return source != Source::Dark && picture_is_whole(picture_of(state, source))
           && motion_moves(shown_motion(state, source), picture_of(state, source).width);
}

std::optional<QImage> display_test_frame(qint64 elapsed_ms)
{
    // One colour pass lasts 768 × 4 = 3072 ms, so the whole test takes 9216 ms.
    const qint64 pass_ms = qint64(LED_COUNT) * DISPLAY_TEST_STEP_MS;
    // A negative elapsed time is treated as the test's start.
    const qint64 elapsed = std::max<qint64>(elapsed_ms, 0);
    if (elapsed >= 3 * pass_ms)
        return std::nullopt;
    static const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    // After the guard above, elapsed / pass_ms is 0, 1 or 2: red, green or blue.
    const QRgb colour = colours[elapsed / pass_ms];
    // At least one LED is lit from the first millisecond. E.g. at 3080 ms: green, 3080 % 3072 = 8,
    // 8 / 4 = 2, +1 = 3 LEDs.
    const int lit = static_cast<int>(elapsed % pass_ms / DISPLAY_TEST_STEP_MS) + 1;
    QImage frame = dark_frame();
    for (int led = 0; led < lit; ++led)
        frame.setPixel(led % MATRIX_WIDTH, led / MATRIX_WIDTH, colour);
    return frame;
}

int clock_time_of_day(const DisplayState& state, qint64 elapsed_ms)
{
    // Only whole seconds are added, and the sum wraps at midnight, e.g. 86399 s + 1500 ms gives 0.
    return static_cast<int>((state.clock_seconds + std::max<qint64>(elapsed_ms, 0) / 1000) % 86400);
}

uint16_t temperature_register(double celsius)
{
    const double bounded = std::clamp(celsius, TEMPERATURE_MIN, TEMPERATURE_MAX);
    const long tenths = std::lround(bounded * 10.0);
    // Negative tenths are stored as 16-bit two's complement, e.g. -12.3 gives -123 and then 65413.
    // The minimum -553.5 gives 60001, just above the 60000 sign limit.
    return static_cast<uint16_t>(tenths < 0 ? 65536 + tenths : tenths);
}

double temperature_celsius(uint16_t raw)
{
    // Reverses the sign rule, e.g. 65413 becomes -123 and then -12.3, while 60000 stays positive
    // as 6000.0.
    return (raw > 60000 ? raw - 65536 : raw) / 10.0;
}

int signal_bit(int input)
{
    // Input 1 is bit 1 (value 2), and any other input is bit 0.
    return input == 1 ? 0b10 : 0b01;
}

bool signal_raised(const DisplayState& state, int input)
{
    return (state.status_byte & signal_bit(input)) != 0;
}

namespace {

// The raised input whose siren is allowed, the one with priority first; 0 for none.
int input_sounding(const DisplayState& state)
{
    // The priority input is tried first; 3 - first is the other input.
    const int first = state.settings[PRIORITY_INVERSION_WORD] == 0 ? 1 : 2;
    for (const int input : {first, 3 - first})
        if (signal_raised(state, input) && input_word(state, input, ALLOW_BUZZER) != 0)
            return input;
    return 0;
}

}  // namespace

bool siren_sounds(const DisplayState& state)
{
    // Any one of the three causes is enough: the siren command flag, a set frequency, or an
    // allowed raised input.
    return state.buzzer_enabled || state.buzzer_frequency > 0 || input_sounding(state) != 0;
}

QString window_title(const DisplayState& state, const QString& port)
{
    const QString title = QStringLiteral("Имитатор дисплея — адрес %1, %2 бит/с")
                              .arg(state.address)
                              .arg(baud_rate_of_index(state.baud_index));
    return port.isEmpty() ? title : title + QStringLiteral(", порт ") + port;
}

QString source_text(const DisplayState& state, Source source)
{
    const auto picture_words = [&state](int input) {
        const Source source = input == 1 ? Source::Input1 : Source::Input2;
        // The mode goes through motion_as_shown with the picture's width before it is named, so
        // the words follow that adjusted kind rather than the raw speed words.
        const InputMode mode = motion_as_shown(input_mode(state, input), picture_of(state, source).width);
        const QString how = mode.kind == InputMode::RunningLine ? QStringLiteral(", бегущая строка")
                            : mode.kind == InputMode::Flashing  ? QStringLiteral(", мигание")
                                                                : QString();
        return QStringLiteral("изображение входа %1%2").arg(input).arg(how);
    };
    switch (source) {
    case Source::Temporary: return QStringLiteral("Показывает временное изображение (команда 23)");
    case Source::Input1: return QStringLiteral("Показывает ") + picture_words(1);
    case Source::Input2: return QStringLiteral("Показывает ") + picture_words(2);
    case Source::Clock: return QStringLiteral("Ожидание: сигналов на входах нет, показываются часы");
    default: return QStringLiteral("Ожидание: сигналов на входах нет");
    }
}

QString identity_text(const DisplayState& state)
{
    // Each decimal digit of the firmware word becomes one part. Splitting on an empty string
    // yields single characters, e.g. 123 reads "1.2.3".
    const QString firmware = QString::number(state.identity[3]);
    return QStringLiteral("тип %1, версия PCB %2\nсерийный номер %3, версия ПО %4")
        .arg(state.identity[0])
        .arg(state.identity[1])
        .arg(state.identity[2])
        .arg(firmware.split(QString(), Qt::SkipEmptyParts).join(QLatin1Char('.')));
}

QString input_settings_text(const DisplayState& state, int input)
{
    const InputMode mode = input_mode(state, input);
    QString how;
    switch (mode.kind) {
    case InputMode::RunningLine: {
        // A speed and offset pair that matches a numbered preset is named by that number;
        // otherwise both raw words are shown.
        const int number = find_number_of_ticker_mode(TICKER_MODE_SPEED, mode.ticker_speed, mode.ticker_offset);
        how = number > 0 ? QStringLiteral("бегущая строка, скорость %1").arg(number)
                         : QStringLiteral("бегущая строка, шаг %1 с задержкой %2").arg(mode.ticker_offset).arg(mode.ticker_speed);
        break;
    }
    case InputMode::Flashing: {
        // The same rule as for the running line: a preset number when one matches, else the raw
        // period.
        const int number = find_number_of_flashing_mode(FLASHING_MODE_SPEED, mode.flashing_speed);
        how = number > 0 ? QStringLiteral("мигание, скорость %1").arg(number)
                         : QStringLiteral("мигание, период %1").arg(mode.flashing_speed);
        break;
    }
    default:
        how = QStringLiteral("статичный");
    }
    const Picture& picture = input == 1 ? state.picture_input1 : state.picture_input2;
    const QString picture_words = picture.width > 0 ? QStringLiteral("изображение %1 × 16").arg(picture.width)
                                                    : QStringLiteral("изображения нет");
    return QStringLiteral("%1; %2\nсирена %3 (мелодия %4), имитация: %5")
        .arg(how)
        .arg(picture_words)
        .arg(input_word(state, input, ALLOW_BUZZER) != 0 ? QStringLiteral("разрешена") : QStringLiteral("запрещена"))
        .arg(input_word(state, input, MELODY))
        .arg(yes_no(input_word(state, input, IMITATION)));
}

QString priority_text(const DisplayState& state)
{
    return QStringLiteral("вход %1").arg(state.settings[PRIORITY_INVERSION_WORD] == 0 ? 1 : 2);
}

QString brightness_text(const DisplayState& state)
{
    const int threshold = state.settings[POWER_THRESHOLD_WORD];
    // A level above 0 means the threshold matches one of the numbered brightness modes.
    const int level = find_brightness_mode(BRIGHTNESS_MODES, threshold);
    const QString brightness = level > 0 ? QStringLiteral("уровень %1 (предел потребления %2)").arg(level).arg(threshold)
                                         : QStringLiteral("предел потребления %1 (не из уровней 1–5)").arg(threshold);
    return brightness + QStringLiteral("\nлогика одной микросхемы: %1").arg(state.settings[ONE_LED_IC_WORD]);
}

QString clock_text(const DisplayState& state)
{
    const auto& clock = state.clock_settings;
    // The time set by command 32, wrapped to one day and shown with seconds.
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(state.clock_seconds % 86400));
    return QStringLiteral("%1 в ожидании, режим %2\nрегулировка яркости: %3; цифры %4, %5, %6\n"
                          "установлено время %7")
        .arg(clock[0] != 0 ? QStringLiteral("показываются") : QStringLiteral("не показываются"))
        .arg(clock[1])
        .arg(yes_no(clock[2]))
        .arg(clock[3])
        .arg(clock[4])
        .arg(clock[5])
        .arg(time.toString(QStringLiteral("HH:mm:ss")));
}

QString siren_text(const DisplayState& state)
{
    if (!siren_sounds(state))
        return QStringLiteral("Сирена молчит");
    // The texts are checked in a fixed order: frequency, then the siren command, then an input.
    // The last branch is reached only when an input is sounding, so input_sounding is non-zero
    // there.
    if (state.buzzer_frequency > 0)
        return QStringLiteral("Сирена звучит: %1 Гц").arg(state.buzzer_frequency);
    if (state.buzzer_enabled)
        return QStringLiteral("Сирена звучит (команда 24)");
    const int input = input_sounding(state);
    return QStringLiteral("Сирена звучит: вход %1, мелодия %2").arg(input).arg(input_word(state, input, MELODY));
}

QString service_text(const DisplayState& state)
{
    return QStringLiteral("перезапусков %1, отброшено изображений %2\nотладка %3")
        .arg(state.reboots)
        .arg(state.pictures_dropped)
        .arg(state.debug_enabled ? QStringLiteral("включена") : QStringLiteral("выключена"));
}

QString command_text(int code)
{
    QString words;
    // Unlisted codes still show their number, with the words for an unknown command.
    switch (code) {
    case 1: words = QStringLiteral("настройки входа 1"); break;
    case 2: words = QStringLiteral("настройки входа 2"); break;
    case 3: words = QStringLiteral("данные об устройстве"); break;
    case 4: words = QStringLiteral("сброс настроек на заводские"); break;
    case 5: words = QStringLiteral("перезапуск"); break;
    case 6: words = QStringLiteral("очистка flash-памяти"); break;
    case 7: words = QStringLiteral("включение отладки"); break;
    case 10: words = QStringLiteral("ширина изображения входа 1"); break;
    case 11: words = QStringLiteral("часть изображения входа 1"); break;
    case 12: words = QStringLiteral("конец изображения входа 1"); break;
    case 20: words = QStringLiteral("ширина изображения входа 2"); break;
    case 21: words = QStringLiteral("часть изображения входа 2"); break;
    case 22: words = QStringLiteral("конец изображения входа 2"); break;
    case 23: words = QStringLiteral("показать изображение"); break;
    case 24: words = QStringLiteral("включение сирены"); break;
    case 25: words = QStringLiteral("тест дисплея"); break;
    case 26: words = QStringLiteral("частота пьезоизлучателя"); break;
    case 30: words = QStringLiteral("предел потребления (яркость)"); break;
    case 32: words = QStringLiteral("установка часов"); break;
    default: words = QStringLiteral("неизвестная команда");
    }
    return QStringLiteral("%1 — %2").arg(code).arg(words);
}

}  // namespace sim::window
