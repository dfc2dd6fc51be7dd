// lumta-ctl poll: what the main window's «Опрос» reads and shows.

#include "core/globals.h"
#include "core/utils.h"
#include "ctl/ctl.h"
#include "protocol/link_address.h"
#include "protocol/modbus.h"
#include "services/settings_form.h"

#include <QJsonArray>

using namespace services;

namespace ctl {

namespace {

// A missing key falls back to 0, and a value that cannot convert also gives 0 from toInt. Every
// field read this way therefore shows 0 when the poll did not return it.
int value_of(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key), 0).toInt();
}

// An empty name becomes JSON null rather than "". with_name reads null back as an empty string and
// then prints the number without parentheses.
QJsonValue named(const QString& name)
{
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

// Turns one DevicePoll into the JSON that poll_lines renders. It holds the connection parameters,
// a status block only when the display answered, identity numbers with their resource names, both
// inputs as the settings form shows them, brightness, temperature and the clock.
QJsonObject poll_result(const GlobalOptions& options, const DevicePoll& poll)
{
    // An empty status map is treated as no answer. The status object then holds only answered set
    // to false.
    QJsonObject status{{"answered", !poll.status.isEmpty()}};
    if (!poll.status.isEmpty()) {
        const int reported_index = value_of(poll.status, "received_baudrate");
        // The display reports its speed as an index into BAUDRATES_LIST. An index with no entry
        // gives a null reported_baudrate, while the raw index is still kept.
        const auto reported_speed = get_key(BAUDRATES_LIST, reported_index);
        status.insert("status_byte", value_of(poll.status, "status_resister"));
        status.insert("control_byte", value_of(poll.status, "control_register"));
        status.insert("input1_signal", value_of(poll.status, "signal_on_input_1") == 1);
        status.insert("input2_signal", value_of(poll.status, "signal_on_input_2") == 1);
        status.insert("reported_address", value_of(poll.status, "received_address"));
        status.insert("reported_baudrate_index", reported_index);
        status.insert("reported_baudrate", reported_speed ? QJsonValue(reported_speed->toInt()) : QJsonValue());
    }

    const int device_type = value_of(poll.information, "device_type");
    const int pcb_version = value_of(poll.information, "pcb_version");
    // The firmware number is kept as digits so the identity entry below can join them with dots.
    const QString firmware = QString::number(value_of(poll.information, "firmware_version"));
    // resource_name looks each number up in a resource file. A number with no entry gets a null
    // name through named().
    const QJsonObject identity{
        {"device_type", device_type},
        {"device_type_name", named(resource_name(DEVICE_TYPES_FILENAME, device_type))},
        {"pcb_version", pcb_version},
        {"pcb_version_name", named(resource_name(PCB_VERSIONS_FILENAME, pcb_version))},
        {"serial_number", value_of(poll.information, "serial_number")},
        {"firmware_version", value_of(poll.information, "firmware_version")},
        // As the window shows it: digit by digit, "101" as "1.0.1".
        {"firmware", firmware.split(QString(), Qt::SkipEmptyParts).join(QLatin1Char('.'))},
    };

    const QVariantMap& settings = poll.settings;
    // Mode, imitation, siren and priority come from settings_form_from_device, so they match the
    // form. Picture width is read straight from the raw settings.
    const SettingsForm form = settings_form_from_device(settings);
    QJsonArray inputs;
    for (int input = 1; input <= 2; ++input) {
        // Input numbers 1 and 2 map to form.inputs[0] and [1].
        const InputForm& shown = form.inputs[static_cast<size_t>(input - 1)];
        QJsonObject entry{
            {"input", input},
            {"mode", input_mode_name(shown.mode)},
            {"imitation", shown.imitation},
            {"siren", shown.siren},
            {"priority", shown.priority},
            {"picture_width", settings.value(QStringLiteral("picture%1_width").arg(input)).toInt()},
        };
        // speed is present only for a nonzero mode and is one more than the form's value, e.g.
        // form speed 0 is shown as 1. poll_lines relies on the key being absent for mode 0.
        if (shown.mode != 0)
            entry.insert("speed", shown.speed + 1);
        inputs.append(entry);
    }
    const int threshold = value_of(settings, "power_threshold_global");
    // A level above 0 means the threshold matched one of BRIGHTNESS_MODES. Otherwise
    // brightness_level is null and the text omits the level.
    const int level = find_brightness_mode(BRIGHTNESS_MODES, threshold);
    return {
        {"port", options.port},
        {"address", options.address},
        // Over a gateway the line's speed is the gateway's setting, unknown here.
        {"baudrate", is_network_port(options.port) ? QJsonValue() : QJsonValue(options.baudrate)},
        {"status", status},
        {"identity", identity},
        {"inputs", inputs},
        {"power_threshold", threshold},
        {"brightness_level", level > 0 ? QJsonValue(level) : QJsonValue()},
        {"one_led_ic_power_consumption", value_of(settings, "one_led_ic_power_consumption")},
        {"settings_is_default", value_of(settings, "settings_is_default")},
        {"temperature", settings.value(QStringLiteral("temp_sensor_value"), 0.0).toDouble()},
        {"clock",
         QJsonObject{
             {"show", form.time_on_display},
             {"mode", value_of(settings, "time_mode")},
             {"brightness_adjustment", form.time_brightness_adjustment},
             {"digits_color", QJsonArray{value_of(settings, "digits_color_r"), value_of(settings, "digits_color_g"),
                                         value_of(settings, "digits_color_b")}},
         }},
    };
}

// Prints the number alone or with its name, e.g. 3 with name "X" gives "3 (X)", and 3 with a null
// name gives "3".
QString with_name(const QJsonObject& object, const char* number, const char* name)
{
    const QString text = QString::number(object.value(QLatin1String(number)).toInt());
    const QString shown = object.value(QLatin1String(name)).toString();
    return shown.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, shown);
}

