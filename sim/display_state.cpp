// The initial state of a display: defaults that look like a real one, and state files.

#include "sim/display_impl.h"
#include "sim/pictures.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace sim {

// Every field is set explicitly, even where it equals the struct's own default, so that the values
// a fresh display reports can be read here in one place; sync_picture_widths runs last, once both
// pictures are in place.
DisplayState default_display_state()
{
    DisplayState state;
    state.address = 1;
    state.baud_index = 7;
    state.status_byte = 0;
    state.control_byte = 0b00000001;
    // In the header's order: device type 1, PCB version 2, serial 1234, firmware 101.
    state.identity = {1, 2, 1234, 101};
    // Input 1 flashes at speed 2 (2050), input 2 runs as a line at speed 2 (45, shift 1);
    // melodies 2, priority on input 1, brightness limit 2000, one chip's logic 24.
    state.settings = {1, 0, 1, 0, 2, 0, 1, 2050, 1, 0, 2, 45, 1, 0, 2000, 24, 0, 0, 0};
    state.temperature_raw = 253;
    state.clock_settings = {0, 1, 0, 255, 0, 0};
    state.clock_seconds = 0;
    // These two must stay equal to settings words 14 and 15 above (2000 and 24), since the header
    // keeps them as copies of those words.
    state.power_threshold = 2000;
    state.one_led_ic_power_consumption = 24;
    // Input 1 gets a picture 48 columns wide in a single colour; input 2 gets one 96 columns wide
    // drawn with two different colours.
    state.picture_input1 = text_picture(QStringLiteral("ВХОД 1"), 48, qRgb(255, 0, 0), qRgb(255, 0, 0));
    state.picture_input2 = text_picture(QStringLiteral("ВХОД 2   ВХОД 2"), 96, qRgb(255, 200, 0), qRgb(0, 160, 255));
    sync_picture_widths(state);
    return state;
}

namespace {

// Applies one parsed JSON object onto a DisplayState that already holds the defaults, checking
// every value and throwing std::runtime_error naming the state file at the first bad key or value.
class StateReader {
public:
    StateReader(const QString& path, DisplayState& state) : path_(path), state_(state) {}

    void read(const QJsonObject& object)
    {
        // The table is both the list of accepted keys and their setters, each with its own range
        // check; being a std::map it is walked in key order, not in the order written here.
        const std::map<QString, std::function<void(const QJsonValue&)>> keys{
            {"address", [this](const QJsonValue& v) { state_.address = integer(v, "address", 1, 255); }},
            {"baud_index", [this](const QJsonValue& v) { state_.baud_index = integer(v, "baud_index", 2, 7); }},
            {"reported_baud_index",
             [this](const QJsonValue& v) { state_.reported_baud_index = integer(v, "reported_baud_index", -1, 255); }},
            {"status_byte", [this](const QJsonValue& v) { state_.status_byte = integer(v, "status_byte", 0, 255); }},
            {"control_byte", [this](const QJsonValue& v) { state_.control_byte = integer(v, "control_byte", 0, 255); }},
            {"identity", [this](const QJsonValue& v) { words(v, "identity", state_.identity); }},
            {"settings",
             [this](const QJsonValue& v) {
                 // Loading the whole settings block also reloads the two power copies from words
                 // 14 and 15, so the fields never disagree with the block.
                 words(v, "settings", state_.settings);
                 state_.power_threshold = state_.settings[14];
                 state_.one_led_ic_power_consumption = state_.settings[15];
             }},
            {"temperature_raw", [this](const QJsonValue& v) { state_.temperature_raw = word(v, "temperature_raw"); }},
            {"clock_settings", [this](const QJsonValue& v) { words(v, "clock_settings", state_.clock_settings); }},
            {"clock_seconds",
             [this](const QJsonValue& v) { state_.clock_seconds = static_cast<uint32_t>(integer(v, "clock_seconds", 0, 86399)); }},
            {"power_threshold",
             [this](const QJsonValue& v) { state_.power_threshold = state_.settings[14] = word(v, "power_threshold"); }},
            {"one_led_ic_power_consumption",
             [this](const QJsonValue& v) {
                 // Writes the field and settings word 15 together, so an explicit key overrides
                 // what the settings block held.
                 state_.one_led_ic_power_consumption = state_.settings[15] = word(v, "one_led_ic_power_consumption");
             }},
            {"picture_input1", [this](const QJsonValue& v) { state_.picture_input1 = picture(v, "picture_input1"); }},
            {"picture_input2", [this](const QJsonValue& v) { state_.picture_input2 = picture(v, "picture_input2"); }},
            {"temporary_picture",
             [this](const QJsonValue& v) { state_.temporary_picture = picture(v, "temporary_picture"); }},
            {"buzzer_enabled", [this](const QJsonValue& v) { state_.buzzer_enabled = flag(v, "buzzer_enabled"); }},
            {"buzzer_frequency", [this](const QJsonValue& v) { state_.buzzer_frequency = word(v, "buzzer_frequency"); }},
            {"display_test_mode", [this](const QJsonValue& v) { state_.display_test_mode = flag(v, "display_test_mode"); }},
            {"debug_enabled", [this](const QJsonValue& v) { state_.debug_enabled = flag(v, "debug_enabled"); }},
            {"reboots", [this](const QJsonValue& v) { state_.reboots = integer(v, "reboots", 0, 1 << 30); }},
            {"pictures_dropped",
             [this](const QJsonValue& v) { state_.pictures_dropped = integer(v, "pictures_dropped", 0, 1 << 30); }},
        };
        // A misspelt key such as "adress" fails before any value is applied, rather than being
        // silently ignored.
        for (auto it = object.begin(); it != object.end(); ++it)
            if (keys.find(it.key()) == keys.end())
                fail("неизвестный ключ \"" + it.key() + "\"");
        // Settings before the power keys, so that those override words 14 and 15.
        for (const auto& [key, apply] : keys)
            if (key != "power_threshold" && key != "one_led_ic_power_consumption" && object.contains(key))
                apply(object.value(key));
        // Needed because std::map order would put these keys before "settings" ('o' and 'p' sort
        // before 's'); e.g. a settings block with 1500 at word 14 plus "power_threshold": 3000
        // ends with both at 3000.
        for (const char* key : {"power_threshold", "one_led_ic_power_consumption"})
            if (object.contains(key))
                keys.at(key)(object.value(key));
        // Picture keys may have replaced the pictures, so the widths are brought in line only
        // after every key is applied.
        sync_picture_widths(state_);
    }

private:
    // Marked noreturn so callers can use it as a bare check without a return path after it.
    [[noreturn]] void fail(const QString& what) const
    {
        throw std::runtime_error(QString("Файл состояния %1: %2").arg(path_, what).toStdString());
    }

