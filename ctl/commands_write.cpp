// lumta-ctl set-input, upload, show, fill: what the main window's input
// «Отправить» buttons, the picture upload and the screen colours do.

#include "core/globals.h"
#include "core/picture_files.h"
#include "core/utils.h"
#include "ctl/ctl.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "services/profile/profile.h"
#include "services/settings_form.h"

#include <QJsonArray>

#include <optional>
#include <utility>
#include <vector>

using namespace services;

namespace ctl {

namespace {

// The colours of the screen fill by the names the window's buttons pass, and
// how a message says them ("залит красным цветом").
const std::vector<std::pair<QString, QString>> FILL_COLOURS = {
    {"red", "красным"}, {"green", "зелёным"}, {"blue", "синим"}, {"white", "белым"}, {"black", "чёрным"},
};

QStringList fill_colour_names()
{
    QStringList names;
    for (const auto& colour : FILL_COLOURS)
        names << colour.first;
    return names;
}

QString fill_colour_text(const QString& name)
{
    for (const auto& colour : FILL_COLOURS) {
        if (colour.first == name)
            return colour.second;
    }
    return name;
}

int width_of(const PictureBitmap& bitmap)
{
    return bitmap.size() / BYTES_PER_PICTURE_COLUMN;
}

// Uploads as the window's send does and shows its progress; Interrupted when
// stopped. What a cut-off upload left on the display is told either way.
void upload(const Context& context, ModbusInstrument& link, const PictureBitmap& bitmap, int input)
{
    // LongWork lives for the whole upload: when the context supplies a catch_interrupts callback,
    // its constructor switches it on and its destructor switches it off on every exit from this
    // function, a throw included.
    const Context::LongWork long_work(context);
    const QString label = QStringLiteral("Загрузка изображения входа %1: ").arg(input);
    UploadReport report;
    // Stays stopped only if upload_picture does not return; on a throw the catch block rethrows,
    // so this value is never read then.
    UploadEnd end = UploadEnd::stopped;
    try {
        // The report is filled in as the transfer runs, so a throw still leaves in it how far the
        // upload got; the callback turns each percent into one progress line, e.g. "Загрузка
        // изображения входа 2: 40%".
        end = upload_picture(
            link, bitmap, input, context.stop_flag(),
            [&](int percent) { context.output.progress(label + QString::number(percent) + QLatin1Char('%')); },
            &report);
    } catch (...) {
        // Clears the progress line before anything else is written to standard error, so the
        // failure line that run prints starts on a clean line.
        context.output.end_progress();
        // The partial state goes out as a human message only when the upload had started; with
        // --json the only failure output is the error object run writes.
        if (report.started && !context.options.json)
            context.output.message(QStringLiteral("Загрузка изображения входа %1 прервана: %2")
                                       .arg(input)
                                       .arg(upload_report_text(report)));
        // Rethrows the original exception unchanged, so failure_of still picks its kind and exit
        // status from its real type.
        throw;
    }
    context.output.end_progress();
    // A stopped end means the stop flag was seen. It becomes Interrupted, which failure_of maps to
    // the interrupted kind, and the message carries what the cut-off upload left.
    if (end == UploadEnd::stopped) {
        throw Interrupted(QStringLiteral("загрузка изображения входа %1 остановлена: %2")
                              .arg(input)
                              .arg(upload_report_text(report))
                              .toStdString());
    }
}

// Rebuilds the human summary from the result object: the mode name is turned back into its index
// for DEVICE_MODE, and speed appears only when set_input put it in, which it does for any mode
// other than 0.
QString input_summary(const QJsonObject& result)
{
    const int mode = input_mode_of_name(result.value("mode").toString());
    QString text = DEVICE_MODE.value(mode);
    if (result.contains("speed"))
        text += QStringLiteral(", скорость %1").arg(result.value("speed").toInt());
    return text + QStringLiteral("; имитация сигнала: %1; сирена: %2; приоритет: %3")
                      .arg(yes_no(result.value("imitation").toBool()), yes_no(result.value("siren").toBool()),
                           yes_no(result.value("priority").toBool()));
}

// ---------------------------------------------------------------- set-input

// What the display must hold after an input's send: that input, the priority
// and the brightness as sent, and the picture's width when one was uploaded;
// everything else as read back, so that only what was written is compared.
Profile expected_after_send(const SettingsForm& sent, int input, std::optional<int> picture_width,
                            const QVariantMap& read_back)
{
    // The input is 1 or 2, so the index is 0 or 1 and 1 - index is always the other input.
    const size_t index = static_cast<size_t>(input - 1);
    // Starting from what was read back means every field that was not written equals itself and
    // yields no difference.
    SettingsForm expected = settings_form_from_device(read_back);
    expected.inputs[index] = sent.inputs[index];
    // Only the other input's priority is taken from the sent form, because the --priority option
    // also sets the opposite value on the other input.
    expected.inputs[1 - index].priority = sent.inputs[1 - index].priority;
    expected.matrix_current = sent.matrix_current;
    expected.brightness = sent.brightness;
    Profile profile = profile_from_form(expected);
    if (picture_width) {
        // Pictures are compared by their width only.
        profile.inputs[index].picture = QImage(*picture_width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    }
    return profile;
}

// As a profile's apply: the display read back after the send, the outcome put
// into `result`; every field it did not take is printed, then ReadBackMismatch.
void read_back_input(const Context& context, ModbusInstrument& link, const SettingsForm& sent, int input,
                     std::optional<int> picture_width, QJsonObject& result)
{
    const QVariantMap read_back = read_settings_from_device(link);
    const std::vector<ProfileDifference> differences =
        profile_differences(expected_after_send(sent, input, picture_width, read_back), read_back);
    // Each difference becomes an object with field, expected and found, in the order
    // profile_differences returns them.
    QJsonArray listed;
    for (const ProfileDifference& difference : differences) {
        listed.append(
            QJsonObject{{"field", difference.field}, {"expected", difference.expected}, {"found", difference.found}});
    }
    // Overwrites the null verified and empty differences that set_input put in as placeholders.
    result.insert("verified", differences.empty());
    result.insert("differences", listed);
    if (differences.empty())
        return;
    // On a mismatch the result, with every differing field, is printed before the throw. Standard
    // output then holds the details and standard error the failure line, with the mismatch exit
    // status.
    context.output.result(result, [](const QJsonObject& done) {
        QStringList lines{
            QStringLiteral("Вход %1: дисплей хранит иное, чем записано:").arg(done.value("input").toInt())};
        for (const QJsonValue& value : done.value("differences").toArray()) {
            const QJsonObject difference = value.toObject();
            lines << QStringLiteral("  %1: записано %2, на дисплее %3")
                         .arg(difference.value("field").toString(), difference.value("expected").toString(),
                              difference.value("found").toString());
        }
        return lines;
    });
    throw ReadBackMismatch(QStringLiteral("Дисплей не принял настройки входа %1 (отличий: %2)")
                               .arg(input)
                               .arg(differences.size())
                               .toStdString());
}

void set_input(const Context& context)
{
    // The first positional argument must be 1 or 2; anything else is a usage error before the port
    // is opened.
    const int input = context.number_argument(0, QStringLiteral("вход"), 1, 2);
    const QCommandLineParser& parser = context.parser;
    std::optional<int> mode;
    if (parser.isSet("mode")) {
        mode = input_mode_of_name(parser.value("mode"));
        // A negative index is how input_mode_of_name reports an unknown name.
        if (*mode < 0)
            throw UsageError(QStringLiteral("--mode: ожидается static, flashing или ticker, получено «%1»")
                                 .arg(parser.value("mode"))
                                 .toStdString());
    }
    std::optional<int> speed;
    // Speed is 1-based on the command line and bounded by the size of FLASHING_MODE_SPEED; it is
    // stored 0-based below.
    if (parser.isSet("speed"))
        speed = context.number_option("speed", 1, static_cast<int>(FLASHING_MODE_SPEED.size()));
    // Gives nullopt for an option that was not given, so the polled value of that switch stays as
    // it is.
    const auto switch_option = [&parser](const char* name) -> std::optional<bool> {
        if (!parser.isSet(name))
            return std::nullopt;
        return parse_switch(parser.value(name), QStringLiteral("--") + QLatin1String(name));
    };
    const std::optional<bool> imitation = switch_option("imitation");
    const std::optional<bool> siren = switch_option("siren");
    const std::optional<bool> priority = switch_option("priority");
    if (parser.isSet("picture") && parser.isSet("black"))
        throw UsageError("set-input: --picture и --black вместе не задаются");
    // The picture is read before anything is sent: a bad file sends nothing.
    std::optional<PictureBitmap> picture;
    if (parser.isSet("picture"))
        picture = display_bitmap_of_file(parser.value("picture"));
    if (parser.isSet("black"))
        picture = BLACK_PICTURE_BITMAP;
    const bool verify = !parser.isSet("no-verify");

    // As an operator does it: poll, change the input's controls, send.
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    // The form starts from the display's polled settings, so only the options that were given
    // change anything.
    const DevicePoll poll = poll_device(*link);
    SettingsForm form = settings_form_from_device(poll.settings);
    InputForm& shown = form.inputs[static_cast<size_t>(input - 1)];
    if (mode)
        shown.mode = *mode;
    if (speed)
        shown.speed = *speed - 1;
    if (imitation)
        shown.imitation = *imitation;
    if (siren)
        shown.siren = *siren;
    // set_input_priority takes the whole form because the priority of one input also changes the
    // other.
    if (priority)
        set_input_priority(form, input, *priority);
    // The record is first filled from the poll and then overlaid with the form, so fields the form
    // does not hold keep their polled values when the block is written.
    DeviceSettings record;
    take_polled_settings(poll.settings, record);
    read_settings_form(form, record);
    set_input_settings(*link, record, input);

    QJsonArray block;
    // The written settings block, word by word, goes into the JSON result.
    for (const int64_t word : settings_block(record))
        block.append(static_cast<int>(word));
    // picture is null until an upload happens, so the key is present in every result.
    QJsonObject result{
        {"input", input},
        {"mode", input_mode_name(shown.mode)},
        {"imitation", shown.imitation},
        {"siren", shown.siren},
        {"priority", shown.priority},
        {"settings_block", block},
        {"picture", QJsonValue()},
    };
    if (shown.mode != 0)
        result.insert("speed", shown.speed + 1);
    std::optional<int> picture_width;
    // The picture is uploaded only after the settings have been written.
    if (picture) {
        upload(context, *link, *picture, input);
        picture_width = width_of(*picture);
        result.insert("picture", QJsonObject{{"width", *picture_width}});
    }
    result.insert("verified", QJsonValue());
    result.insert("differences", QJsonArray());
    // With --no-verify, verified stays null and the human line reads "(без проверки)".
    if (verify)
        read_back_input(context, *link, form, input, picture_width, result);
    context.output.result(result, [](const QJsonObject& done) {
        QStringList lines{QStringLiteral("Вход %1: настройки записаны%2: %3")
                              .arg(done.value("input").toInt())
                              .arg(done.value("verified").isNull() ? QStringLiteral(" (без проверки)")
                                                                   : QStringLiteral(" и проверены"))
                              .arg(input_summary(done))};
        // The picture line is printed only when set_input inserted a picture object, which means
        // an upload took place.
        if (done.value("picture").isObject()) {
            lines << QStringLiteral("Изображение %1×%2 загружено")
                         .arg(done.value("picture").toObject().value("width").toInt())
                         .arg(IMAGE_MAX_HEIGHT_IN_PIXELS);
        }
        return lines;
    });
}

// ---------------------------------------------------------------- upload, show, fill

// The picture of a file, or of --text drawn as render-text draws it.
PictureBitmap upload_bitmap(const Context& context)
{
    // Exactly one source is allowed. The arguments are the input plus an optional file, so a size
    // of 2 means a file was given. text == (size == 2) is true when both are given ("upload 1
    // a.png --text X") and when neither is ("upload 1").
    const bool text = context.parser.isSet(QStringLiteral("text"));
    if (text == (context.arguments.size() == 2))
        throw UsageError("upload: задайте либо ФАЙЛ, либо --text ТЕКСТ");
    if (!text)
        return display_bitmap_of_file(context.arguments.at(1));
    // Each --text occurrence is one value; a repeated option gives a second line, as its
    // description says.
    return rgb_bitmap(render_whole_text(text_of_options(context, context.parser.values(QStringLiteral("text")))));
}

// The bitmap is built before connecting, so a bad file or bad text options fail without opening
// the port.
void upload_file(const Context& context)
{
    const int input = context.number_argument(0, QStringLiteral("вход"), 1, 2);
    const PictureBitmap bitmap = upload_bitmap(context);
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    upload(context, *link, bitmap, input);
    context.output.result(QJsonObject{{"input", input}, {"width", width_of(bitmap)}}, [](const QJsonObject& done) {
        return QStringList{QStringLiteral("Изображение %1×%2 загружено на вход %3")
                               .arg(done.value("width").toInt())
                               .arg(IMAGE_MAX_HEIGHT_IN_PIXELS)
                               .arg(done.value("input").toInt())};
    });
}

void show(const Context& context)
{
    // The file is read before connecting; the human message says the picture lasts only until the
    // display restarts.
    const PictureBitmap bitmap = display_bitmap_of_file(context.arguments.at(0));
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    display_picture(*link, bitmap);
    context.output.result(QJsonObject{{"width", width_of(bitmap)}}, [](const QJsonObject& done) {
        return QStringList{QStringLiteral("Изображение %1×%2 показано (до перезагрузки дисплея)")
                               .arg(done.value("width").toInt())
                               .arg(IMAGE_MAX_HEIGHT_IN_PIXELS)};
    });
}

void fill(const Context& context)
{
    const QString colour = context.arguments.at(0);
    // Only the five table names are accepted; the error lists them, e.g. "red, green, blue, white,
    // black".
    if (!fill_colour_names().contains(colour)) {
        throw UsageError(QStringLiteral("fill: цвет «%1» не из списка %2")
                             .arg(colour, fill_colour_names().join(QStringLiteral(", ")))
                             .toStdString());
    }
    // The window's colour buttons send the brightness of its form first: the
    // display's own after a poll.
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    const DevicePoll poll = poll_device(*link);
    // The threshold sent is the polled form's matrix_current; the result reports it under
    // power_threshold and the message calls it brightness.
    const int threshold = settings_form_from_device(poll.settings).matrix_current;
    set_power_threshold_global(*link, threshold);
    display_picture(*link, screen_fill_bitmap(screen_colour(colour)));
    context.output.result(QJsonObject{{"color", colour}, {"power_threshold", threshold}}, [](const QJsonObject& done) {
        return QStringList{QStringLiteral("Экран залит %1 цветом (яркость %2)")
                               .arg(fill_colour_text(done.value("color").toString()))
                               .arg(done.value("power_threshold").toInt())};
    });
}

// The upload command takes --text plus every option text_options supplies for drawing that text.
std::vector<QCommandLineOption> upload_options()
{
    std::vector<QCommandLineOption> options{QCommandLineOption(
        "text", QStringLiteral("текст вместо файла; повторённый — вторая строка"), QStringLiteral("ТЕКСТ"))};
    for (QCommandLineOption& option : text_options())
        options.push_back(std::move(option));
    return options;
}

}  // namespace

// Each entry gives the name, the synopsis, the description, the command's options, the two
// argument counts and the handler run calls; upload's counts 1 and 2 allow the input alone with
// --text, or the input and a file.
std::vector<Subcommand> writing_subcommands()
{
    return {
        {QStringLiteral("set-input"), QStringLiteral("1|2"),
         QStringLiteral("настройки входа (заданные меняются, прочие остаются) и его изображение, с проверкой"),
         {
             QCommandLineOption("mode", QStringLiteral("режим: static, flashing, ticker"), QStringLiteral("РЕЖИМ")),
             QCommandLineOption("speed", QStringLiteral("скорость мигания или бегущей строки, 1..10"),
                                QStringLiteral("K")),
             QCommandLineOption("imitation", QStringLiteral("имитация сигнала: 0 или 1"), QStringLiteral("0|1")),
             QCommandLineOption("siren", QStringLiteral("сирена: 0 или 1"), QStringLiteral("0|1")),
             QCommandLineOption("priority", QStringLiteral("приоритет входа: 0 или 1 (у другого входа — обратное)"),
                                QStringLiteral("0|1")),
             QCommandLineOption("picture", QStringLiteral("загрузить изображение (BMP, PNG, JPEG; подгоняется "
                                                          "к 16 строкам и 48..512 столбцам)"),
                                QStringLiteral("ФАЙЛ")),
             QCommandLineOption("black", QStringLiteral("загрузить чёрное изображение 48×16")),
             QCommandLineOption("no-verify", QStringLiteral("не читать настройки обратно для проверки (быстрее)")),
         },
         1, 1, set_input},
        {QStringLiteral("upload"), QStringLiteral("1|2 ФАЙЛ | 1|2 --text ТЕКСТ"),
         QStringLiteral("загрузка изображения на вход: из файла или текст, нарисованный как в render-text"),
         upload_options(), 1, 2, upload_file},
        {QStringLiteral("show"), QStringLiteral("ФАЙЛ"),
         QStringLiteral("временный показ изображения (без сохранения)"), {}, 1, 1, show},
        {QStringLiteral("fill"), QStringLiteral("red|green|blue|white|black"), QStringLiteral("залить экран цветом"), {},
         1, 1, fill},
    };
}

}  // namespace ctl
