// lumta-ctl: global options, the subcommand table, and failures to exit statuses.

#include "ctl/ctl.h"

#include "core/command_line_fault.h"
#include "core/file_errors.h"
#include "core/globals.h"
#include "core/utils.h"
#include "core/version.h"
#include "protocol/link_address.h"
#include "protocol/modbus.h"
#include "services/profile/profile.h"
#include "protocol/serial_latency.h"
#include "services/traffic_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <optional>

using namespace services;

namespace ctl {

namespace {

// Used as the program name in front of parsed arguments and as the prefix of each plain-text error
// line.
const char* const PROGRAM = "lumta-ctl";

// main_help puts one row per subcommand between this head and HELP_TAIL; the global options are
// described only here, since their QCommandLineOption descriptions are empty.
const QString HELP_HEAD = QStringLiteral(
    "Использование: lumta-ctl --port ПОРТ [параметры] КОМАНДА [аргументы]\n"
    "\n"
    "Всё, что главное окно конфигуратора делает с дисплеем, из командной строки:\n"
    "те же запросы в том же порядке. Результат — на стандартный вывод (с --json —\n"
    "по объекту JSON в строке), ошибки — на стандартный поток ошибок.\n"
    "\n"
    "Параметры:\n"
    "  --port ПОРТ        последовательный порт дисплея (обязательно): /dev/ttyUSB0, COM3;\n"
    "                     дисплей за шлюзом Ethernet: tcp://УЗЕЛ:ПОРТ (Modbus TCP) или\n"
    "                     rtu-tcp://УЗЕЛ:ПОРТ (кадры RTU поверх TCP); скорость там задаёт шлюз\n"
    "  --baud БИТ/С       скорость: 2400, 4800, 9600, 19200, 38400, 115200 (по умолчанию 115200)\n"
    "  --address N        адрес Modbus дисплея, 1..247 (по умолчанию 127)\n"
    "  --timeout МС       время ожидания ответа, мс (по умолчанию 300)\n"
    "  --json             результат в JSON; ошибка — объектом JSON на стандартный поток ошибок\n"
    "  --verbose          каждый обмен с дисплеем — строкой на стандартный поток ошибок\n"
    "  --help             эта справка; КОМАНДА --help — справка по команде\n"
    "  --version          версия программы\n"
    "\n"
    "Команды:\n");

const QString HELP_TAIL = QStringLiteral(
    "\n"
    "Коды завершения: 0 — выполнено; 2 — ошибка в командной строке; 3 — дисплей не ответил;\n"
    "4 — неверный ответ или ответ-исключение; 5 — ошибка последовательного порта; 6 — файл\n"
    "не читается или не пишется; 7 — дисплей, прочитанный после записи (set-input, profile apply),\n"
    "хранит иное; 8 — дисплей не стал готов к команде (регистр команд остался занят или не\n"
    "читается); 9 — проверка линии (line-check) нашла неполадки; 10 — не найдено (production\n"
    "history: о номере в базе выпуска записей нет); 130 — остановлено по Ctrl+C; 1 — прочие ошибки.\n");

// Groups are joined in this fixed order, which is the order of the main help. find_if in run takes
// the first entry with a matching name.
std::vector<Subcommand> all_subcommands()
{
    std::vector<Subcommand> table;
    for (auto group : {reading_subcommands, writing_subcommands, device_subcommands, scan_subcommands,
                       profile_subcommands, production_subcommands, picture_subcommands,
                       service_subcommands}) {
        for (Subcommand& subcommand : group())
            table.push_back(std::move(subcommand));
    }
    return table;
}

// --help also answers to -h; the value names matter only to the parser, since the help text is
// written out in HELP_HEAD.
std::vector<QCommandLineOption> global_options()
{
    return {
        QCommandLineOption(QStringLiteral("port"), QString(), QStringLiteral("ПОРТ")),
        QCommandLineOption(QStringLiteral("baud"), QString(), QStringLiteral("БИТ/С")),
        QCommandLineOption(QStringLiteral("address"), QString(), QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("timeout"), QString(), QStringLiteral("МС")),
        QCommandLineOption(QStringLiteral("json")),
        QCommandLineOption(QStringLiteral("verbose")),
        QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}),
        QCommandLineOption(QStringLiteral("version")),
    };
}

