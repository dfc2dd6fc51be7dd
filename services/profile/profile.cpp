/*
 * Converts a display profile between its JSON file, the settings form and the settings polled from
 * a device, and writes a profile to a device. profile_from_json checks the document strictly:
 * format, version, known keys, ranges and picture sizes. Each fault throws a ProfileError naming
 * the source and the field path, and profile_json writes the same layout back. The form keeps
 * zero-based positions where the file keeps one-based numbers or mode keys, and each conversion
 * shifts between the two. apply_profile polls the device, lays the profile over its settings and
 * writes each part with progress and stop checks. It then reads the settings back and throws
 * ProfileMismatchError on any difference.
 */
#include "services/profile/profile.h"

#include "core/picture_files.h"
#include "core/save_file.h"
#include "core/system_texts.h"
#include "core/utils.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace services {

namespace {

// The accepted range of power_threshold in a file.
constexpr int POWER_THRESHOLD_MIN = 1;
constexpr int POWER_THRESHOLD_MAX = 10000;

// The only keys allowed at each level. only_keys rejects any other, so a misspelt field fails
// instead of being ignored.
const QStringList TOP_KEYS = {"format", "version", "inputs", "priority_input", "power_threshold", "clock"};
const QStringList INPUT_KEYS = {"mode", "speed", "imitation", "siren", "picture"};
const QStringList PICTURE_KEYS = {"width", "png"};
const QStringList CLOCK_KEYS = {"show", "mode", "brightness_adjustment", "digits_color"};

// Builds the dotted path of a field: place("inputs[0]", "mode") gives "inputs[0].mode", and an
// empty where gives just the key.
QString place(const QString& where, const QString& key)
{
    return where.isEmpty() ? key : where + '.' + key;
}

// Reads one JSON document, naming the place of every fault.
class ProfileReader {
public:
    explicit ProfileReader(const QString& source) : source_(source) {}

    // Every fault of a document goes through here, so each message carries the source and, when
    // given, the field path. [[noreturn]] lets callers use it without a return afterwards.
    [[noreturn]] void fail(const QString& where, const QString& what) const
    {
        const QString place = where.isEmpty() ? QString() : QStringLiteral(", поле %1").arg(where);
        throw ProfileError(QStringLiteral("Профиль %1 повреждён%2: %3").arg(source_, place, what).toStdString());
    }

    void only_keys(const QJsonObject& object, const QStringList& keys, const QString& where) const
    {
        for (const QString& key : object.keys()) {
            if (!keys.contains(key))
                fail(place(where, key), QStringLiteral("неизвестное поле"));
        }
    }

    // A missing key is reported at the path of the containing object; the other checks report at
    // the key's own path.
    QJsonValue field(const QJsonObject& object, const QString& key, const QString& where) const
    {
        if (!object.contains(key))
            fail(where, QStringLiteral("нет поля «%1»").arg(key));
        return object.value(key);
    }

    int integer(const QJsonObject& object, const QString& key, const QString& where, int low, int high) const
    {
        const QJsonValue value = field(object, key, where);
        const double number = value.toDouble();
        // JSON numbers are doubles, so the value must be a number, in range and whole: 3 and 3.0
        // pass, while 2.5, "3" and true fail. The range is tested before the cast, so the cast
        // only ever sees values inside int.
        if (!value.isDouble() || number < low || number > high || number != static_cast<int>(number))
            fail(place(where, key), QStringLiteral("ожидается целое число от %1 до %2").arg(low).arg(high));
        return static_cast<int>(number);
    }

    bool boolean(const QJsonObject& object, const QString& key, const QString& where) const
    {
        const QJsonValue value = field(object, key, where);
        if (!value.isBool())
            fail(place(where, key), QStringLiteral("ожидается true или false"));
        return value.toBool();
    }

    QJsonObject object(const QJsonValue& value, const QString& where) const
    {
        if (!value.isObject())
            fail(where, QStringLiteral("ожидается объект"));
        return value.toObject();
    }

