// lumta-ctl production: the production store from the command line, with the
// store settings of the configurator (settings.ini of the working folder):
// a display's history, the period's figures, and a serial number for a script
// that writes identities itself.

#include "core/globals.h"
#include "core/settings.h"
#include "ctl/ctl.h"
#include "services/production_records.h"
#include "services/production_serial.h"
#include "services/production_statistics.h"
#include "services/production_store.h"

#include <QJsonArray>

using namespace services;

namespace ctl {

namespace {

// The period when none is given: the last 30 days, today included.
constexpr int DEFAULT_PERIOD_DAYS = 30;

const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");

QDate parse_date(const QString& text, const QString& what)
{
    const QDate date = QDate::fromString(text.trimmed(), DATE_FORMAT);
    if (!date.isValid()) {
        throw UsageError(QStringLiteral("%1: ожидается дата ГГГГ-ММ-ДД, получено «%2»").arg(what, text).toStdString());
    }
    return date;
}

StoreSettings store_settings()
{
    return read_store_settings(Settings(SETTINGS_PATH));
}

QString percent(double value)
{
    return QString::number(value, 'f', 1) + QLatin1Char('%');
}

QJsonObject yield_object(const YieldRow& row)
{
    return {
        {"period", row.label},
        {"units", row.units},
        {"passed_first", row.passed_first},
        {"passed", row.passed},
        {"first_pass_yield", row.first_pass_yield()},
        {"final_yield", row.final_yield()},
    };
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
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonObject current_object(const CurrentDistribution& current)
{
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

QStringList yield_lines(const QString& title, const QJsonArray& rows)
{
    QStringList lines{title};
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        lines << QStringLiteral("  %1: приборов %2, годны с первого раза %3 (%4), годны %5 (%6)")
                     .arg(row.value("period").toString())
                     .arg(row.value("units").toInt())
                     .arg(row.value("passed_first").toInt())
                     .arg(percent(row.value("first_pass_yield").toDouble()))
                     .arg(row.value("passed").toInt())
                     .arg(percent(row.value("final_yield").toDouble()));
    }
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
    if (count == 0)
        return title + QStringLiteral(": измерений нет");
    QString line = QStringLiteral("%1: измерений %2, от %3 до %4 мА, среднее %5 мА, медиана %6 мА")
                       .arg(title)
                       .arg(count)
                       .arg(current.value("min").toDouble())
                       .arg(current.value("max").toDouble())
                       .arg(QString::number(current.value("mean").toDouble(), 'f', 1))
                       .arg(QString::number(current.value("median").toDouble(), 'f', 1));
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
    const QJsonObject total = result.value("total").toObject();
    QStringList lines{
        QStringLiteral("Выпуск с %1 по %2: приборов %3, годны с первого раза %4 (%5), годны %6 (%7)")
            .arg(result.value("from").toString(), result.value("to").toString())
            .arg(total.value("units").toInt())
            .arg(total.value("passed_first").toInt())
            .arg(percent(total.value("first_pass_yield").toDouble()))
            .arg(total.value("passed").toInt())
            .arg(percent(total.value("final_yield").toDouble())),
    };
    lines += yield_lines(QStringLiteral("По дням:"), result.value("days").toArray());
    lines += yield_lines(QStringLiteral("По неделям:"), result.value("weeks").toArray());
    lines += yield_lines(QStringLiteral("По месяцам:"), result.value("months").toArray());
    const QJsonObject failures = result.value("failures").toObject();
    lines += count_lines(QStringLiteral("Ошибки по шагам:"), failures.value("step").toObject());
    lines += count_lines(QStringLiteral("Брак по версиям платы:"), failures.value("pcb_version").toObject());
    lines += count_lines(QStringLiteral("Брак по операторам:"), failures.value("operator").toObject());
    lines += count_lines(QStringLiteral("Брак по стендам:"), failures.value("bench").toObject());
    lines << current_line(QStringLiteral("Ток в дежурном режиме"), result.value("standby_current_ma").toObject());
    lines << current_line(QStringLiteral("Ток в режиме «Пожар»"), result.value("fire_current_ma").toObject());
    return lines;
}

void statistics(const Context& context)
{
    const QCommandLineParser& parser = context.parser;
    const QDate to = parser.isSet(QStringLiteral("to")) ? parse_date(parser.value(QStringLiteral("to")), "--to")
                                                        : QDate::currentDate();
    const QDate from = parser.isSet(QStringLiteral("from")) ? parse_date(parser.value(QStringLiteral("from")), "--from")
                                                            : to.addDays(1 - DEFAULT_PERIOD_DAYS);
    if (to < from) {
        throw UsageError(QStringLiteral("--from %1 позже --to %2")
                             .arg(from.toString(DATE_FORMAT), to.toString(DATE_FORMAT))
                             .toStdString());
    }
    const ProductionStore store(store_settings());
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
        {"failures", QJsonObject{{"step", counts_object(figures.failures_by_step)},
                                 {"pcb_version", counts_object(figures.failures_by_pcb_version)},
                                 {"operator", counts_object(figures.failures_by_operator)},
                                 {"bench", counts_object(figures.failures_by_bench)}}},
        {"standby_current_ma", current_object(figures.standby_current)},
        {"fire_current_ma", current_object(figures.fire_current)},
    };
    context.output.result(result, statistics_lines);
}

QString event_kind_key(UnitEventKind kind)
{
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
        if (!result.value("known").toBool())
            return QStringList{QStringLiteral("Серийный номер %1: в базе выпуска записей нет").arg(serial)};
        QStringList lines{QStringLiteral("Прибор %1: тип %2, версия платы %3, прошивка %4, оператор %5")
                              .arg(serial)
                              .arg(result.value("device_type").toString(), result.value("pcb_version").toString(),
                                   result.value("firmware_version").toString(), result.value("operator").toString())};
        for (const QJsonValue& value : result.value("events").toArray()) {
            const QJsonObject event = value.toObject();
            QString line = QStringLiteral("%1  %2  %3")
                               .arg(QDateTime::fromString(event.value("time").toString(), Qt::ISODate)
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                    event.value("bench").toString(), event.value("what").toString());
            for (const char* key : {"result", "detail"}) {
                if (!event.value(key).toString().isEmpty())
                    line += QStringLiteral(": ") + event.value(key).toString();
            }
            lines << line;
        }
        return lines;
    });
}