    int integer(const QJsonValue& value, const QString& key, int low, int high) const
    {
        const double number = value.toDouble();
        if (!value.isDouble() || number < low || number > high || std::floor(number) != number)
            fail(QString("\"%1\" должно быть целым числом от %2 до %3").arg(key).arg(low).arg(high));
        return static_cast<int>(number);
    }

    // The range 0..65535 makes the narrowing cast lossless.
    uint16_t word(const QJsonValue& value, const QString& key) const
    {
        return static_cast<uint16_t>(integer(value, key, 0, 65535));
    }

    // Only JSON true or false is accepted; 0 and 1 are refused.
    bool flag(const QJsonValue& value, const QString& key) const
    {
        if (!value.isBool())
            fail(QString("\"%1\" должно быть true или false").arg(key));
        return value.toBool();
    }

    // The array must have exactly N entries (19 for settings, 4 for identity); each entry is
    // checked as a word and reported under the array's key.
    template <size_t N>
    void words(const QJsonValue& value, const QString& key, std::array<uint16_t, N>& target) const
    {
        const QJsonArray array = value.toArray();
        if (!value.isArray() || array.size() != static_cast<int>(N))
            fail(QString("\"%1\" должно быть списком из %2 чисел").arg(key).arg(N));
        for (size_t i = 0; i < N; ++i)
            target[i] = word(array.at(static_cast<int>(i)), key);
    }

    // {"png": file} (relative to the state file), or {"width": w} with an optional
    // "color": [r, g, b] to fill it and an optional "text" drawn on it; width 0 is none.
    Picture picture(const QJsonValue& value, const QString& key) const
    {
        // toObject gives an empty object for a non-object, so the type is checked separately.
        const QJsonObject object = value.toObject();
        if (!value.isObject())
            fail(QString("\"%1\" должно быть объектом").arg(key));
        // A "png" entry wins: width, color and text are then ignored, and a relative name resolves
        // against the state file's folder.
        if (object.contains("png")) {
            const QString file = QFileInfo(path_).dir().filePath(object.value("png").toString());
            const QImage image(file);
            if (image.isNull())
                fail(QString("\"%1\": не удалось прочитать %2").arg(key, file));
            return picture_from_image(image);
        }
        // Without "png", "width" is required: a missing key is not a number and fails the check.
        const int width = integer(object.value("width"), key + ".width", 0, 4096);
        // Width 0 yields an empty Picture: width 0 and no bitmap.
        if (width == 0)
            return {};
        QRgb color = qRgb(255, 255, 255);
        if (object.contains("color")) {
            const QJsonArray rgb = object.value("color").toArray();
            // Only the length is checked here; each component is range-checked as it is converted
            // below.
            if (rgb.size() != 3)
                fail(QString("\"%1.color\" должно быть списком [r, g, b]").arg(key));
            color = qRgb(integer(rgb[0], key + ".color", 0, 255), integer(rgb[1], key + ".color", 0, 255),
                         integer(rgb[2], key + ".color", 0, 255));
        }
        // The same colour is passed for both colour arguments, so the text is drawn in one colour.
        if (object.contains("text"))
            return text_picture(object.value("text").toString(), width, color, color);
        return filled_picture(width, color);
    }

    QString path_;
    // A reference into the caller's state; the reader must not outlive it.
    DisplayState& state_;
};

}  // namespace

// Starts from default_display_state, so a file with only {"address": 5} changes just the address.
DisplayState load_display_state(const QString& json_path)
{
    QFile file(json_path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Не удалось открыть файл состояния " + json_path.toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A document that parses but is not an object, such as a top-level array, is refused too.
    if (document.isNull() || !document.isObject())
        throw std::runtime_error(QString("Файл состояния %1: ошибка JSON: %2")
                                     .arg(json_path, error.errorString())
                                     .toStdString());
    DisplayState state = default_display_state();
    // The state is only returned if read() does not throw; otherwise the exception leaves this
    // function and the partly filled state is dropped.
    StateReader(json_path, state).read(document.object());
    return state;
}

}  // namespace sim