    std::optional<QImage> picture(const QJsonValue& value, const QString& where) const
    {
        // JSON null means the input carries no picture.
        if (value.isNull())
            return std::nullopt;
        const QJsonObject picture = object(value, where);
        only_keys(picture, PICTURE_KEYS, where);
        const int width = integer(picture, QStringLiteral("width"), where, DISPLAY_SIZE_OX, IMAGE_MAX_WIDTH_IN_PIXELS);
        const QJsonValue png = field(picture, QStringLiteral("png"), where);
        // AbortOnBase64DecodingErrors makes stray characters fail instead of being skipped. A
        // non-string png decodes its empty text but is still rejected by the isString test.
        const auto decoded =
            QByteArray::fromBase64Encoding(png.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!png.isString() || !decoded)
            fail(where + QStringLiteral(".png"), QStringLiteral("ожидается изображение PNG в base64"));
        QBuffer buffer;
        buffer.setData(*decoded);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        // The size is checked on the header, before the picture is decoded: a
        // few bytes may claim 16000 x 16000 pixels.
        const QSize header = picture_header_size(reader);
        if (!header.isValid())
            fail(where + QStringLiteral(".png"), QStringLiteral("изображение PNG не читается"));
        // The picture must be exactly the declared width by IMAGE_MAX_HEIGHT_IN_PIXELS. This is
        // checked on the header and again on the decoded image.
        check_size(header, width, where);
        const QImage image = reader.read();
        if (image.isNull())
            fail(where + QStringLiteral(".png"), QStringLiteral("изображение PNG не читается"));
        check_size(image.size(), width, where);
        // Converted to 24-bit RGB, so every loaded picture has one format whatever the PNG held.
        return image.convertToFormat(QImage::Format_RGB888);
    }

private:
    void check_size(const QSize& size, int width, const QString& where) const
    {
        if (size == QSize(width, IMAGE_MAX_HEIGHT_IN_PIXELS))
            return;
        fail(where + QStringLiteral(".png"), QStringLiteral("изображение %1×%2, ожидается %3×%4")
                                                 .arg(size.width())
                                                 .arg(size.height())
                                                 .arg(width)
                                                 .arg(IMAGE_MAX_HEIGHT_IN_PIXELS));
    }

    QString source_;
};

QJsonValue picture_json(const std::optional<QImage>& picture)
{
    // The inverse of ProfileReader::picture: null for no picture, otherwise the width and the PNG
    // in base64. Throws when Qt cannot encode the picture.
    if (!picture)
        return QJsonValue::Null;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture->save(&buffer, "PNG"))
        throw ProfileError("Невозможно записать изображение профиля в PNG");
    return QJsonObject{{"width", picture->width()}, {"png", QString::fromLatin1(png.toBase64())}};
}

QString on_off(bool value)
{
    // Key texts for on/off settings in profile_differences, which compares every setting as text.
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString colour_text(int red, int green, int blue)
{
    return QStringLiteral("%1,%2,%3").arg(red).arg(green).arg(blue);
}

// The brightness level a poll shows for a power threshold.
int brightness_position(int power_threshold)
{
    // A result of 0 or below from find_brightness_mode becomes position 0 instead of a negative
    // index.
    return std::max(find_brightness_mode(BRIGHTNESS_MODES, power_threshold) - 1, 0);
}

int time_mode_position(int time_mode)
{
    // Returns the index of the TIME_ON_DISPLAY_MODES entry whose key is the mode number as text,
    // or -1 when no entry has it. A mode inside 1..size can still be missing, which
    // profile_from_json checks.
    const QString key = QString::number(time_mode);
    for (size_t position = 0; position < TIME_ON_DISPLAY_MODES.size(); ++position) {
        if (TIME_ON_DISPLAY_MODES[position].first == key)
            return static_cast<int>(position);
    }
    return -1;
}

}  // namespace

// The message counts the differences, and the list itself is kept for callers.
ProfileMismatchError::ProfileMismatchError(std::vector<ProfileDifference> differences)
    : std::runtime_error(
          QStringLiteral("Дисплей не принял профиль: отличаются %1 настроек").arg(differences.size()).toStdString()),
      differences_(std::move(differences))
{
}

