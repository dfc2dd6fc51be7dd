// lumta-ctl production: the production store from the command line, with the
// store settings of the configurator (settings.ini of the working folder):
// a display's history, the period's figures, and a serial number for a script
// that writes identities itself.

#include "core/globals.h"
#include "core/settings.h"
#include "ctl/ctl.h"
#include "services/production/import.h"
#include "services/production/records.h"
#include "services/production/serial.h"
#include "services/production/statistics.h"
#include "services/production/store.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <limits>

using namespace services;

namespace ctl {

namespace {

// The period when none is given: the last 30 days, today included.
constexpr int DEFAULT_PERIOD_DAYS = 30;

// One format serves both for parsing --from and --to and for dates in results, so a printed date
// can be passed back as an option.
const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");

QDate parse_date(const QString& text, const QString& what)
{
    // The input is trimmed before it is parsed, so surrounding spaces are accepted. Anything else
    // that is not a valid yyyy-MM-dd day, such as month 13, becomes a UsageError naming the option
    // and quoting the input.
    const QDate date = QDate::fromString(text.trimmed(), DATE_FORMAT);
    if (!date.isValid()) {
        throw UsageError(QStringLiteral("%1: ожидается дата ГГГГ-ММ-ДД, получено «%2»").arg(what, text).toStdString());
    }
    return date;
}

// settings.ini is read again on every call. Each action calls this once and passes the settings
// on.
StoreSettings store_settings()
{
    return read_store_settings(Settings(SETTINGS_PATH));
}

QString percent(double value)
{
    // One decimal place, so 87.46 gives "87.5%".
    return QString::number(value, 'f', 1) + QLatin1Char('%');
}

QJsonObject outcomes_object(const OutcomeCounts& counts)
{
    // These keys are exactly the ones outcomes_text reads back for the text form.
    return {
        {"units", counts.units},     {"passed", counts.passed},         {"rejected", counts.rejected},
        {"stopped", counts.stopped}, {"unfinished", counts.unfinished},
    };
}

QJsonObject yield_object(const YieldRow& row)
{
    // A YieldRow is passed where OutcomeCounts is expected, so its counts come first. Both yields
    // are computed by the row, not here.
    QJsonObject object = outcomes_object(row);
    object.insert("period", row.label);
    object.insert("passed_first", row.passed_first);
    object.insert("first_pass_yield", row.first_pass_yield());
    object.insert("final_yield", row.final_yield());
    return object;
}

QJsonObject outcomes_by_object(const OutcomesByName& units)
{
    QJsonObject object;
    // QJsonObject keeps its keys sorted, so versions, operators and benches are printed in name
    // order whatever order the map has.
    for (const auto& [name, counts] : units)
        object.insert(name, outcomes_object(counts));
    return object;
}

QJsonArray yield_array(const std::vector<YieldRow>& rows)
{
    QJsonArray array;
    for (const YieldRow& row : rows)
        array.append(yield_object(row));
    return array;
}

QJsonObject counts_object(const FailureCounts& counts)
{
    QJsonObject object;
    for (const auto& [name, count] : counts)
        object.insert(name, count);
    return object;
}

QJsonValue optional_number(const std::optional<double>& value)
{
    // An absent value becomes JSON null, which is what the statistics show for an empty
    // distribution.
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonObject current_object(const CurrentDistribution& current)
{
    // Turns the integer minimum and maximum into doubles, so they go through optional_number like
    // the mean and median.
    const auto whole = [](const std::optional<int>& value) {
        return value ? std::optional<double>(*value) : std::nullopt;
    };
    return {
        {"count", static_cast<int>(current.values.size())},
        {"min", optional_number(whole(current.minimum()))},
        {"max", optional_number(whole(current.maximum()))},
        {"mean", optional_number(current.mean())},
        {"median", optional_number(current.median())},
        {"below", current.below},
        {"within", current.within},
        {"above", current.above},
        {"unchecked", current.unchecked},
    };
}

// "приборов 4: годны 2, брак 1, прерваны 1, не завершены 0"
QString outcomes_text(const QJsonObject& counts)
{
    return QStringLiteral("приборов %1: годны %2, брак %3, прерваны %4, не завершены %5")
        .arg(counts.value("units").toInt())
        .arg(counts.value("passed").toInt())
        .arg(counts.value("rejected").toInt())
        .arg(counts.value("stopped").toInt())
        .arg(counts.value("unfinished").toInt());
}

QString yield_text(const QJsonObject& row)
{
    // The two-string arg fills %1 and %2, then passed_first fills %3 and the first-pass percent
    // fills %4. For final_yield 75, passed_first 2 and first_pass_yield 50, this gives "…; годных
    // 75.0%, с первого раза 2 (50.0%)".
    return QStringLiteral("%1; годных %2, с первого раза %3 (%4)")
        .arg(outcomes_text(row), percent(row.value("final_yield").toDouble()))
        .arg(row.value("passed_first").toInt())
        .arg(percent(row.value("first_pass_yield").toDouble()));
}

QStringList yield_lines(const QString& title, const QJsonArray& rows)
{
    // The title comes first, then one indented line per row, labelled with the row's "period".
    QStringList lines{title};
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        lines << QStringLiteral("  %1: %2").arg(row.value("period").toString(), yield_text(row));
    }
    return lines;
}

QStringList outcomes_by_lines(const QString& title, const QJsonObject& units)
{
    // An empty group prints as the title followed by " нет", for example "По стендам: нет", with
    // no lines under it.
    QStringList lines{title + (units.isEmpty() ? QStringLiteral(" нет") : QString())};
    for (auto entry = units.begin(); entry != units.end(); ++entry)
        lines << QStringLiteral("  %1: %2").arg(entry.key(), outcomes_text(entry.value().toObject()));
    return lines;
}

QStringList count_lines(const QString& title, const QJsonObject& counts)
{
    QStringList lines{title + (counts.isEmpty() ? QStringLiteral(" нет") : QString())};
    for (auto entry = counts.begin(); entry != counts.end(); ++entry)
        lines << QStringLiteral("  %1: %2").arg(entry.key()).arg(entry.value().toInt());
    return lines;
}

QString current_line(const QString& title, const QJsonObject& current)
{
    const int count = current.value("count").toInt();
    // With no measurements, the line carries only the title and a note; min, max, mean and median
    // are null then.
    if (count == 0)
        return title + QStringLiteral(": измерений нет");
    QString line = QStringLiteral("%1: измерений %2, от %3 до %4 мА, среднее %5 мА, медиана %6 мА")
                       .arg(title)
                       .arg(count)
                       .arg(current.value("min").toDouble())
                       .arg(current.value("max").toDouble())
                       .arg(QString::number(current.value("mean").toDouble(), 'f', 1))
                       .arg(QString::number(current.value("median").toDouble(), 'f', 1));
    // The limits breakdown appears only if at least one measurement was checked. With count 5 and
    // unchecked 5, the line ends after the median.
    if (current.value("unchecked").toInt() < count) {
        line += QStringLiteral("; ниже предела %1, в пределах %2, выше %3, без пределов %4")
                    .arg(current.value("below").toInt())
                    .arg(current.value("within").toInt())
                    .arg(current.value("above").toInt())
                    .arg(current.value("unchecked").toInt());
    }
    return line;
}

QStringList statistics_lines(const QJsonObject& result)
{
    // The text is built only from the JSON result, so text and JSON output always show the same
    // figures, in the order total, days, weeks, months, groups, failures, currents.
    QStringList lines{QStringLiteral("Выпуск с %1 по %2: %3")
                          .arg(result.value("from").toString(), result.value("to").toString(),
                               yield_text(result.value("total").toObject()))};
    lines += yield_lines(QStringLiteral("По дням:"), result.value("days").toArray());
    lines += yield_lines(QStringLiteral("По неделям:"), result.value("weeks").toArray());
    lines += yield_lines(QStringLiteral("По месяцам:"), result.value("months").toArray());
    const QJsonObject units = result.value("units_by").toObject();
    lines += outcomes_by_lines(QStringLiteral("По версиям платы:"), units.value("pcb_version").toObject());
    lines += outcomes_by_lines(QStringLiteral("По операторам:"), units.value("operator").toObject());
    lines += outcomes_by_lines(QStringLiteral("По стендам:"), units.value("bench").toObject());
    lines += count_lines(QStringLiteral("Ошибки шагов:"), result.value("failures").toObject().value("step").toObject());
    lines += count_lines(QStringLiteral("Проверки без серийного номера:"), result.value("without_serial").toObject());
    lines << current_line(QStringLiteral("Ток в дежурном режиме"), result.value("standby_current_ma").toObject());
    lines << current_line(QStringLiteral("Ток в режиме «Пожар»"), result.value("fire_current_ma").toObject());
    return lines;
}

void statistics(const Context& context)
{
    const QCommandLineParser& parser = context.parser;
    // Without --to, the period ends today.
    const QDate to = parser.isSet(QStringLiteral("to")) ? parse_date(parser.value(QStringLiteral("to")), "--to")
                                                        : QDate::currentDate();
    // Without --from, the period starts 29 days before to, so with the end counted it spans
    // DEFAULT_PERIOD_DAYS days.
    const QDate from = parser.isSet(QStringLiteral("from")) ? parse_date(parser.value(QStringLiteral("from")), "--from")
                                                            : to.addDays(1 - DEFAULT_PERIOD_DAYS);
    // A single-day period (from equal to to) is allowed; only a reversed one is refused.
    if (to < from) {
        throw UsageError(QStringLiteral("--from %1 позже --to %2")
                             .arg(from.toString(DATE_FORMAT), to.toString(DATE_FORMAT))
                             .toStdString());
    }
    const ProductionStore store(store_settings());
    // The current limits come from the store itself, and they decide the below, within and above
    // counts of both currents.
    const ProductionStatistics figures = production_statistics(store, from, to, store.current_limits());
    const QJsonObject result{
        {"type", "statistics"},
        {"store", store.name()},
        {"from", from.toString(DATE_FORMAT)},
        {"to", to.toString(DATE_FORMAT)},
        {"total", yield_object(figures.total)},
        {"days", yield_array(figures.days)},
        {"weeks", yield_array(figures.weeks)},
        {"months", yield_array(figures.months)},
        {"units_by", QJsonObject{{"pcb_version", outcomes_by_object(figures.units_by_pcb_version)},
                                 {"operator", outcomes_by_object(figures.units_by_operator)},
                                 {"bench", outcomes_by_object(figures.units_by_bench)}}},
        {"failures", QJsonObject{{"step", counts_object(figures.failures_by_step)}}},
        {"without_serial", counts_object(figures.attempts_without_serial)},
        {"standby_current_ma", current_object(figures.standby_current)},
        {"fire_current_ma", current_object(figures.fire_current)},
    };
    context.output.result(result, statistics_lines);
}

QString event_kind_key(UnitEventKind kind)
{
    // Gives each event kind a fixed English key for the JSON. A value outside the four cases falls
    // through to an empty key.
    switch (kind) {
    case UnitEventKind::allocation:
        return QStringLiteral("allocation");
    case UnitEventKind::step:
        return QStringLiteral("step");
    case UnitEventKind::reading:
        return QStringLiteral("reading");
    case UnitEventKind::verdict:
        return QStringLiteral("verdict");
    }
    return QString();
}

void history(const Context& context, int serial)
{
    const ProductionStore store(store_settings());
    const UnitHistory unit = unit_history(store, serial);
    // A script asking about a number must tell "nothing" from a history.
    if (!unit.known) {
        // The help text gives this case its own status, 9, distinct from an empty history.
        throw NotFound(QStringLiteral("серийный номер %1: в базе выпуска %2 записей нет")
                           .arg(serial)
                           .arg(store.name())
                           .toStdString());
    }
    QJsonArray events;
    for (const UnitEvent& event : unit.events) {
        events.append(QJsonObject{
            {"time", event.time.toString(Qt::ISODate)},
            {"kind", event_kind_key(event.kind)},
            {"bench", event.bench},
            {"attempt", event.attempt ? QJsonValue(event.attempt) : QJsonValue()},
            {"what", event.what},
            {"result", event.result},
            {"detail", event.detail},
        });
    }
    const QJsonObject result{
        {"type", "history"},
        {"serial", serial},
        {"known", unit.known},
        {"device_type", unit.device_type},
        {"pcb_version", unit.pcb_version},
        {"firmware_version", unit.firmware_version},
        {"operator", unit.operator_name},
        {"events", events},
    };
    context.output.result(result, [](const QJsonObject& result) {
        const int serial = result.value("serial").toInt();
        QStringList lines{QStringLiteral("Прибор %1: тип %2, версия платы %3, прошивка %4, оператор %5")
                              .arg(serial)
                              .arg(result.value("device_type").toString(), result.value("pcb_version").toString(),
                                   result.value("firmware_version").toString(), result.value("operator").toString())};
        for (const QJsonValue& value : result.value("events").toArray()) {
            const QJsonObject event = value.toObject();
            // The ISO time from the JSON is parsed back and shown as "yyyy-MM-dd HH:mm:ss". Bench
            // and event follow, separated by two spaces.
            QString line = QStringLiteral("%1  %2  %3")
                               .arg(QDateTime::fromString(event.value("time").toString(), Qt::ISODate)
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                    event.value("bench").toString(), event.value("what").toString());
            // Result and detail are each added after ": " only when they are not empty, so an
            // event with neither ends after its "what".
            for (const char* key : {"result", "detail"}) {
                if (!event.value(key).toString().isEmpty())
                    line += QStringLiteral(": ") + event.value(key).toString();
            }
            lines << line;
        }
        return lines;
    });
}

// The bench named by --bench, else the one of settings.ini.
QString bench_option(const Context& context, const StoreSettings& settings)
{
    // A --bench value is trimmed, so "  " is refused as empty, but the settings.ini bench is used
    // as it stands.
    const QString bench = context.parser.isSet(QStringLiteral("bench"))
                              ? context.parser.value(QStringLiteral("bench")).trimmed()
                              : settings.bench;
    if (bench.isEmpty())
        throw UsageError("--bench: пустое имя стенда");
    return bench;
}

void allocate(const Context& context)
{
    const StoreSettings settings = store_settings();
    const QString bench = bench_option(context, settings);
    // Above what this bench gave outside the pool (its ledger, its reports), as the production window allocates.
    const BenchFloor floor = bench_serial_floor(PRODUCTION_LOGS_FOLDER, REPORTS_FOLDER, QDate::currentDate());
    for (const QString& problem : floor.unreadable)
        context.output.message(problem);
    ProductionStore store(settings);
    // The store hands out a number above the floor, so it cannot repeat one that this bench issued
    // outside the pool.
    const int serial = store.allocate_serial(bench, floor.serial());
    // And the ledger goes on above it, as after the window's: a pool made anew starts above it.
    try {
        SerialLedger().claim(serial);
    } catch (const FileError& error) {
        throw FileError(QStringLiteral("Серийный номер %1 выдан базой выпуска %2, но не записан в журнал стенда: %3")
                            .arg(serial)
                            .arg(store.name(), QString::fromUtf8(error.what()))
                            .toStdString());
    }
    context.output.result({{"type", "serial"}, {"serial", serial}, {"bench", bench}, {"store", store.name()}},
                          [](const QJsonObject& result) {
                              // The text form is the bare number, so a script can read it
                              // directly.
                              return QStringList{QString::number(result.value("serial").toInt())};
                          });
}

QJsonObject import_object(const QString& folder, const QString& bench, bool dry_run, const BenchImport& imported)
{
    const ImportResult& stored = imported.stored;
    // Each kind pairs what was read with what was added. A repeated import of the same folder
    // reads the same counts, and the help says it adds nothing new.
    const auto counts = [](int read, int added) { return QJsonObject{{"read", read}, {"added", added}}; };
    return {
        {"type", "import"},
        {"folder", QDir::toNativeSeparators(folder)},
        {"bench", bench},
        {"dry_run", dry_run},
        {"serials", counts(imported.serials_read, stored.serials)},
        {"steps", counts(imported.steps_read, stored.steps)},
        {"readings", counts(imported.readings_read, stored.readings)},
        {"new_units", stored.units},
        {"given_to_another_bench", QJsonArray::fromStringList(stored.given_twice)},
        {"skipped", QJsonArray::fromStringList(imported.unreadable)},
        {"unfinished", QJsonArray::fromStringList(imported.unfinished)},
        {"summary", QJsonArray::fromStringList(import_summary(imported, dry_run))},
    };
}

// What old working folders of a bench hold, into the store; --dry-run stores nothing.
void import_folders(const Context& context, const QStringList& folders)
{
    const StoreSettings settings = store_settings();
    const QString bench = bench_option(context, settings);
    const bool dry_run = context.parser.isSet(QStringLiteral("dry-run"));
    const std::vector<BenchImport> imports = import_bench_folders(settings, folders, bench, dry_run);
    // Each import is paired with the folder at the same index, and each folder's result is printed
    // separately.
    for (size_t index = 0; index < imports.size(); ++index) {
        const QJsonObject result = import_object(folders[static_cast<int>(index)], bench, dry_run, imports[index]);
        context.output.result(result, [](const QJsonObject& result) {
            QStringList lines{QStringLiteral("Папка %1, стенд «%2»%3:")
                                  .arg(result.value("folder").toString(), result.value("bench").toString(),
                                       result.value("dry_run").toBool()
                                           ? QStringLiteral(" (проверка, база не изменена)")
                                           : QString())};
            for (const QJsonValue& line : result.value("summary").toArray())
                lines << QStringLiteral("  ") + line.toString();
            return lines;
        });
    }
}

void production(const Context& context)
{
    const QString action = context.arguments.value(0);
    const bool with_serial = action == QLatin1String("history");
    const bool with_folders = action == QLatin1String("import");
    // history needs exactly one serial, import at least one folder, and stats and allocate no
    // further arguments. So "production history" alone, or "production stats 5", is a usage error,
    // as is any unknown action.
    if ((with_folders && context.arguments.size() < 2)
        || (!with_folders && context.arguments.size() != (with_serial ? 2 : 1))
        || !(with_serial || with_folders || action == QLatin1String("stats") || action == QLatin1String("allocate"))) {
        throw UsageError(
            QStringLiteral("production: ожидается «production history СЕРИЙНЫЙ_НОМЕР», «production stats», "
                           "«production allocate» или «production import [--dry-run] ПАПКА…»")
                .toStdString());
    }
    if (with_serial)
        history(context,
                context.number_argument(1, QStringLiteral("серийный номер"), 1, ProductionStore::HIGHEST_SERIAL));
    else if (with_folders)
        import_folders(context, context.arguments.mid(1));
    else if (action == QLatin1String("stats"))
        statistics(context);
    else
        allocate(context);
}

}  // namespace

std::vector<Subcommand> production_subcommands()
{
    // The fields are in declaration order: name, syntax, description, options, argument bounds,
    // run function and a final flag.
    Subcommand production_command{
        QStringLiteral("production"),
        QStringLiteral("history N | stats | allocate | import [--dry-run] FOLDER…"),
        QStringLiteral("база выпуска (настройки PRODUCTION_STORE в settings.ini): история прибора (нет записей: "
                       "статус 9), выход годных и брак за период (по умолчанию последние 30 дней), выдача серийного "
                       "номера из общего пула, перенос журнала номеров, журналов выпуска и отчётов из рабочих папок "
                       "стенда (повторный перенос ничего не добавляет)"),
        {
            QCommandLineOption("from", QStringLiteral("stats: первый день периода, ГГГГ-ММ-ДД"),
                               QStringLiteral("ДАТА")),
            QCommandLineOption("to", QStringLiteral("stats: последний день периода (по умолчанию сегодня)"),
                               QStringLiteral("ДАТА")),
            QCommandLineOption("bench",
                               QStringLiteral("allocate, import: стенд, которому выдан номер или чьи записи "
                                              "переносятся (по умолчанию из settings.ini)"),
                               QStringLiteral("ИМЯ")),
            QCommandLineOption("dry-run", QStringLiteral("import: только сказать, что будет перенесено")),
        },
        1,
        std::numeric_limits<int>::max(),
        production,
        false,
    };
    // Every production action works on the store and local files only, so no port is needed.
    production_command.needs_port = false;
    return {production_command};
}

}  // namespace ctl