// Each head is padded to 40 characters. "fill red|green|blue|white|black" has 31, so its
// description follows on the same line. A head of 40 or more ends its own line, and the
// description is indented by 42 spaces so it lines up with the rest. trimmed() drops the trailing
// space left by an empty synopsis.
QString main_help(const std::vector<Subcommand>& table)
{
    QString text = HELP_HEAD;
    constexpr int column = 40;
    for (const Subcommand& subcommand : table) {
        const QString head = QStringLiteral("%1 %2").arg(subcommand.name, subcommand.syntax).trimmed();
        // A long synopsis stands on a line of its own.
        text += head.size() < column ? QStringLiteral("  ") + head.leftJustified(column)
                                     : QStringLiteral("  ") + head + '\n' + QString(column + 2, QLatin1Char(' '));
        text += QLatin1Char(' ') + subcommand.description + '\n';
    }
    return text + HELP_TAIL;
}

// "--port ПОРТ " is shown only for subcommands that need a port; each option is listed by its
// first name and value name, padded to 22 characters.
QString subcommand_help(const Subcommand& subcommand)
{
    QString text = QStringLiteral("Использование: lumta-ctl %1[параметры] %2 %3\n\n%4\n")
                       .arg(subcommand.needs_port ? QStringLiteral("--port ПОРТ ") : QString(), subcommand.name,
                            subcommand.syntax, subcommand.description);
    if (!subcommand.options.empty()) {
        text += QStringLiteral("\nПараметры команды:\n");
        for (const QCommandLineOption& option : subcommand.options) {
            const QString head = QStringLiteral("--") + option.names().first() +
                                 (option.valueName().isEmpty() ? QString() : QLatin1Char(' ') + option.valueName());
            text += QStringLiteral("  ") + head.leftJustified(22) + QLatin1Char(' ') + option.description() + '\n';
        }
    }
    return text + QStringLiteral("\nОбщие параметры: lumta-ctl --help\n");
}

void add_options(QCommandLineParser& parser, const std::vector<QCommandLineOption>& options)
{
    for (const QCommandLineOption& option : options)
        parser.addOption(option);
}