void allocate(const Context& context)
{
    const StoreSettings settings = store_settings();
    const QString bench = context.parser.isSet(QStringLiteral("bench"))
                              ? context.parser.value(QStringLiteral("bench")).trimmed()
                              : settings.bench;
    if (bench.isEmpty())
        throw UsageError("--bench: пустое имя стенда");
    // Above what this bench gave outside the pool (its ledger, its reports), as the production window allocates.
    const BenchFloor floor = bench_serial_floor(PRODUCTION_LOGS_FOLDER, REPORTS_FOLDER, QDate::currentDate());
    for (const QString& problem : floor.unreadable)
        context.output.message(problem);
    ProductionStore store(settings);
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
                              return QStringList{QString::number(result.value("serial").toInt())};
                          });
}

void production(const Context& context)
{
    const QString action = context.arguments.value(0);
    const bool with_serial = action == QLatin1String("history");
    if (context.arguments.size() != (with_serial ? 2 : 1)
        || !(with_serial || action == QLatin1String("stats") || action == QLatin1String("allocate"))) {
        throw UsageError(
            QStringLiteral("production: ожидается «production history СЕРИЙНЫЙ_НОМЕР», «production stats» или "
                           "«production allocate»")
                .toStdString());
    }
    if (with_serial)
        history(context,
                context.number_argument(1, QStringLiteral("серийный номер"), 1, ProductionStore::HIGHEST_SERIAL));
    else if (action == QLatin1String("stats"))
        statistics(context);
    else
        allocate(context);
}

}  // namespace

std::vector<Subcommand> production_subcommands()
{
    Subcommand production_command{
        QStringLiteral("production"),
        QStringLiteral("history N | stats | allocate"),
        QStringLiteral("база выпуска (настройки PRODUCTION_STORE в settings.ini): история прибора, выход годных и брак "
                       "за период (по умолчанию последние 30 дней), выдача серийного номера из общего пула"),
        {
            QCommandLineOption("from", QStringLiteral("stats: первый день периода, ГГГГ-ММ-ДД"),
                               QStringLiteral("ДАТА")),
            QCommandLineOption("to", QStringLiteral("stats: последний день периода (по умолчанию сегодня)"),
                               QStringLiteral("ДАТА")),
            QCommandLineOption("bench",
                               QStringLiteral("allocate: стенд, которому выдан номер (по умолчанию из "
                                              "settings.ini)"),
                               QStringLiteral("ИМЯ")),
        },
        1,
        2,
        production,
        false,
    };
    production_command.needs_port = false;
    return {production_command};
}

}  // namespace ctl
