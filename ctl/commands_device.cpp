// lumta-ctl brightness, clock, address, identity, command, siren-frequency:
// the main window's brightness, clock and address groups and its engineering menu.

#include "core/file_errors.h"
#include "core/globals.h"
#include "ctl/ctl.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "services/settings_form.h"

#include <QJsonArray>
#include <QTime>

#include <functional>
#include <map>

using namespace services;

namespace ctl {

namespace {

// Wraps one line as the line list that the text callback of output.result returns.
QStringList one_line(const QString& line)
{
    return QStringList{line};
}

// ---------------------------------------------------------------- brightness

void brightness(const Context& context)
{
    const bool by_threshold = context.parser.isSet("threshold");
    // Exactly one of a level or --threshold must be given: giving both, or neither, makes
    // by_threshold equal to having an argument and ends in UsageError.
    if (by_threshold == !context.arguments.isEmpty())
        throw UsageError("brightness: задайте уровень 1..5 или --threshold T");
    int threshold = 0;
    QJsonValue level;
    if (by_threshold) {
        // The engineering menu's «Уст.яркость».
        threshold = context.number_option("threshold", 1, 10000);
    } else {
        // The brightness group's list of levels.
        const int chosen = context.number_argument(0, QStringLiteral("уровень яркости"), 1,
                                                   static_cast<int>(BRIGHTNESS_MODES.size()));
        // The level picks an entry of BRIGHTNESS_MODES by its key written as text, so level 3
        // sends the threshold stored under "3"; with --threshold the level stays null and the
        // printed line leaves it out.
        threshold = code_table_value(BRIGHTNESS_MODES, QString::number(chosen), "Яркость");
        level = chosen;
    }
    // The link is opened only after every argument is checked, so a bad argument never touches the
    // port.
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    set_power_threshold_global(*link, threshold);
    context.output.result(QJsonObject{{"level", level}, {"power_threshold", threshold}}, [](const QJsonObject& done) {
        const QJsonValue level = done.value("level");
        return one_line(QStringLiteral("Яркость записана: %1%2")
                            .arg(done.value("power_threshold").toInt())
                            .arg(level.isNull() ? QString() : QStringLiteral(" (уровень %1)").arg(level.toInt())));
    });
}

// ---------------------------------------------------------------- clock

QTime parse_time(const QString& text)
{
    // Text not in the HH:mm:ss form, or not a valid time, is a usage fault that quotes the text
    // given.
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        throw UsageError(QStringLiteral("--time: ожидается ЧЧ:ММ:СС, получено «%1»").arg(text).toStdString());
    return time;
}

std::array<int, 3> parse_colour(const QString& text)
{
    // The colour must be exactly three comma-separated parts; parse_number checks each against
    // 0..255 under a label naming its channel.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        throw UsageError(QStringLiteral("--color: ожидается R,G,B, получено «%1»").arg(text).toStdString());
    return {parse_number(parts[0], QStringLiteral("--color, красный"), 0, 255),
            parse_number(parts[1], QStringLiteral("--color, зелёный"), 0, 255),
            parse_number(parts[2], QStringLiteral("--color, синий"), 0, 255)};
}

void clock(const Context& context)
{
    const QCommandLineParser& parser = context.parser;
    const QTime time = parser.isSet("time") ? parse_time(parser.value("time")) : QTime();
    std::optional<bool> show;
    if (parser.isSet("show"))
        show = parse_switch(parser.value("show"), QStringLiteral("--show"));
    std::optional<int> mode;
    if (parser.isSet("mode"))
        mode = context.number_option("mode", 1, static_cast<int>(TIME_ON_DISPLAY_MODES.size()));
    std::optional<bool> adjustment;
    if (parser.isSet("brightness-adjust"))
        adjustment = parse_switch(parser.value("brightness-adjust"), QStringLiteral("--brightness-adjust"));
    std::optional<std::array<int, 3>> colour;
    if (parser.isSet("color"))
        colour = parse_colour(parser.value("color"));

    // The clock options of the form, as a poll shows them, with the given changes.
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    // Starts from the settings the display reports on a poll, so each clock option not given on
    // the command line is sent back as the display already has it.
    SettingsForm form = settings_form_from_device(poll_device(*link).settings);
    if (show)
        form.time_on_display = *show;
    // --mode counts from 1 while the form counts from 0: --mode 2 stores 1.
    if (mode)
        form.time_mode = *mode - 1;
    if (adjustment)
        form.time_brightness_adjustment = *adjustment;
    if (colour) {
        form.digits_color_r = (*colour)[0];
        form.digits_color_g = (*colour)[1];
        form.digits_color_b = (*colour)[2];
    }
    DeviceSettings record;
    // The form is turned into a device record, whose show flag, mode and brightness flag are what
    // the clock command sends; the digit colour goes from the form directly.
    read_settings_form(form, record);
    // Without --time the computer's time at this moment is sent, and that same time is reported.
    const QTime sent = time.isValid() ? time : QTime::currentTime();
    {
        // The clock command only prints a missing answer.
        const FailedExchangeWatch watch;
        rtc_set_current_time(*link, record.allow_time_on_display, record.time_mode,
                             record.allow_time_brightness_adjustment, form.digits_color_r, form.digits_color_g,
                             form.digits_color_b, sent);
        // Checked before the watch leaves its scope, so a missing answer ends the command with a
        // failure instead of the success line.
        watch.throw_if_failed();
    }
    // The reported mode is the record's, the value sent; show, adjustment and colour are taken
    // from the form.
    const QJsonObject result{
        {"time", sent.toString(QStringLiteral("HH:mm:ss"))},
        {"show", form.time_on_display},
        {"mode", record.time_mode},
        {"brightness_adjustment", form.time_brightness_adjustment},
        {"digits_color", QJsonArray{form.digits_color_r, form.digits_color_g, form.digits_color_b}},
    };
    context.output.result(result, [](const QJsonObject& done) {
        const QJsonArray colour = done.value("digits_color").toArray();
        return one_line(QStringLiteral("Часы установлены: %1; показ: %2; режим: %3; подстройка яркости: %4; "
                                       "цвет цифр: %5,%6,%7")
                            .arg(done.value("time").toString(),
                                 done.value("show").toBool() ? QStringLiteral("да") : QStringLiteral("нет"))
                            .arg(done.value("mode").toInt())
                            .arg(done.value("brightness_adjustment").toBool() ? QStringLiteral("да")
                                                                              : QStringLiteral("нет"))
                            .arg(colour.at(0).toInt())
                            .arg(colour.at(1).toInt())
                            .arg(colour.at(2).toInt()));
    });
}

// ---------------------------------------------------------------- address, identity

void address(const Context& context)
{
    // The address must lie in 1..247; the speed is given in bits per second and sent as the index
    // baudrate_index finds for it.
    const int new_address = context.number_argument(0, QStringLiteral("новый адрес"), 1, 247);
    const int new_baudrate = parse_baudrate(context.arguments.at(1), QStringLiteral("новая скорость"));
    const int index = baudrate_index(new_baudrate);
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    set_mb_address_baudrate(*link, new_address, index);
    const QJsonObject result{{"address", new_address}, {"baudrate", new_baudrate}, {"baudrate_index", index}};
    // The second printed line is the command that reaches the display at its new address and speed
    // on the same port.
    context.output.result(result, [&context](const QJsonObject& done) {
        return QStringList{
            QStringLiteral("Дисплею отправлены адрес %1 и скорость %2 бит/с").arg(done.value("address").toInt()).arg(
                done.value("baudrate").toInt()),
            QStringLiteral("Дальше: lumta-ctl --port %1 --address %2 --baud %3 poll")
                .arg(context.options.port)
                .arg(done.value("address").toInt())
                .arg(done.value("baudrate").toInt()),
        };
    });
}

// The number is one the resource list holds, as the engineering menu offers
// only those; UsageError naming the number and the list otherwise.
void check_listed(const QString& file_name, const QString& what, const QString& option, int number)
{
    // The list is searched for in the resource folders; when no file is found, nothing is written
    // unless --force skips this check.
    const std::optional<FoundResourceList> list = find_resource_list(file_name);
    if (!list) {
        throw FileError(QStringLiteral("identity: не найден список %1 %2 (искали в %3); записать номер без проверки: "
                                       "--force")
                            .arg(what, file_name, resource_folders().join(QStringLiteral(", ")))
                            .toStdString());
    }
    QStringList entries;
    // Returns at the first entry with the number; otherwise every entry is gathered as "number —
    // name", so the refusal shows what the list allows.
    for (const auto& [name, entry] : list->entries) {
        if (entry.number == number)
            return;
        entries << QStringLiteral("%1 — %2").arg(entry.number).arg(name);
    }
    throw UsageError(QStringLiteral("identity: %1 %2 нет в списке %3 (%4); записать его всё же: --force")
                         .arg(option)
                         .arg(number)
                         .arg(list->path, entries.isEmpty() ? QStringLiteral("список пуст")
                                                            : entries.join(QStringLiteral(", ")))
                         .toStdString());
}

void identity(const Context& context)
{
    // All four numbers are required together, as set_device_information takes them in one call;
    // the first missing option is named.
    for (const char* name : {"type", "pcb", "serial", "firmware"}) {
        if (!context.parser.isSet(name))
            throw UsageError(QStringLiteral("identity: нужны --type, --pcb, --serial и --firmware (нет --%1)")
                                 .arg(QLatin1String(name))
                                 .toStdString());
    }
    // Serial numbers start at 1; type, PCB version and firmware may be 0; all four must fit in 16
    // bits.
    const int device_type = context.number_option("type", 0, 0xFFFF);
    const int pcb_version = context.number_option("pcb", 0, 0xFFFF);
    const int serial_number = context.number_option("serial", 1, 0xFFFF);
    const int firmware_version = context.number_option("firmware", 0, 0xFFFF);
    // --force skips only the type and PCB list checks; serial and firmware are never checked
    // against a list.
    if (!context.parser.isSet("force")) {
        check_listed(DEVICE_TYPES_FILENAME, QStringLiteral("типов устройств"), QStringLiteral("типа устройства"),
                     device_type);
        check_listed(PCB_VERSIONS_FILENAME, QStringLiteral("версий PCB"), QStringLiteral("версии PCB"), pcb_version);
    }
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    set_device_information(*link, device_type, pcb_version, serial_number, firmware_version);
    const QJsonObject result{
        {"device_type", device_type},
        {"pcb_version", pcb_version},
        {"serial_number", serial_number},
        {"firmware_version", firmware_version},
    };
    context.output.result(result, [](const QJsonObject& done) {
        return one_line(QStringLiteral("Данные о приборе записаны: тип %1, версия PCB %2, серийный номер %3, "
                                       "версия ПО %4")
                            .arg(done.value("device_type").toInt())
                            .arg(done.value("pcb_version").toInt())
                            .arg(done.value("serial_number").toInt())
                            .arg(done.value("firmware_version").toInt()));
    });
}

// ---------------------------------------------------------------- service commands

// When a service command waits for the display's command register to read 0.
enum class ReadyWaits {
    none,              // sent at once: a reboot is what brings a stuck display back
    before,            // sent once the display is ready for it; it goes on working after
    before_and_after,  // and reported once the display has done it
};

// code appears only in the result, done is the line printed on success, and send performs the
// exchange on the open link.
struct ServiceCommand {
    int code;
    QString done;
    std::function<void(ModbusInstrument& link)> send;
    bool only_prints_missing_answer;  // sent through modbus_function
    ReadyWaits waits;
};

const std::map<QString, ServiceCommand>& service_commands()
{
    // Built once on first use; the map keeps the names sorted, so the list in the unknown-command
    // message comes out in alphabetical order.
    static const std::map<QString, ServiceCommand> commands = {
        {"reboot",
         {COMMAND_REBOOT, QStringLiteral("Дисплей перезагружается"), [](ModbusInstrument& link) { reboot(link); }, false, ReadyWaits::none}},
        {"factory-reset",
         {COMMAND_SET_DEFAULT_SETTINGS, QStringLiteral("Настройки сброшены на заводские"), [](ModbusInstrument& link) { set_default_settings(link); },
          false, ReadyWaits::before_and_after}},
        {"erase-flash",
         {COMMAND_CLEAR_FLASH_MEMORY, QStringLiteral("Flash-память очищена"), [](ModbusInstrument& link) { clear_flash_memory(link); }, false,
          ReadyWaits::before_and_after}},
        {"debug",
         {COMMAND_DEBUG_ENABLE, QStringLiteral("Отладка включена"), [](ModbusInstrument& link) { debug_enable(link); }, true,
          ReadyWaits::before_and_after}},
        {"siren",
         {COMMAND_BUZZER_ENABLE, QStringLiteral("Сирена включена"), [](ModbusInstrument& link) { buzzer_enable(link); }, true,
          ReadyWaits::before_and_after}},
        {"display-test",
         {COMMAND_DISPLAY_TEST_MODE_ENABLE, QStringLiteral("Включён тест дисплея"), [](ModbusInstrument& link) { display_test_mode_enable(link); },
          true, ReadyWaits::before}},
    };
    return commands;
}

void command(const Context& context)
{
    const QString name = context.arguments.at(0);
    const auto found = service_commands().find(name);
    // An unknown name is refused before any connection, and the message lists every known command.
    if (found == service_commands().end()) {
        QStringList names;
        for (const auto& entry : service_commands())
            names << entry.first;
        throw UsageError(QStringLiteral("command: «%1» не из списка %2").arg(name, names.join(QStringLiteral(", "))).toStdString());
    }
    const ServiceCommand& chosen = found->second;
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    // Every command but reboot first requires the display to be ready for a command.
    if (chosen.waits != ReadyWaits::none)
        require_ready_for_command(*link);
    {
        const FailedExchangeWatch watch;
        chosen.send(*link);
        // The watch is checked only for commands whose send merely prints a missing answer; for
        // the others a missing answer does not fail here.
        if (chosen.only_prints_missing_answer)
            watch.throw_if_failed();
    }
    // factory-reset, erase-flash, debug and siren are reported only once the command register
    // reads ready again; display-test is reported as soon as it is sent.
    if (chosen.waits == ReadyWaits::before_and_after)
        require_command_register_ready(*link);
    // chosen refers into the static table, so the callback may hold it by reference.
    context.output.result(QJsonObject{{"command", name}, {"code", chosen.code}}, [&chosen](const QJsonObject&) {
        return one_line(chosen.done);
    });
}

void siren_frequency(const Context& context)
{
    // Frequency in hertz, 0..10000; as with clock, the watch turns a missing answer into a
    // failure.
    const int frequency = context.number_argument(0, QStringLiteral("частота"), 0, 10000);
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    {
        const FailedExchangeWatch watch;
        buzzer_set_frq(*link, frequency);
        watch.throw_if_failed();
    }
    context.output.result(QJsonObject{{"frequency", frequency}}, [](const QJsonObject& done) {
        return one_line(QStringLiteral("Сирена включена на частоте %1 Гц").arg(done.value("frequency").toInt()));
    });
}

}  // namespace

// In each entry the pair of numbers matches how many positional arguments its handler reads:
// brightness 0 or 1, address 2, command and siren-frequency 1, clock and identity none.
std::vector<Subcommand> device_subcommands()
{
    return {
        {QStringLiteral("brightness"), QStringLiteral("1..5 | --threshold T"),
         QStringLiteral("яркость: уровень списка или значение порога 1..10000"),
         {QCommandLineOption("threshold", QStringLiteral("порог яркости 1..10000 (как «Уст.яркость»)"),
                             QStringLiteral("T"))},
         0, 1, brightness},
        {QStringLiteral("clock"), QString(),
         QStringLiteral("часы: время компьютера (или --time) и настройки показа часов"),
         {
             QCommandLineOption("time", QStringLiteral("время вместо времени компьютера"), QStringLiteral("ЧЧ:ММ:СС")),
             QCommandLineOption("show", QStringLiteral("показывать часы: 0 или 1"), QStringLiteral("0|1")),
             QCommandLineOption("mode", QStringLiteral("режим часов: 1 или 2"), QStringLiteral("1|2")),
             QCommandLineOption("brightness-adjust", QStringLiteral("подстройка яркости часов: 0 или 1"),
                                QStringLiteral("0|1")),
             QCommandLineOption("color", QStringLiteral("цвет цифр, 0..255 каждый"), QStringLiteral("R,G,B")),
         },
         0, 0, clock},
        {QStringLiteral("address"), QStringLiteral("НОВЫЙ_АДРЕС НОВАЯ_СКОРОСТЬ"),
         QStringLiteral("новый адрес (1..247) и скорость (бит/с) дисплея"), {}, 2, 2, address},
        {QStringLiteral("identity"), QStringLiteral("--type N --pcb N --serial N --firmware N [--force]"),
         QStringLiteral("записать тип, версию PCB, серийный номер и версию ПО"),
         {
             QCommandLineOption("type", QStringLiteral("тип устройства: номер из resources/device_types.txt"),
                                QStringLiteral("N")),
             QCommandLineOption("pcb", QStringLiteral("версия PCB: номер из resources/pcb_versions.txt"),
                                QStringLiteral("N")),
             QCommandLineOption("serial", QStringLiteral("серийный номер, 1..65535"), QStringLiteral("N")),
             QCommandLineOption("firmware", QStringLiteral("версия ПО, 0..65535 (101 — это 1.0.1)"),
                                QStringLiteral("N")),
             QCommandLineOption("force", QStringLiteral("записать и номера, которых в этих списках нет")),
         },
         0, 0, identity},
        {QStringLiteral("command"), QStringLiteral("reboot|factory-reset|erase-flash|debug|siren|display-test"),
         QStringLiteral("служебная команда"), {}, 1, 1, command},
        {QStringLiteral("siren-frequency"), QStringLiteral("ГЦ"),
         QStringLiteral("включить сирену на частоте 0..10000 Гц"), {}, 1, 1, siren_frequency},
    };
}

}  // namespace ctl