// The port is required only when the subcommand needs it; options that were not given keep
// GlobalOptions' own defaults. Address is bounded to 1..247 and timeout to 1..60000 ms.
GlobalOptions read_global_options(const QCommandLineParser& parser, bool needs_port)
{
    GlobalOptions options;
    options.port = parser.value(QStringLiteral("port"));
    if (options.port.isEmpty() && needs_port)
        throw UsageError("не задан порт: --port ПОРТ");
    if (parser.isSet(QStringLiteral("baud")))
        options.baudrate = parse_baudrate(parser.value(QStringLiteral("baud")), QStringLiteral("--baud"));
    if (parser.isSet(QStringLiteral("address")))
        options.address = parse_number(parser.value(QStringLiteral("address")), QStringLiteral("--address"), 1, 247);
    if (parser.isSet(QStringLiteral("timeout")))
        options.timeout_ms = parse_number(parser.value(QStringLiteral("timeout")), QStringLiteral("--timeout"), 1, 60000);
    options.json = parser.isSet(QStringLiteral("json"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    return options;
}

// Function codes 3, 4 and 6 are Modbus read holding registers, read input registers and write
// single register; any other code is described as a multi-register write. A range runs from first
// to first + count - 1, e.g. first 100 with count 4 gives 100..103.
QString register_text(const Exchange& exchange)
{
    switch (exchange.function_code) {
    case 3:
        return QStringLiteral("чтение регистра %1").arg(exchange.first_register);
    case 4:
        return QStringLiteral("чтение входных регистров %1..%2")
            .arg(exchange.first_register)
            .arg(exchange.first_register + exchange.count - 1);
    case 6:
        return QStringLiteral("запись регистра %1").arg(exchange.first_register);
    default:
        return QStringLiteral("запись регистров %1..%2")
            .arg(exchange.first_register)
            .arg(exchange.first_register + exchange.count - 1);
    }
}

// The request a link failure names itself wins over the last failed
// exchange: what follows a failure (an upload's wait and restart) may fail too.
std::optional<Exchange> failed_request(std::exception_ptr error, const std::optional<Exchange>& last_failed)
{
    // Rethrowing is the only way to inspect the type behind an exception_ptr. Anything that is not
    // a ModbusError, or one that names no request, falls back to the last failed exchange.
    try {
        std::rethrow_exception(error);
    } catch (const ModbusError& failure) {
        if (const auto& request = failure.request()) {
            Exchange named;
            named.function_code = request->function_code;
            named.first_register = request->first_register;
            named.count = request->count;
            return named;
        }
    } catch (...) {
    }
    return last_failed;
}

// The exit status, the one line that tells a failure, and its kind in a word (for --json).
struct Failure {
    // Exit status from exit_status(kind).
    int status;
    QString line;
    // The JSON kind name; "other" unless failure_of sets it.
    QString kind = QStringLiteral("other");
};

// The catch clauses are tried in order, so the command's own exception types are matched before
// the std::exception clause, where failure_kind classifies the rest. A non-standard exception
// keeps the other kind with a fixed line.
Failure failure_of(std::exception_ptr error, const GlobalOptions* options, const std::optional<Exchange>& failed)
{
    FailureKind kind = FailureKind::other;
    QString line;
    try {
        std::rethrow_exception(error);
    } catch (const UsageError& usage) {
        kind = FailureKind::usage;
        line = QString::fromUtf8(usage.what());
    } catch (const Interrupted& interrupted) {
        kind = FailureKind::interrupted;
        line = QString::fromUtf8(interrupted.what());
    } catch (const LineNotInOrder& faults) {
        kind = FailureKind::line_faults;
        line = QString::fromUtf8(faults.what());
    } catch (const ReadBackMismatch& mismatch) {
        kind = FailureKind::mismatch;
        line = QString::fromUtf8(mismatch.what());
    } catch (const NotFound& missing) {
        kind = FailureKind::not_found;
        line = QString::fromUtf8(missing.what());
    } catch (const std::exception& other) {
        kind = failure_kind(error);
        line = QString::fromUtf8(other.what());
    } catch (...) {
        line = QStringLiteral("непредвиденная ошибка");
    }
    // An answer that did not come or was wrong names its request.
    if (failed && (kind == FailureKind::no_answer || kind == FailureKind::invalid_answer ||
                   kind == FailureKind::exception_answer))
        line += QStringLiteral("; запрос: ") + register_text(*failed);
    // A no-answer on a network port gets the gateway hint. On a serial port it gets the speed,
    // e.g. "(115200 бит/с; …)". Both hints need options, which is null when reading the global
    // options itself failed.
    if (kind == FailureKind::no_answer && options && is_network_port(options->port)) {
        // The speed is the gateway's setting: --baud changes nothing there.
        line += QStringLiteral(" (за шлюзом; проверьте адрес и настройки шлюза, поиск: lumta-ctl --port %1 scan)")
                    .arg(options->port);
    } else if (kind == FailureKind::no_answer && options) {
        line += QStringLiteral(" (%1 бит/с; проверьте адрес и скорость, поиск: lumta-ctl --port %2 scan)")
                    .arg(options->baudrate)
                    .arg(options->port);
    }
    // One Failure carries everything run's fail lambda needs: the status, the line and the kind's
    // name.
    return {exit_status(kind), line, failure_kind_name(kind)};
}

}  // namespace

// ---------------------------------------------------------------- output

Output::Output(Streams streams, bool json) : streams_(std::move(streams)), json_(json) {}

// The text is built before the lock is taken, so the human callback runs outside the mutex. With
// --json the result is one compact object per line; otherwise each human line ends in a newline.
void Output::result(const QJsonObject& result, const std::function<QStringList(const QJsonObject&)>& human)
{
    QByteArray text;
    if (json_) {
        text = QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
    } else {
        for (const QString& line : human(result))
            text += line.toUtf8() + '\n';
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    clear_progress_locked();
    streams_.out(text);
}

// Messages go to standard error and first erase any progress line, so they never run into it.
void Output::message(const QString& line)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    clear_progress_locked();
    streams_.err(line.toUtf8() + '\n');
}

// Goes through message, so a notice is on standard error in both modes: as a compact object with
// --json, or as the line otherwise.
void Output::notice(const QJsonObject& object, const QString& line)
{
    message(json_ ? QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) : line);
}

