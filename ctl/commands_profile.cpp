// lumta-ctl profile save|apply: a display's settings and pictures to a file and back.

#include "core/globals.h"
#include "core/picture_files.h"
#include "ctl/ctl.h"
#include "protocol/modbus.h"
#include "services/profile/profile.h"

#include <QJsonArray>

using namespace services;

namespace ctl {

namespace {

// "-" names standard output (save) or standard input (apply); a file of that name is "./-".
const QString STANDARD_STREAM = QStringLiteral("-");

// The profile's place in messages: its file, or standard input.
QString profile_source(const QString& path)
{
    // Both read_profile and the messages of apply pass their path through here, so any text about
    // standard input is worded the same way everywhere.
    return path == STANDARD_STREAM ? QStringLiteral("со стандартного ввода") : path;
}

Profile read_profile(const Context& context, const QString& path)
{
    if (path != STANDARD_STREAM)
        return read_profile_file(path);
    // context.streams.in is a callable that may be empty. When it is, a ProfileError is thrown
    // before anything is read.
    if (!context.streams.in)
        throw ProfileError("Стандартный ввод недоступен: профиль не прочитан");
    // The callable is asked for at most PROFILE_MAX_BYTES bytes.
    const QByteArray json = context.streams.in(PROFILE_MAX_BYTES);
    // Input longer than PROFILE_MAX_BYTES is refused with a ProfileError naming the limit and is
    // never handed to the JSON parser.
    if (json.size() > PROFILE_MAX_BYTES) {
        throw ProfileError(QStringLiteral("Стандартный ввод не профиль дисплея: больше %1 байт")
                               .arg(PROFILE_MAX_BYTES)
                               .toStdString());
    }
    // profile_source(path) tells profile_from_json which name to use in its own error messages.
    return profile_from_json(json, profile_source(path));
}

// Builds the JSON form of a profile that result output carries and that summary_lines turns into
// text. A picture is reduced to its width, and an input without a picture gets a null
// picture_width. Clock fields are grouped under "clock", and the digit colour is a three-element
// array in the order of digits_color.
QJsonObject summary(const Profile& profile)
{
    QJsonArray inputs;
    for (const ProfileInput& input : profile.inputs) {
        inputs.append(QJsonObject{
            {"mode", input_mode_name(input.mode)},
            {"speed", input.speed},
            {"imitation", input.imitation},
            {"siren", input.siren},
            {"picture_width", input.picture ? QJsonValue(input.picture->width()) : QJsonValue()},
        });
    }
    return {
        {"inputs", inputs},
        {"priority_input", profile.priority_input},
        {"power_threshold", profile.power_threshold},
        {"clock",
         QJsonObject{{"show", profile.time_on_display},
                     {"mode", profile.time_mode},
                     {"brightness_adjustment", profile.time_brightness_adjustment},
                     {"digits_color",
                      QJsonArray{profile.digits_color[0], profile.digits_color[1], profile.digits_color[2]}}}},
    };
}

// Works only from the JSON that summary made, because output.result hands its text callback the
// JSON object and not the Profile. Inputs are numbered from 1 (index + 1), and the speed is added
// only when the mode is not 0. A picture shows as width×IMAGE_MAX_HEIGHT_IN_PIXELS. A null width
// is shown as the display keeping its current picture.
QStringList summary_lines(const QJsonObject& profile)
{
    QStringList lines;
    const QJsonArray inputs = profile.value("inputs").toArray();
    for (int index = 0; index < inputs.size(); ++index) {
        const QJsonObject input = inputs.at(index).toObject();
        // The mode name is turned back into its number, both to look it up in DEVICE_MODE and to
        // test for mode 0, which has no speed.
        const int mode = input_mode_of_name(input.value("mode").toString());
        const QJsonValue width = input.value("picture_width");
        lines << QStringLiteral("  вход %1: %2%3; имитация сигнала: %4; сирена: %5; изображение: %6")
                     .arg(index + 1)
                     .arg(DEVICE_MODE.value(mode),
                          mode == 0 ? QString() : QStringLiteral(", скорость %1").arg(input.value("speed").toInt()),
                          yes_no(input.value("imitation").toBool()), yes_no(input.value("siren").toBool()),
                          width.isNull() ? QStringLiteral("нет (остаётся прежнее)")
                                         : QStringLiteral("%1×%2").arg(width.toInt()).arg(IMAGE_MAX_HEIGHT_IN_PIXELS));
    }
    const QJsonObject clock = profile.value("clock").toObject();
    // QJsonArray::at past the end gives an undefined value whose toInt is 0, so a missing colour
    // prints as 0,0,0.
    const QJsonArray colour = clock.value("digits_color").toArray();
    lines << QStringLiteral("  приоритет: вход %1; яркость: %2")
                 .arg(profile.value("priority_input").toInt())
                 .arg(profile.value("power_threshold").toInt());
    lines << QStringLiteral("  часы: показ: %1; режим: %2; подстройка яркости: %3; цвет цифр: %4,%5,%6")
                 .arg(yes_no(clock.value("show").toBool()))
                 .arg(clock.value("mode").toInt())
                 .arg(yes_no(clock.value("brightness_adjustment").toBool()))
                 .arg(colour.at(0).toInt())
                 .arg(colour.at(1).toInt())
                 .arg(colour.at(2).toInt());
    return lines;
}

// Reads the optional pictures, then connects, polls the display and converts its settings into a
// Profile with those pictures. Writes either the bare profile JSON to standard output ("-") or a
// file followed by a summary.
void save(const Context& context, const QString& path)
{
    // The pictures come from files (a display cannot give its own back), read
    // before anything is asked of the display.
    std::array<std::optional<QImage>, 2> pictures;
    // Inputs 1 and 2 map to the options picture1 and picture2 and to array slots 0 and 1.
    for (int input = 1; input <= 2; ++input) {
        const QString option = QStringLiteral("picture%1").arg(input);
        // An option that is not given leaves its slot empty, and fit_to_display runs only on
        // pictures that were given.
        if (context.parser.isSet(option))
            pictures[static_cast<size_t>(input - 1)] = fit_to_display(read_picture_file(context.parser.value(option)).image);
    }
    // The connection is made only after both picture files have been read, so a bad picture file
    // stops the command before the port is touched.
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    // The settings returned by poll_device are the only source for everything in the profile
    // except the pictures.
    Profile profile = profile_from_device(poll_device(*link).settings);
    // Every slot is assigned, so an input without --pictureN ends with an empty picture whatever
    // profile_from_device put there.
    for (size_t index = 0; index < 2; ++index)
        profile.inputs[index].picture = pictures[index];
    if (path == STANDARD_STREAM) {
        // Standard output carries the profile alone, for a pipe or a redirection.
        context.output.document(profile_json(profile));
        return;
    }
    // The file is written before anything is printed, so the "written" lines appear only after
    // write_profile_file has returned.
    write_profile_file(profile, path);
    // output.result receives the JSON object and a callback that builds the text lines from that
    // same object: a header naming the file, then summary_lines.
    context.output.result(QJsonObject{{"file", path}, {"profile", summary(profile)}}, [](const QJsonObject& done) {
        return QStringList{QStringLiteral("Профиль записан в %1:").arg(done.value("file").toString())} +
               summary_lines(done.value("profile").toObject());
    });
}

// Refuses the picture options, reads the whole profile, connects, runs apply_profile and maps its
// end to output. A mismatch prints the differences and rethrows. Any other failure prints how far
// it got and rethrows. A stop throws Interrupted, and success prints the summary.
void apply(const Context& context, const QString& path)
{
    // In apply the pictures come only from the profile file, so the save-only options are a usage
    // error rather than being silently ignored.
    if (context.parser.isSet("picture1") || context.parser.isSet("picture2"))
        throw UsageError("profile apply: изображения берутся из профиля, --picture1 и --picture2 не задаются");
    // A damaged profile is refused here, before the link is made.
    const Profile profile = read_profile(context, path);
    const std::unique_ptr<ModbusInstrument> link = context.connect();
    // long_work lives until apply returns, so it covers the connection and every exit path,
    // including the rethrows.
    const Context::LongWork long_work(context);
    QJsonArray differences;
    // stopped becomes true only when apply_profile ends with ProfileApplyEnd::stopped. Every other
    // way out of the call is an exception.
    bool stopped = false;
    ProfileApplyReport report;
    try {
        // report is filled in by apply_profile as it goes, so the failure and stop messages below
        // can say what was already done. The {} argument passes a default-constructed value.
        stopped = apply_profile(
                      *link, profile, context.stop_flag(),
                      [&context](const QString& step, int percent) {
                          // Each step is printed as the step name and its percent, e.g. step
                          // "часы" at 40 gives "Профиль: часы 40%".
                          context.output.progress(QStringLiteral("Профиль: %1 %2%").arg(step).arg(percent));
                      },
                      {}, &report) == ProfileApplyEnd::stopped;
    } catch (const ProfileMismatchError& mismatch) {
        // Each difference becomes a row holding the field, the expected value, the value found and
        // a ready-made sentence from difference_text.
        for (const ProfileDifference& difference : mismatch.differences()) {
            differences.append(QJsonObject{{"field", difference.field},
                                           {"expected", difference.expected},
                                           {"found", difference.found},
                                           {"text", difference_text(difference)}});
        }
        // The differences are output with applied false before the exception goes on. This lets a
        // JSON caller see exactly which fields disagree.
        context.output.result(QJsonObject{{"file", path}, {"applied", false}, {"differences", differences}},
                              [](const QJsonObject& done) {
                                  QStringList lines{QStringLiteral("Дисплей хранит иное, чем профиль %1:")
                                                        .arg(profile_source(done.value("file").toString()))};
                                  for (const QJsonValue& value : done.value("differences").toArray())
                                      lines << QStringLiteral("  ") + value.toObject().value("text").toString();
                                  return lines;
                              });
        // This rethrow leaves the whole try statement. The catch (...) below does not see it, so a
        // mismatch never gets the "applied partially" message.
        throw;
    } catch (...) {
        // What was written before the failure stays on the display.
        context.output.end_progress();
        // In JSON mode no extra message is printed, and the exception alone reports the failure.
        if (!context.options.json)
            context.output.message(QStringLiteral("Профиль %1 применён не полностью. %2")
                                       .arg(profile_source(path), profile_apply_report_text(report)));
        throw;
    }
    // Progress is closed on both the stopped and the finished path, before either result or
    // exception.
    context.output.end_progress();
    // A stop is turned into Interrupted carrying the report text, so the caller learns which steps
    // already reached the display.
    if (stopped) {
        throw Interrupted(QStringLiteral("применение профиля %1 остановлено. %2")
                              .arg(profile_source(path), profile_apply_report_text(report))
                              .toStdString());
    }
    // differences is still empty here, because it is filled only in the mismatch handler.
    context.output.result(
        QJsonObject{{"file", path}, {"applied", true}, {"differences", differences}, {"profile", summary(profile)}},
        [](const QJsonObject& done) {
            return QStringList{QStringLiteral("Профиль %1 применён, дисплей проверен:")
                                   .arg(profile_source(done.value("file").toString()))} +
                   summary_lines(done.value("profile").toObject());
        });
}

// at(1) needs two arguments. profile_subcommands registers the command with the values 2, 2 next
// to the usage text "save|apply ФАЙЛ".
void profile(const Context& context)
{
    // The action must be exactly "save" or "apply". Anything else ends in a UsageError that quotes
    // what was given.
    const QString action = context.arguments.at(0);
    const QString path = context.arguments.at(1);
    if (action == QLatin1String("save"))
        save(context, path);
    else if (action == QLatin1String("apply"))
        apply(context, path);
    else
        throw UsageError(QStringLiteral("profile: ожидается save или apply, получено «%1»").arg(action).toStdString());
}

}  // namespace

// picture1 and picture2 are registered for the whole command but are accepted only by save. apply
// rejects them with a UsageError.
std::vector<Subcommand> profile_subcommands()
{
    return {
        {QStringLiteral("profile"), QStringLiteral("save|apply ФАЙЛ"),
         QStringLiteral("профиль: дисплей в файл (save) и из файла с проверкой (apply); «-» — стандартный вывод "
                        "или ввод"),
         {
             QCommandLineOption("picture1", QStringLiteral("save: изображение входа 1 для профиля"),
                                QStringLiteral("ФАЙЛ")),
             QCommandLineOption("picture2", QStringLiteral("save: изображение входа 2 для профиля"),
                                QStringLiteral("ФАЙЛ")),
         },
         2, 2, profile},
    };
}

}  // namespace ctl