// Writes every field in the layout profile_from_json accepts, stamped with PROFILE_FORMAT and
// PROFILE_VERSION. A picture that Qt cannot encode throws before any bytes are returned.
QByteArray profile_json(const Profile& profile)
{
    QJsonArray inputs;
    for (const ProfileInput& input : profile.inputs) {
        inputs.append(QJsonObject{
            {"mode", input_mode_name(input.mode)},
            {"speed", input.speed},
            {"imitation", input.imitation},
            {"siren", input.siren},
            {"picture", picture_json(input.picture)},
        });
    }
    const QJsonObject clock{
        {"show", profile.time_on_display},
        {"mode", profile.time_mode},
        {"brightness_adjustment", profile.time_brightness_adjustment},
        {"digits_color", QJsonArray{profile.digits_color[0], profile.digits_color[1], profile.digits_color[2]}},
    };
    const QJsonObject document{
        {"format", PROFILE_FORMAT},
        {"version", PROFILE_VERSION},
        {"inputs", inputs},
        {"priority_input", profile.priority_input},
        {"power_threshold", profile.power_threshold},
        {"clock", clock},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

Profile profile_from_json(const QByteArray& json, const QString& source)
{
    const ProfileReader reader(source);
    QJsonParseError parse_error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        reader.fail(QString(), QStringLiteral("не JSON (%1, позиция %2)").arg(parse_error.errorString()).arg(parse_error.offset));
    if (!document.isObject())
        reader.fail(QString(), QStringLiteral("ожидается объект JSON"));
    const QJsonObject top = document.object();
    // A missing or different format gives a «not a profile» message instead of a «damaged» one. It
    // is checked before the version and the keys.
    if (top.value(QStringLiteral("format")).toString() != PROFILE_FORMAT) {
        throw ProfileError(QStringLiteral("Файл %1 не профиль дисплея (нет «format»: \"%2\")")
                               .arg(source, PROFILE_FORMAT)
                               .toStdString());
    }
    const QJsonValue version = top.value(QStringLiteral("version"));
    // Only the exact PROFILE_VERSION is read. A version that is not a number is quoted as text in
    // the message.
    if (!version.isDouble() || version.toDouble() != PROFILE_VERSION) {
        throw ProfileError(QStringLiteral("Профиль %1 версии %2 не поддерживается: программа читает версию %3")
                               .arg(source, version.isDouble() ? QString::number(version.toDouble())
                                                               : QStringLiteral("«%1»").arg(version.toVariant().toString()))
                               .arg(PROFILE_VERSION)
                               .toStdString());
    }
    // Unknown top keys are checked only after format and version, so a file of another version
    // fails on its version, not on keys this version lacks.
    reader.only_keys(top, TOP_KEYS, QString());

    Profile profile;
    const QJsonValue inputs = reader.field(top, QStringLiteral("inputs"), QString());
    // Exactly two inputs, each read in order into profile.inputs.
    if (!inputs.isArray() || inputs.toArray().size() != 2)
        reader.fail(QStringLiteral("inputs"), QStringLiteral("ожидается список из двух входов"));
    for (int index = 0; index < 2; ++index) {
        const QString where = QStringLiteral("inputs[%1]").arg(index);
        const QJsonObject input = reader.object(inputs.toArray().at(index), where);
        reader.only_keys(input, INPUT_KEYS, where);
        ProfileInput& taken = profile.inputs[static_cast<size_t>(index)];
        const QJsonValue mode = reader.field(input, QStringLiteral("mode"), where);
        taken.mode = input_mode_of_name(mode.toString());
        // A non-string mode fails on isString whatever the lookup of its empty text gave.
        if (!mode.isString() || taken.mode < 0)
            reader.fail(where + QStringLiteral(".mode"), QStringLiteral("ожидается static, flashing или ticker"));
        // Speed is one-based in the file, from 1 to the number of FLASHING_MODE_SPEED entries; the
        // form holds it zero-based.
        taken.speed = reader.integer(input, QStringLiteral("speed"), where, 1,
                                     static_cast<int>(FLASHING_MODE_SPEED.size()));
        taken.imitation = reader.boolean(input, QStringLiteral("imitation"), where);
        taken.siren = reader.boolean(input, QStringLiteral("siren"), where);
        taken.picture = reader.picture(reader.field(input, QStringLiteral("picture"), where),
                                       where + QStringLiteral(".picture"));
    }
    profile.priority_input = reader.integer(top, QStringLiteral("priority_input"), QString(), 1, 2);
    profile.power_threshold =
        reader.integer(top, QStringLiteral("power_threshold"), QString(), POWER_THRESHOLD_MIN, POWER_THRESHOLD_MAX);
    const QJsonObject clock = reader.object(reader.field(top, QStringLiteral("clock"), QString()), QStringLiteral("clock"));
    reader.only_keys(clock, CLOCK_KEYS, QStringLiteral("clock"));
    profile.time_on_display = reader.boolean(clock, QStringLiteral("show"), QStringLiteral("clock"));
    profile.time_mode = reader.integer(clock, QStringLiteral("mode"), QStringLiteral("clock"), 1,
                                       static_cast<int>(TIME_ON_DISPLAY_MODES.size()));
    // A number inside the range can still name no listed mode, so the list itself is searched.
    if (time_mode_position(profile.time_mode) < 0)
        reader.fail(QStringLiteral("clock.mode"), QStringLiteral("нет такого режима часов"));
    profile.time_brightness_adjustment =
        reader.boolean(clock, QStringLiteral("brightness_adjustment"), QStringLiteral("clock"));
    const QJsonValue colour = reader.field(clock, QStringLiteral("digits_color"), QStringLiteral("clock"));
    const QJsonArray parts = colour.toArray();
    bool colour_ok = colour.isArray() && parts.size() == 3;
    for (int part = 0; colour_ok && part < 3; ++part) {
        const double value = parts.at(part).toDouble(-1);
        // The range first: a number beyond int does not convert to one.
        colour_ok = parts.at(part).isDouble() && value >= 0 && value <= 255 && value == static_cast<int>(value);
        if (colour_ok)
            profile.digits_color[static_cast<size_t>(part)] = static_cast<int>(value);
    }
    if (!colour_ok)
        reader.fail(QStringLiteral("clock.digits_color"), QStringLiteral("ожидается [красный, зелёный, синий], 0..255"));
    return profile;
}

Profile read_profile_file(const QString& path)
{
    // A device gives bytes without end (/dev/zero) and a pipe may block the open
    // for ever: only a regular file is a profile.
    const QFileInfo info(path);
    // A path that does not exist passes this check and fails at open with the file's own error
    // text.
    if (info.exists() && !info.isFile()) {
        throw ProfileError(
            QStringLiteral("Невозможно открыть профиль %1: это не обычный файл").arg(path).toStdString());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProfileError(QStringLiteral("Невозможно открыть профиль %1: %2").arg(path, file_error_text(file)).toStdString());
    // The cap on what is read, not on what the file says its size is.
    const QByteArray json = file.read(PROFILE_MAX_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        throw ProfileError(QStringLiteral("Невозможно прочитать профиль %1: %2").arg(path, file_error_text(file)).toStdString());
    if (json.size() > PROFILE_MAX_BYTES) {
        throw ProfileError(QStringLiteral("Файл %1 не профиль дисплея: больше %2 байт")
                               .arg(path)
                               .arg(PROFILE_MAX_BYTES)
                               .toStdString());
    }
    return profile_from_json(json, path);
}

void write_profile_file(const Profile& profile, const QString& path)
{
    // profile_json runs first, so an encoding failure throws before write_file_atomically touches
    // the file.
    write_file_atomically(path, profile_json(profile));
}

Profile profile_from_device(const QVariantMap& settings)
{
    // Reads through the same form a poll fills. Speed shifts from zero-based to one-based, input 2
    // leads when its priority box is ticked, and the clock mode's position becomes its listed
    // number. No picture is set.
    const SettingsForm form = settings_form_from_device(settings);
    Profile profile;
    for (size_t index = 0; index < 2; ++index) {
        const InputForm& shown = form.inputs[index];
        ProfileInput& input = profile.inputs[index];
        input.mode = shown.mode;
        input.speed = shown.speed + 1;
        input.imitation = shown.imitation;
        input.siren = shown.siren;
    }
    profile.priority_input = form.inputs[1].priority ? 2 : 1;
    profile.power_threshold = form.matrix_current;
    profile.time_on_display = form.time_on_display;
    // A clock mode the list lacks throws, since it could not be written as a listed number.
    if (form.time_mode < 0) {
        throw ProfileError(QStringLiteral("Режим часов дисплея %1 не из списка режимов: профиль не составлен")
                               .arg(settings.value(QStringLiteral("time_mode")).toInt())
                               .toStdString());
    }
    profile.time_mode = TIME_ON_DISPLAY_MODES[static_cast<size_t>(form.time_mode)].first.toInt();
    profile.time_brightness_adjustment = form.time_brightness_adjustment;
    profile.digits_color = {form.digits_color_r, form.digits_color_g, form.digits_color_b};
    return profile;
}

// The inverse of profile_from_device. The brightness position is derived from the threshold so the
// two form fields agree. A clock mode missing from the list leaves time_mode at -1.
void put_profile_into_form(const Profile& profile, SettingsForm& form)
{
    for (size_t index = 0; index < 2; ++index) {
        const ProfileInput& input = profile.inputs[index];
        InputForm& shown = form.inputs[index];
        shown.mode = input.mode;
        shown.speed = input.speed - 1;
        shown.imitation = input.imitation;
        shown.siren = input.siren;
    }
    set_input_priority(form, profile.priority_input, true);
    form.matrix_current = profile.power_threshold;
    form.brightness = brightness_position(profile.power_threshold);
    form.time_on_display = profile.time_on_display;
    form.time_mode = time_mode_position(profile.time_mode);
    form.time_brightness_adjustment = profile.time_brightness_adjustment;
    form.digits_color_r = profile.digits_color[0];
    form.digits_color_g = profile.digits_color[1];
    form.digits_color_b = profile.digits_color[2];
}

Profile profile_from_form(const SettingsForm& form)
{
    // Each throw names the first field left unchosen, with its input group.
    const auto missing = [](const QString& field) {
        return ProfileError(QStringLiteral("Профиль не составлен: не выбрано значение поля «%1»").arg(field).toStdString());
    };
    Profile profile;
    for (size_t index = 0; index < 2; ++index) {
        const InputForm& shown = form.inputs[index];
        ProfileInput& input = profile.inputs[index];
        const QString group = QStringLiteral("Настройки входа №%1").arg(index + 1);
        if (shown.mode < 0 || shown.mode >= DEVICE_MODE.size())
            throw missing(group + QStringLiteral(": Режим"));
        const bool speed_shown = shown.speed >= 0 && shown.speed < static_cast<int>(FLASHING_MODE_SPEED.size());
        // Only the static mode, 0, may lack a speed. It is stored as 1 so the file still passes
        // the 1.. range check.
        if (!speed_shown && shown.mode != 0)
            throw missing(group + QStringLiteral(": Скорость"));
        input.mode = shown.mode;
        input.speed = speed_shown ? shown.speed + 1 : 1;  // the static mode has no speed
        input.imitation = shown.imitation;
        input.siren = shown.siren;
    }
    // As a send reads the two boxes: input 2 leads only when it alone is ticked.
    profile.priority_input = form.inputs[1].priority && !form.inputs[0].priority ? 2 : 1;
    // The level box wins only when it was moved away from the level the current threshold maps to.
    // If matrix_current maps to position 3 and the box shows 5, the threshold becomes
    // BRIGHTNESS_MODES[5].second; left at 3, the typed matrix_current is kept.
    const bool level_chosen = form.brightness >= 0 && form.brightness < static_cast<int>(BRIGHTNESS_MODES.size()) &&
                              form.brightness != brightness_position(form.matrix_current);
    profile.power_threshold =
        level_chosen ? BRIGHTNESS_MODES[static_cast<size_t>(form.brightness)].second : form.matrix_current;
    if (form.time_mode < 0 || form.time_mode >= static_cast<int>(TIME_ON_DISPLAY_MODES.size()))
        throw missing(QStringLiteral("Режим"));
    profile.time_on_display = form.time_on_display;
    profile.time_mode = TIME_ON_DISPLAY_MODES[static_cast<size_t>(form.time_mode)].first.toInt();
    profile.time_brightness_adjustment = form.time_brightness_adjustment;
    profile.digits_color = {form.digits_color_r, form.digits_color_g, form.digits_color_b};
    return profile;
}

// Values are compared by key, so only a real change counts, while the shown texts go into the
// message. Mode, speed, on/off settings and priority go through the form a poll fills. Threshold,
// clock mode, colour and picture widths are read straight from the settings map, as 0 when a key
// is absent.
std::vector<ProfileDifference> profile_differences(const Profile& profile, const QVariantMap& settings)
{
    const SettingsForm found = settings_form_from_device(settings);
    std::vector<ProfileDifference> differences;
    // Each value twice: as the profile's file has it, and as the form shows it.
    struct Value {
        QString key;
        QString shown;
    };
    const auto compare = [&differences](const QString& field, const QString& name, const Value& expected,
                                        const Value& value) {
        if (expected.key != value.key)
            differences.push_back({field, expected.key, value.key, name, expected.shown, value.shown});
    };
    const auto number = [](int value) { return Value{QString::number(value), QString::number(value)}; };
    const auto allowed = [](bool value, const QString& yes, const QString& no) {
        return Value{on_off(value), value ? yes : no};
    };
    const auto mode = [](int position) {
        return Value{input_mode_name(position), DEVICE_MODE.value(position, QString::number(position))};
    };
    const auto colour = [](int red, int green, int blue) {
        return Value{colour_text(red, green, blue),
                     QStringLiteral("красный %1, зеленый %2, синий %3").arg(red).arg(green).arg(blue)};
    };
    const QString on = QStringLiteral("включена");
    const QString off = QStringLiteral("выключена");
    for (size_t index = 0; index < 2; ++index) {
        const ProfileInput& input = profile.inputs[index];
        const InputForm& shown = found.inputs[index];
        const QString prefix = QStringLiteral("input%1.").arg(index + 1);
        const QString group = QStringLiteral("Вход %1, ").arg(index + 1);
        compare(prefix + QStringLiteral("mode"), group + QStringLiteral("режим"), mode(input.mode), mode(shown.mode));
        // Speed is compared only when both sides have the same non-static mode. A static input has
        // no speed, and a mode difference is already reported.
        if (input.mode != 0 && shown.mode == input.mode)
            compare(prefix + QStringLiteral("speed"), group + QStringLiteral("скорость"), number(input.speed),
                    number(shown.speed + 1));
        compare(prefix + QStringLiteral("imitation"), group + QStringLiteral("имитация сигнала управления"),
                allowed(input.imitation, on, off), allowed(shown.imitation, on, off));
        compare(prefix + QStringLiteral("siren"), group + QStringLiteral("звуковое оповещение"),
                allowed(input.siren, QStringLiteral("разрешено"), QStringLiteral("запрещено")),
                allowed(shown.siren, QStringLiteral("разрешено"), QStringLiteral("запрещено")));
        // A width is compared only for a picture the profile carries.
        if (input.picture) {
            const int width = settings.value(QStringLiteral("picture%1_width").arg(index + 1), 0).toInt();
            compare(prefix + QStringLiteral("picture.width"), group + QStringLiteral("ширина изображения"),
                    number(input.picture->width()), number(width));
        }
    }
    const auto priority = [](int input) {
        return Value{QString::number(input), QStringLiteral("вход %1").arg(input)};
    };
    compare(QStringLiteral("priority_input"), QStringLiteral("Приоритетный вход"), priority(profile.priority_input),
            priority(found.inputs[1].priority ? 2 : 1));
    compare(QStringLiteral("power_threshold"), QStringLiteral("Яркость (ток матрицы)"), number(profile.power_threshold),
            number(settings.value(QStringLiteral("power_threshold_global"), 0).toInt()));
    compare(QStringLiteral("clock.show"), QStringLiteral("Часы, отображение времени"),
            allowed(profile.time_on_display, QStringLiteral("разрешено"), QStringLiteral("запрещено")),
            allowed(found.time_on_display, QStringLiteral("разрешено"), QStringLiteral("запрещено")));
    compare(QStringLiteral("clock.mode"), QStringLiteral("Часы, режим"), number(profile.time_mode),
            number(settings.value(QStringLiteral("time_mode"), 0).toInt()));
    compare(QStringLiteral("clock.brightness_adjustment"), QStringLiteral("Часы, регулировка яркости"),
            allowed(profile.time_brightness_adjustment, QStringLiteral("разрешена"), QStringLiteral("запрещена")),
            allowed(found.time_brightness_adjustment, QStringLiteral("разрешена"), QStringLiteral("запрещена")));
    compare(QStringLiteral("clock.digits_color"), QStringLiteral("Часы, цвет текста"),
            colour(profile.digits_color[0], profile.digits_color[1], profile.digits_color[2]),
            colour(settings.value(QStringLiteral("digits_color_r"), 0).toInt(),
                   settings.value(QStringLiteral("digits_color_g"), 0).toInt(),
                   settings.value(QStringLiteral("digits_color_b"), 0).toInt()));
    return differences;
}

QString difference_text(const ProfileDifference& difference)
{
    // The readable name and texts are used when present, otherwise the field path and the raw
    // keys.
    const auto or_else = [](const QString& text, const QString& fallback) { return text.isEmpty() ? fallback : text; };
    return QStringLiteral("%1: записано «%2», на дисплее «%3»")
        .arg(or_else(difference.name, difference.field), or_else(difference.expected_text, difference.expected),
             or_else(difference.found_text, difference.found));
}

QString profile_apply_report_text(const ProfileApplyReport& report)
{
    // Lists what reached the device in the order written, then any cut picture upload after a
    // semicolon.
    QString text = report.written.isEmpty()
                       ? QStringLiteral("На дисплей ничего не записано")
                       : QStringLiteral("Записано на дисплей: ") + report.written.join(QStringLiteral(", "));
    if (!report.cut_picture.isEmpty())
        text += QStringLiteral("; ") + report.cut_picture;
    return text;
}

// Steps run in order: the poll; for each input its settings and any picture; the brightness; the
// clock; and the read-back check. A stop is checked before each input, after the pictures, before
// the clock and inside an upload. On a stop it returns stopped, with the report listing what was
// written so far.
ProfileApplyEnd apply_profile(ModbusInstrument& link, const Profile& profile, const std::atomic<bool>& stop,
                              const ProfileProgress& progress, const ProfileTotalProgress& total_progress,
                              ProfileApplyReport* report)
{
    ProfileApplyReport unused;
    // A null report is served by a local, so the rest need not test for it; a given report is
    // cleared first.
    ProfileApplyReport& done = report ? *report : unused;
    done = {};
    std::array<std::optional<PictureBitmap>, 2> bitmaps;
    // Pictures are fitted and converted before any exchange, so their chunk counts are known for
    // the weights.
    for (size_t index = 0; index < 2; ++index) {
        if (const auto& picture = profile.inputs[index].picture)
            bitmaps[index] = rgb_bitmap(fit_to_display(*picture));
    }

    // Each step's share of the whole is its number of exchanges: three reads of
    // the poll, block and command of an input's settings, width, two per chunk,
    // ready read and finish of a picture, three writes of the brightness, block
    // and command of the clock, the read of the check.
    const auto picture_weight = [](const PictureBitmap& bitmap) {
        return 4 + 2 * static_cast<int>(picture_chunks(bitmap).size());
    };
    // With the fixed weights, 3 + 4 + 3 + 2 + 1 = 13. One picture of 10 chunks adds 4 + 20 = 24,
    // giving 37.
    int total_weight = 3 + 2 * 2 + 3 + 2 + 1;
    for (const auto& bitmap : bitmaps) {
        if (bitmap)
            total_weight += picture_weight(*bitmap);
    }
    int weight_done = 0;
    QString current_step;
    int current_weight = 0;
    const auto step = [&](const QString& name, int percent, int weight) {
        // A new step name adds the previous step's whole weight to weight_done. The overall
        // percent is (weight_done * 100 + weight * percent) / total_weight: with the poll (3) and
        // input 1's settings (2) done and a 24-weight picture at 50%, (500 + 1200) / 37 gives 45.
        if (name != current_step) {
            weight_done += current_weight;
            current_step = name;
            current_weight = weight;
        }
        if (progress)
            progress(name, percent);
        if (total_progress)
            total_progress((weight_done * 100 + weight * percent) / total_weight);
    };

    step(QStringLiteral("Опрос"), 0, 3);
    const DevicePoll poll = poll_device(link);
    // The form starts from the device's values and takes the profile's over them. It is then read
    // into a record seeded from the same poll, which the input and clock writes below use.
    SettingsForm form = settings_form_from_device(poll.settings);
    put_profile_into_form(profile, form);
    DeviceSettings record;
    take_polled_settings(poll.settings, record);
    read_settings_form(form, record);

    for (int input = 1; input <= 2; ++input) {
        if (stop)
            return ProfileApplyEnd::stopped;
        step(QStringLiteral("Настройки входа %1").arg(input), 0, 2);
        set_input_settings(link, record, input);
        done.written << QStringLiteral("настройки входа %1").arg(input);
        const auto& bitmap = bitmaps[static_cast<size_t>(input - 1)];
        if (!bitmap)
            continue;
        const QString name = QStringLiteral("Изображение входа %1").arg(input);
        const QString written = QStringLiteral("изображение входа %1").arg(input);
        const int weight = picture_weight(*bitmap);
        step(name, 0, weight);
        UploadReport upload;
        // Notes a partial upload in the report only once the upload has begun. It is noted before
        // an exception is rethrown and before a stop returns.
        const auto note_cut_picture = [&] {
            if (upload.started)
                done.cut_picture = written + QStringLiteral(": ") + upload_report_text(upload);
        };
        UploadEnd end = UploadEnd::stopped;
        try {
            end = upload_picture(link, *bitmap, input, stop, [&](int percent) { step(name, percent, weight); },
                                 &upload);
        } catch (...) {
            note_cut_picture();
            throw;
        }
        if (end == UploadEnd::stopped) {
            note_cut_picture();
            return ProfileApplyEnd::stopped;
        }
        done.written << written;
    }
    if (stop)
        return ProfileApplyEnd::stopped;
    step(QStringLiteral("Яркость"), 0, 3);
    set_power_threshold_global(link, profile.power_threshold);
    done.written << QStringLiteral("яркость");
    if (stop)
        return ProfileApplyEnd::stopped;
    step(QStringLiteral("Часы"), 0, 2);
    {
        // The clock command only prints a missing answer.
        const FailedExchangeWatch watch;
        // The clock values come from the record and the form, so they are the profile's laid over
        // the poll.
        rtc_set_current_time(link, record.allow_time_on_display, record.time_mode,
                             record.allow_time_brightness_adjustment, form.digits_color_r, form.digits_color_g,
                             form.digits_color_b);
        watch.throw_if_failed();
    }
    done.written << QStringLiteral("часы");
    step(QStringLiteral("Проверка"), 0, 1);
    // The settings are read back and compared. Any difference throws after everything was written,
    // and 100% is reported only when none is found.
    const std::vector<ProfileDifference> differences = profile_differences(profile, read_settings_from_device(link));
    if (!differences.empty())
        throw ProfileMismatchError(differences);
    step(QStringLiteral("Проверка"), 100, 1);
    return ProfileApplyEnd::done;
}

ProfileApplyEnd apply_profile(const Profile& profile, const std::atomic<bool>& stop, const ProfileProgress& progress,
                              const ProfileTotalProgress& total_progress, ProfileApplyReport* report)
{
    // Uses the link of the current instrument.
    return apply_profile(*current_instrument(), profile, stop, progress, total_progress, report);
}

}  // namespace services