// Raw bytes go to standard output unchanged, with no newline added.
void Output::document(const QByteArray& bytes)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    clear_progress_locked();
    streams_.out(bytes);
}

// Shown only on a terminal. "\r" returns to the start of the line and "\033[K" erases the rest, so
// each new percent overwrites the last.
void Output::progress(const QString& line)
{
    if (!streams_.err_is_terminal)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    streams_.err("\r" + line.toUtf8() + "\033[K");
    progress_shown_ = true;
}

void Output::end_progress()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    clear_progress_locked();
}

// The caller must hold mutex_. The line is erased only if one is shown, so plain output never gets
// stray control codes.
void Output::clear_progress_locked()
{
    if (progress_shown_) {
        streams_.err("\r\033[K");
        progress_shown_ = false;
    }
}

// ---------------------------------------------------------------- context and parsing helpers

const std::atomic<bool>& Context::stop_flag() const
{
    // With no stop flag supplied, callers get a static flag that nothing sets, so a stop is never
    // seen.
    static const std::atomic<bool> never{false};
    return stop_control.flag ? *stop_control.flag : never;
}

Context::LongWork::LongWork(const Context& context) : control_(context.stop_control)
{
    if (control_.catch_interrupts)
        control_.catch_interrupts(true);
}

Context::LongWork::~LongWork()
{
    if (control_.catch_interrupts)
        control_.catch_interrupts(false);
}

// The timeout is passed in seconds: 300 ms becomes 0.3.
std::unique_ptr<ModbusInstrument> Context::connect() const
{
    return std::make_unique<ModbusInstrument>(options.port, options.address, options.baudrate,
                                              options.timeout_ms / 1000.0);
}

int Context::number_option(const QString& name, int low, int high) const
{
    return parse_number(parser.value(name), QStringLiteral("--") + name, low, high);
}

// QStringList::value gives an empty string for a missing index, which fails parsing and becomes a
// usage error rather than an out-of-range access.
int Context::number_argument(int index, const QString& what, int low, int high) const
{
    return parse_number(arguments.value(index), what, low, high);
}

// Surrounding spaces are ignored. Empty or non-numeric text fails toInt, and so does any value
// outside low..high: "0" for --address gives a usage error that quotes the original text.
int parse_number(const QString& text, const QString& what, int low, int high)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high) {
        throw UsageError(QStringLiteral("%1: ожидается целое число от %2 до %3, получено «%4»")
                             .arg(what)
                             .arg(low)
                             .arg(high)
                             .arg(text)
                             .toStdString());
    }
    return value;
}

bool parse_switch(const QString& text, const QString& what)
{
    // Only the exact texts "0" and "1" are accepted, with no trimming.
    if (text == QLatin1String("0") || text == QLatin1String("1"))
        return text == QLatin1String("1");
    throw UsageError(QStringLiteral("%1: ожидается 0 или 1, получено «%2»").arg(what, text).toStdString());
}