// Renders poll_result's JSON as text, one line per topic. It reads only the JSON so that text and
// JSON output come from the same object.
QStringList poll_lines(const QJsonObject& result)
{
    QStringList lines;
    // A null baudrate is how poll_result marks a network port, where the gateway sets the speed.
    const QJsonValue speed_asked = result.value("baudrate");
    lines << QStringLiteral("Дисплей: порт %1, адрес %2, %3")
                 .arg(result.value("port").toString())
                 .arg(result.value("address").toInt())
                 .arg(speed_asked.isNull() ? QStringLiteral("скорость задаёт шлюз")
                                           : QStringLiteral("%1 бит/с").arg(speed_asked.toInt()));
    const QJsonObject status = result.value("status").toObject();
    if (status.value("answered").toBool()) {
        // Both registers are printed as 8-digit binary strings through value_to_str_0b.
        lines << QStringLiteral("Состояние: %1, управление: %2; сигнал на входе 1: %3, на входе 2: %4")
                     .arg(value_to_str_0b(status.value("status_byte").toInt(), 8),
                          value_to_str_0b(status.value("control_byte").toInt(), 8),
                          yes_no(status.value("input1_signal").toBool()), yes_no(status.value("input2_signal").toBool()));
        // When the reported index had no known speed, the raw index is printed instead.
        const QJsonValue speed = status.value("reported_baudrate");
        lines << QStringLiteral("Адрес и скорость дисплея: %1, %2")
                     .arg(status.value("reported_address").toInt())
                     .arg(speed.isNull() ? QStringLiteral("индекс %1").arg(status.value("reported_baudrate_index").toInt())
                                         : QStringLiteral("%1 бит/с").arg(speed.toInt()));
    } else {
        lines << QStringLiteral("Состояние: нет ответа");
    }
    const QJsonObject identity = result.value("identity").toObject();
    lines << QStringLiteral("Тип устройства: ") + with_name(identity, "device_type", "device_type_name");
    lines << QStringLiteral("Версия PCB: ") + with_name(identity, "pcb_version", "pcb_version_name");
    lines << QStringLiteral("Серийный номер: %1").arg(identity.value("serial_number").toInt());
    lines << QStringLiteral("Версия ПО: %1").arg(identity.value("firmware").toString());
    for (const QJsonValue& value : result.value("inputs").toArray()) {
        const QJsonObject input = value.toObject();
        const int mode = input_mode_of_name(input.value("mode").toString());
        QString mode_text = DEVICE_MODE.value(mode);
        // The speed suffix depends on whether the "speed" key exists, which poll_result decides
        // from the mode.
        if (input.contains("speed"))
            mode_text += QStringLiteral(", скорость %1").arg(input.value("speed").toInt());
        // A missing or zero width is shown as no picture.
        const int width = input.value("picture_width").toInt();
        lines << QStringLiteral("Вход %1: %2; имитация сигнала: %3; сирена: %4; приоритет: %5; изображение: %6")
                     .arg(input.value("input").toInt())
                     .arg(mode_text, yes_no(input.value("imitation").toBool()), yes_no(input.value("siren").toBool()),
                          yes_no(input.value("priority").toBool()),
                          width > 0 ? QStringLiteral("%1×%2").arg(width).arg(IMAGE_MAX_HEIGHT_IN_PIXELS)
                                    : QStringLiteral("нет"));
    }
    const QJsonValue level = result.value("brightness_level");
    lines << QStringLiteral("Яркость: %1%2")
                 .arg(result.value("power_threshold").toInt())
                 .arg(level.isNull() ? QString() : QStringLiteral(" (уровень %1)").arg(level.toInt()));
    // The temperature is printed with one decimal, e.g. 23.456 becomes "23.5".
    lines << QStringLiteral("Температура: %1 °C").arg(result.value("temperature").toDouble(), 0, 'f', 1);
    const QJsonObject clock = result.value("clock").toObject();
    const QJsonArray colour = clock.value("digits_color").toArray();
    lines << QStringLiteral("Часы: показ: %1; режим: %2; подстройка яркости: %3; цвет цифр: %4,%5,%6")
                 .arg(yes_no(clock.value("show").toBool()))
                 .arg(clock.value("mode").toInt())
                 .arg(yes_no(clock.value("brightness_adjustment").toBool()))
                 .arg(colour.at(0).toInt())
                 .arg(colour.at(1).toInt())
                 .arg(colour.at(2).toInt());
    lines << QStringLiteral("Настройки по умолчанию: %1").arg(result.value("settings_is_default").toInt());
    return lines;
}

void poll(const Context& context)
{
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    const DevicePoll polled = poll_device(*link);
    // poll_lines is passed as the text renderer for the JSON that poll_result builds.
    context.output.result(poll_result(context.options, polled), poll_lines);
}

}  // namespace

// poll takes no options and no arguments (0, 0).
std::vector<Subcommand> reading_subcommands()
{
    return {
        {QStringLiteral("poll"), QString(),
         QStringLiteral("опрос: состояние, входы, сведения об устройстве, настройки, температура, часы"), {}, 0, 0, poll},
    };
}

}  // namespace ctl
