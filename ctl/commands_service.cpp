// lumta-ctl line-check and identify: the menu «Сервис» of the main window.

#include "core/save_file.h"
#include "ctl/ctl.h"
#include "protocol/modbus.h"
#include "services/service_kit/identify.h"
#include "services/service_kit/line_check.h"
#include "services/service_kit/workers.h"

#include <QJsonArray>

using namespace services;

namespace ctl {

namespace {

// The display of --address, or with --all every address of --from..--to that answers.
ServiceTarget service_target(const Context& context)
{
    // The timeout is converted from milliseconds to seconds, e.g. 1500 ms becomes 1.5.
    ServiceTarget target;
    target.port = context.options.port;
    target.baudrate = context.options.baudrate;
    target.timeout = context.options.timeout_ms / 1000.0;
    target.address = context.options.address;
    const QCommandLineParser& parser = context.parser;
    // --from and --to only make sense as the survey range, so giving them without --all is a usage
    // error.
    if (!parser.isSet("all") && (parser.isSet("from") || parser.isSet("to")))
        throw UsageError("--from и --to задают адреса для --all");
    if (parser.isSet("all")) {
        // With --all, the range defaults to 1..247, and each bound is checked to lie within
        // 1..247.
        target.survey = std::make_pair(parser.isSet("from") ? context.number_option("from", 1, 247) : 1,
                                       parser.isSet("to") ? context.number_option("to", 1, 247) : 247);
    }
    return target;
}

// The addresses to work on; with --all, the survey shows its progress.
std::vector<int> target_addresses(const Context& context, const ServiceTarget& target)
{
    // Without --all, the one address is returned without contacting the port.
    if (!target.survey)
        return {target.address};
    // Every address of the range is tried through links from link_maker(target). The stop flag can
    // cut the survey short, and each address tried is shown as progress.
    const std::vector<int> found = answering_addresses(
        link_maker(target), target.survey->first, target.survey->second, context.stop_flag(), [&](int address) {
            context.output.progress(QStringLiteral("Поиск отвечающих адресов: адрес %1").arg(address));
        });
    context.output.end_progress();
    return found;
}

// Packs one address's counts, the answer-time figures and the verdict with its findings into one
// JSON row. baudrate is null when the counts came through a gateway.
QJsonObject counts_result(const LineCheckCounts& counts)
{
    const AnswerTimes times = answer_times(counts.answer_times_ms);
    const LineCheckVerdict verdict = line_verdict(counts);
    QJsonArray findings;
    for (const LineFinding& finding : verdict.findings) {
        findings.append(QJsonObject{{"kind", line_fault_name(finding.fault)},
                                    {"count", finding.count},
                                    {"text", finding.text},
                                    {"reason", finding.reason}});
    }
    return {
        {"type", "line"},
        {"address", counts.address},
        {"baudrate", counts.gateway ? QJsonValue() : QJsonValue(counts.baudrate)},
        {"polls", counts.polls},
        {"answers", counts.answers},
        {"no_answer", counts.no_answer},
        {"bad_crc", counts.bad_crc},
        {"exceptions", counts.exceptions},
        {"other_address", counts.other_address},
        {"malformed", counts.malformed},
        {"time_min_ms", times.min},
        {"time_median_ms", times.median},
        {"time_p99_ms", times.p99},
        {"time_max_ms", times.max},
        {"in_order", verdict.in_order()},
        {"findings", findings},
        {"verdict_text", verdict.text},
        {"reason", verdict.reason},
    };
}

// Gives four text lines per address: the verdict, its reason, the counters and the answer times.
// The time line switches to "no whole answers" when answers plus exceptions is 0.
QStringList counts_lines(const QJsonObject& row)
{
    const QJsonValue speed = row.value("baudrate");
    return {
        QStringLiteral("Адрес %1, скорость %2: %3")
            .arg(row.value("address").toInt())
            .arg(speed.isNull() ? QStringLiteral("задаёт шлюз") : QStringLiteral("%1 бит/с").arg(speed.toInt()),
                 row.value("verdict_text").toString()),
        QStringLiteral("  %1").arg(row.value("reason").toString()),
        QStringLiteral("  опросов %1: ответов %2, без ответа %3, неверная CRC %4, исключений %5, от другого адреса %6, "
                       "прочих неверных %7")
            .arg(row.value("polls").toInt())
            .arg(row.value("answers").toInt())
            .arg(row.value("no_answer").toInt())
            .arg(row.value("bad_crc").toInt())
            .arg(row.value("exceptions").toInt())
            .arg(row.value("other_address").toInt())
            .arg(row.value("malformed").toInt()),
        row.value("answers").toInt() + row.value("exceptions").toInt() == 0
            ? QStringLiteral("  время ответа: целых ответов не было")
            : QStringLiteral("  время ответа, мс: мин. %1, медиана %2, 99 % %3, макс. %4")
                  .arg(row.value("time_min_ms").toDouble(), 0, 'f', 1)
                  .arg(row.value("time_median_ms").toDouble(), 0, 'f', 1)
                  .arg(row.value("time_p99_ms").toDouble(), 0, 'f', 1)
                  .arg(row.value("time_max_ms").toDouble(), 0, 'f', 1),
    };
}

void line_check(const Context& context)
{
    const ServiceTarget target = service_target(context);
    // polls is 1..100000 per address, with default 100.
    const int polls = context.parser.isSet("polls") ? context.number_option("polls", 1, 100000) : 100;
    // An unset --csv or --report gives an empty path, which later means no file is written.
    const QString csv_path = context.parser.value("csv");
    const QString report_path = context.parser.value("report");
    {
        // The port is opened once and closed before any polling, so a port that cannot be opened
        // fails before the survey.
        const ModbusInstrument port_test(target.port, target.address, target.baudrate, target.timeout);
    }

    const Context::LongWork long_work(context);
    std::vector<LineCheckCounts> rows;
    for (const int address : target_addresses(context, target)) {
        // Stopping between addresses keeps the rows already counted, and these are still written
        // to the files below.
        if (context.stop_requested())
            break;
        // check_address reports its running counts, and only the poll number is shown as progress.
        rows.push_back(check_address(link_maker(target), address, polls, context.stop_flag(),
                                     [&](const LineCheckCounts& counts) {
                                         context.output.progress(QStringLiteral("Адрес %1: опрос %2 из %3")
                                                                     .arg(address)
                                                                     .arg(counts.polls)
                                                                     .arg(polls));
                                     }));
        context.output.end_progress();
        // Each address is printed as soon as it is finished rather than at the end.
        context.output.result(counts_result(rows.back()), counts_lines);
    }
    // An empty survey gets a warning only when it was not stopped, since a stop may have cut the
    // survey short.
    if (target.survey && rows.empty() && !context.stop_requested()) {
        context.output.notice(QJsonObject{{"type", "warning"}, {"kind", "none_found"}},
                              QStringLiteral("На адресах %1..%2 никто не ответил")
                                  .arg(target.survey->first)
                                  .arg(target.survey->second));
    }
    // What was counted is kept, even when stopped.
    if (!csv_path.isEmpty())
        core::write_file_atomically(csv_path, line_check_csv(rows));
    // The report text is written as UTF-8 through the same atomic write as the CSV.
    if (!report_path.isEmpty())
        core::write_file_atomically(report_path, line_check_report(target.port, rows).toUtf8());
    // The Interrupted exception comes after the files are written, so a stopped check still leaves
    // its counts on disk.
    if (context.stop_requested())
        throw Interrupted("проверка линии остановлена");
    // The verdict is computed again for each row. Addresses not in order are listed with a
    // singular or plural word, e.g. "адреса 3, 7".
    QStringList faulty;
    for (const LineCheckCounts& row : rows) {
        if (!line_verdict(row).in_order())
            faulty << QString::number(row.address);
    }
    if (!faulty.isEmpty()) {
        throw LineNotInOrder(QStringLiteral("линия не в порядке: %1 %2")
                                 .arg(faulty.size() == 1 ? QStringLiteral("адрес") : QStringLiteral("адреса"),
                                      faulty.join(QStringLiteral(", ")))
                                 .toStdString());
    }
    // An --all survey that found nobody also fails, and only when it was not stopped.
    if (target.survey && rows.empty())
        throw LineNotInOrder("линия не в порядке: никто не ответил");
}

void identify(const Context& context)
{
    const ServiceTarget target = service_target(context);
    // seconds is 0..3600, with default 9.
    const int seconds = context.parser.isSet("seconds") ? context.number_option("seconds", 0, 3600) : 9;
    {
        const ModbusInstrument port_test(target.port, target.address, target.baudrate, target.timeout);
    }
    const Context::LongWork long_work(context);
    // Indexed by outcome.result cast to int, so the four names must follow the order of that
    // enum's values.
    static const char* const RESULT_NAMES[] = {"shown", "stopped", "no_answer", "two_displays"};
    for (const int address : target_addresses(context, target)) {
        if (context.stop_requested())
            break;
        context.output.progress(QStringLiteral("Показ на дисплее с адресом %1").arg(address));
        // A separate link is made for each address from the same port settings.
        const auto link = link_maker(target)(address);
        // The stop flag is passed on, so identify_display can end a showing early.
        const IdentifyOutcome outcome = identify_display(*link, std::chrono::seconds(seconds), context.stop_flag());
        context.output.end_progress();
        context.output.result(
            QJsonObject{{"type", "identify"},
                        {"address", outcome.address},
                        {"result", RESULT_NAMES[static_cast<int>(outcome.result)]},
                        {"baudrate", outcome.baudrate},
                        {"serial_number", outcome.serial_number},
                        {"message", outcome.text}},
            [](const QJsonObject& shown) { return QStringList{shown.value("message").toString()}; });
    }
    if (context.stop_requested())
        throw Interrupted("показ адресов остановлен");
}

// Both service commands share these three target options. service_target enforces that --from and
// --to are used only with --all.
std::vector<QCommandLineOption> target_options()
{
    return {
        QCommandLineOption("all", QStringLiteral("все адреса, где кто-то отвечает (поиск по --from..--to)")),
        QCommandLineOption("from", QStringLiteral("первый адрес поиска (по умолчанию 1)"), QStringLiteral("N")),
        QCommandLineOption("to", QStringLiteral("последний адрес поиска (по умолчанию 247)"), QStringLiteral("N")),
    };
}

}  // namespace

// Each command starts from target_options and adds its own options. Both are registered with no
// arguments (0, 0) and with one_display set to false after construction.
std::vector<Subcommand> service_subcommands()
{
    std::vector<QCommandLineOption> check_options = target_options();
    check_options.emplace_back("polls", QStringLiteral("опросов на адрес (по умолчанию 100)"), QStringLiteral("N"));
    check_options.emplace_back("csv", QStringLiteral("сохранить счёт в CSV"), QStringLiteral("ФАЙЛ"));
    check_options.emplace_back("report", QStringLiteral("сохранить краткий отчёт для сервисного журнала"),
                               QStringLiteral("ФАЙЛ"));
    std::vector<QCommandLineOption> identify_options = target_options();
    identify_options.emplace_back("seconds", QStringLiteral("сколько секунд показывать (по умолчанию 9)"),
                                  QStringLiteral("С"));
    Subcommand check{QStringLiteral("line-check"), QString(),
                     QStringLiteral("проверка линии: опросы, счёт ответов и ошибок, заключение"), check_options, 0, 0,
                     line_check};
    Subcommand show{QStringLiteral("identify"), QString(),
                    QStringLiteral("показать на дисплее его адрес, скорость и серийный номер"), identify_options, 0, 0,
                    identify};
    check.one_display = false;
    show.one_display = false;
    return {check, show};
}

}  // namespace ctl