// The trimmed text must equal one list entry exactly; the return value is the speed itself, not
// the table index.
int parse_baudrate(const QString& text, const QString& what)
{
    for (const auto& [speed, index] : BAUDRATES_LIST) {
        if (speed == text.trimmed())
            return speed.toInt();
    }
    QStringList speeds;
    for (const auto& entry : BAUDRATES_LIST)
        speeds << entry.first;
    throw UsageError(QStringLiteral("%1: скорость «%2» не из списка %3")
                         .arg(what, text, speeds.join(QStringLiteral(", ")))
                         .toStdString());
}

int baudrate_index(int baudrate)
{
    return code_table_value(BAUDRATES_LIST, QString::number(baudrate), "Скорость");
}

QString yes_no(bool value)
{
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

// Folders are tried in resource_folders order; a file that exists but does not parse is skipped,
// and the search goes on in the next folder.
std::optional<FoundResourceList> find_resource_list(const QString& file_name)
{
    // Read at each call: a command asks once per list.
    for (const QString& folder : resource_folders()) {
        const QString path = QDir(folder).filePath(file_name);
        if (QFileInfo::exists(path)) {
            if (std::optional<ResourceList> entries = read_pcb_versions(path))
                return FoundResourceList{path, std::move(*entries)};
        }
    }
    return std::nullopt;
}

// Empty when no list is found or the number has no entry in it.
QString resource_name(const QString& file_name, int number)
{
    const std::optional<FoundResourceList> list = find_resource_list(file_name);
    return list ? get_key(list->entries, number).value_or(QString()) : QString();
}

// ---------------------------------------------------------------- the program

int run(const QStringList& arguments, const Streams& streams, const StopControl& stop_control)
{
    const std::vector<Subcommand> table = all_subcommands();
    // A failure is one line on standard error, or with --json one object
    // naming the port and address as far as they are known.
    bool json = false;
    // Null until known; the JSON error object always carries both keys, null included.
    QJsonValue port;
    QJsonValue address;
    const auto fail = [&](const Failure& failure) {
        if (json) {
            const QJsonObject object{
                {"type", "error"},          {"exit_status", failure.status}, {"kind", failure.kind},
                {"message", failure.line}, {"port", port},                  {"address", address},
            };
            streams.err(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        } else if (failure.status == EXIT_USAGE) {
            streams.err(QStringLiteral("%1: %2\nПодробнее: lumta-ctl --help\n").arg(PROGRAM, failure.line).toUtf8());
        } else {
            streams.err(QStringLiteral("%1: %2\n").arg(PROGRAM, failure.line).toUtf8());
        }
        return failure.status;
    };
    const auto usage_failure = [&fail](const QString& text) {
        return fail({exit_status(FailureKind::usage), text, failure_kind_name(FailureKind::usage)});
    };
    // Help and version output can fail to write; a FileError then returns the file status instead
    // of success.
    const auto print = [&](const QString& text) {
        try {
            streams.out(text.toUtf8());
            return static_cast<int>(EXIT_DONE);
        } catch (const FileError& error) {
            return fail({exit_status(FailureKind::file), QString::fromUtf8(error.what()), failure_kind_name(FailureKind::file)});
        }
    };

    // First the name of the subcommand, with every option known, so that options
    // may stand before or after it; then the line again with the subcommand's own.
    QCommandLineParser first_pass;
    // Makes a single-dash word such as -port parse as --port.
    first_pass.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    add_options(first_pass, global_options());
    QStringList known;
    for (const Subcommand& subcommand : table) {
        for (const QCommandLineOption& option : subcommand.options) {
            // Every subcommand's options are known here so that an option placed before the
            // command name is not rejected; each name is added once because adding a duplicate
            // name is refused.
            if (!known.contains(option.names().first())) {  // a name two subcommands share, once
                known << option.names().first();
                first_pass.addOption(option);
            }
        }
    }
    // QCommandLineParser::parse treats the first entry as the program name, so one is prepended.
    const QStringList line = QStringList{QString::fromLatin1(PROGRAM)} + arguments;
    const bool parsed = first_pass.parse(line);
    // Options the parser met before a fault count: a faulty line with --json is told in JSON.
    json = first_pass.isSet(QStringLiteral("json"));
    if (!first_pass.value(QStringLiteral("port")).isEmpty())
        port = first_pass.value(QStringLiteral("port"));
    if (!parsed)
        return usage_failure(command_line_fault(first_pass));
    const QStringList words = first_pass.positionalArguments();
    const bool help = first_pass.isSet(QStringLiteral("help"));
    if (words.isEmpty()) {
        if (first_pass.isSet(QStringLiteral("version")))
            return print(QStringLiteral("%1 %2\n").arg(PROGRAM, VERSION));
        if (help)
            return print(main_help(table));
        return usage_failure(QStringLiteral("не задана команда"));
    }
    const auto chosen = std::find_if(table.begin(), table.end(),
                                     [&](const Subcommand& subcommand) { return subcommand.name == words.first(); });
    if (chosen == table.end())
        return usage_failure(QStringLiteral("неизвестная команда «%1»").arg(words.first()));
    if (help)
        return print(subcommand_help(*chosen));

    // The second pass knows only the global options and the chosen command's own, so an option
    // that belongs to another command is now rejected.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    add_options(parser, global_options());
    add_options(parser, chosen->options);
    if (!parser.parse(line))
        return usage_failure(QStringLiteral("%1: %2").arg(chosen->name, command_line_fault(parser)));
    // The first positional word is the command name; the rest are its arguments.
    const QStringList subcommand_arguments = parser.positionalArguments().mid(1);

    std::optional<GlobalOptions> options;
    std::optional<Exchange> last_failed;
    std::mutex last_failed_mutex;
    try {
        options = read_global_options(parser, chosen->needs_port);
        // The address goes into error objects only for commands that talk to one display.
        if (chosen->one_display)
            address = options->address;
        if (subcommand_arguments.size() < chosen->min_arguments || subcommand_arguments.size() > chosen->max_arguments) {
            throw UsageError(
                QStringLiteral("%1: ожидается «%1 %2»").arg(chosen->name, chosen->syntax).trimmed().toStdString());
        }
        Output output(streams, options->json);
        // The failed request is named in the failure's line.
        const TrafficSubscription failures = TRAFFIC_RECORD.subscribe([&](const Exchange& exchange) {
            if (exchange.result == ExchangeResult::answered)
                return;
            const std::lock_guard<std::mutex> lock(last_failed_mutex);
            last_failed = exchange;
        });
        TrafficSubscription verbose;
        if (options->verbose)
            verbose = TRAFFIC_RECORD.subscribe([&output](const Exchange& exchange) { output.message(exchange_text(exchange)); });
        // Standard error carries failures; what the serial driver did is told with --verbose only.
        set_low_latency_reporter(options->verbose ? LowLatencyReporter([&output](const QString& line) { output.message(line); })
                                                  : LowLatencyReporter());
        // Locals are destroyed in reverse order, so this runs before output goes away and on
        // throws too, and the reporter never writes to a destroyed Output.
        struct ForgetReporter {
            ~ForgetReporter() { set_low_latency_reporter(LowLatencyReporter()); }
        } forget_reporter;  // it writes to `output`, which ends here
        const Context context{*options, parser, subcommand_arguments, output, stop_control, streams};
        chosen->run(context);
        // Erases any progress line a command left before success is returned.
        output.end_progress();
        return EXIT_DONE;
    } catch (...) {
        // Copied under the lock, since a subscription callback may still be writing last_failed.
        std::optional<Exchange> failed;
        {
            const std::lock_guard<std::mutex> lock(last_failed_mutex);
            failed = last_failed;
        }
        failed = failed_request(std::current_exception(), failed);
        // options is empty when read_global_options itself threw; failure_of then gets null and
        // adds no port hints.
        return fail(failure_of(std::current_exception(), options ? &*options : nullptr, failed));
    }
}

}  // namespace ctl
