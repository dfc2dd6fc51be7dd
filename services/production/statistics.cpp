/*
 * Reads the production store and never writes to it, producing a period's yield figures and one
 * serial number's history. production_statistics first gathers the period's displays into a map by
 * serial number from their outcome steps. It then adds numbers given in the period whose check has
 * steps but no outcome, and counts each display once into the day, week and month rows, the total
 * and the per-name counts. Last, it reads failed steps, checks without a number and the two
 * currents. Each query goes through read, which turns a failed prepare or exec into a StoreError,
 * and unit_history merges four tables' rows into one time-ordered list.
 */
#include "services/production/statistics.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace services {

namespace {

// Both passed texts map to passed, but unit_outcome_name gives back only the first of them.
const QString PASSED = QStringLiteral("годен");
const QString PASSED_NOT_REPORTED = QStringLiteral("не записан в отчёт");
const QString REJECTED = QStringLiteral("брак");
// Step results that are failures: the device work's error or silence, the operator's rejection.
const QStringList FAILED_STEP_RESULTS = {QStringLiteral("ошибка"), QStringLiteral("нет ответа"), REJECTED};

const QString STOPPED = QStringLiteral("прерван");

// Matching is exact: a result that differs in case or spacing, or any other text, becomes
// unfinished.
UnitOutcome outcome_of(const QString& result)
{
    if (result == PASSED || result == PASSED_NOT_REPORTED)
        return UnitOutcome::passed;
    if (result == REJECTED)
        return UnitOutcome::rejected;
    if (result == STOPPED)
        return UnitOutcome::stopped;
    return UnitOutcome::unfinished;
}

// Blank and whitespace-only names share one label, so each per-name map still adds up to the
// total. A name that is not blank is kept with its spaces.
QString or_unknown(const QString& name)
{
    return name.trimmed().isEmpty() ? QStringLiteral("не указан") : name;
}

// Runs a read of the store; StoreError naming the store and what was read.
QSqlQuery read(const ProductionStore& store, const QString& statement, const QString& doing,
               const QVariantList& values = {})
{
    // Forward only, because each result is walked once with next.
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    // Values bind by position, so they must come in the order of the statement's question marks.
    // If prepare fails, the && skips exec and the failure is reported the same way.
    bool done = query.prepare(statement);
    for (const QVariant& value : values)
        query.addBindValue(value);
    done = done && query.exec();
    if (!done) {
        const QSqlError error = query.lastError();
        // The database's own message is preferred; the driver's message is used only when the
        // database gives none.
        const QString reason =
            error.databaseText().trimmed().isEmpty() ? error.driverText().trimmed() : error.databaseText().trimmed();
        throw StoreError(
            QStringLiteral("Ошибка базы выпуска %1 (%2): %3").arg(store.name(), doing, reason).toStdString());
    }
    return query;
}

QDateTime local_time(const QVariant& value)
{
    return value.toDateTime().toLocalTime();
}

QDate week_start(const QDate& day)
{
    // Gives the Monday of the day's ISO week, since dayOfWeek runs from 1 for Monday to 7 for
    // Sunday. A Thursday (4) moves back 3 days; a Monday does not move.
    return day.addDays(1 - day.dayOfWeek());
}

QDate month_start(const QDate& day)
{
    return QDate(day.year(), day.month(), 1);
}

QString period_label(YieldPeriod period, const QDate& first_day)
{
    switch (period) {
    case YieldPeriod::day:
        return first_day.toString(Qt::ISODate);
    case YieldPeriod::week: {
        int year = 0;
        // The year comes from weekNumber rather than first_day.year(), because a Monday late in
        // December can fall in week 1 of the next ISO year. It is then labelled with that next
        // year and W01.
        const int week = first_day.weekNumber(&year);
        return QStringLiteral("%1-W%2").arg(year).arg(week, 2, 10, QLatin1Char('0'));
    }
    case YieldPeriod::month:
        return first_day.toString(QStringLiteral("yyyy-MM"));
    }
    return QString();
}

// The local day of a moment. Converting each of a year's displays to local
// time costs more than all else; every time zone's offset is a whole number
// of quarter hours, so a quarter hour has one local day, converted once.
class LocalDays {
public:
    QDate date_of(const QDateTime& time)
    {
        // Times within the same quarter hour share one key. For example, 10:07:30 and 10:14:59 UTC
        // both map to the quarter starting at 10:00:00, so the local day is computed once and
        // cached.
        const qint64 quarter = time.toSecsSinceEpoch() / QUARTER_HOUR_S;
        const auto found = days_.find(quarter);
        if (found != days_.end())
            return found->second;
        // The quarter's start is converted from UTC to local time; its date stands for every
        // second of that quarter.
        const QDate day = QDateTime::fromSecsSinceEpoch(quarter * QUARTER_HOUR_S, Qt::UTC).toLocalTime().date();
        days_.emplace(quarter, day);
        return day;
    }

private:
    static constexpr qint64 QUARTER_HOUR_S = 15 * 60;
    std::unordered_map<qint64, QDate> days_;
};

// A display of the period: where its check began, and what became of it.
struct Unit {
    QDate first_day;
    bool first_passed = false;
    UnitOutcome outcome = UnitOutcome::unfinished;
    QString bench;  // of its last outcome, else of its number's allocation
    QString pcb_version;
    QString operator_name;
};

void count_unit(std::map<QDate, YieldRow>& rows, YieldPeriod period, const QDate& first_day, const Unit& unit)
{
    // operator[] creates an empty row the first time a period is seen. Its units count is still 0
    // then, so the period, first day and label are set only once.
    YieldRow& row = rows[first_day];
    if (row.units == 0) {
        row.period = period;
        row.first_day = first_day;
        row.label = period_label(period, first_day);
    }
    row.add(unit.outcome);
    row.passed_first += unit.first_passed ? 1 : 0;
}

// std::map keeps rows ordered by first day, so the returned vector is in ascending date order.
std::vector<YieldRow> in_order(const std::map<QDate, YieldRow>& rows)
{
    std::vector<YieldRow> ordered;
    ordered.reserve(rows.size());
    for (const auto& entry : rows)
        ordered.push_back(entry.second);
    return ordered;
}

// `low` and `high` of the current's limits, a side not set not checked; no
// limits at all when the display's type has none.
void check(CurrentDistribution& distribution, int value, bool limited, std::optional<int> low,
           std::optional<int> high)
{
    // Every value is kept for the distribution, whether or not it is checked; the caller sorts the
    // vector afterwards.
    distribution.values.push_back(value);
    // Only values strictly beyond a limit count as out, and the low side is tested first. For
    // example, with limits 10..20, the values 10 and 20 are within, 9 is below and 21 is above.
    if (!limited || (!low && !high))
        ++distribution.unchecked;
    else if (low && value < *low)
        ++distribution.below;
    else if (high && value > *high)
        ++distribution.above;
    else
        ++distribution.within;
}

}  // namespace

void OutcomeCounts::add(UnitOutcome outcome)
{
    // units rises on every call, along with exactly one of the four counters, so those four always
    // add up to units.
    ++units;
    switch (outcome) {
    case UnitOutcome::passed:
        ++passed;
        break;
    case UnitOutcome::rejected:
        ++rejected;
        break;
    case UnitOutcome::stopped:
        ++stopped;
        break;
    case UnitOutcome::unfinished:
        ++unfinished;
        break;
    }
}

QString unit_outcome_name(UnitOutcome outcome)
{
    switch (outcome) {
    case UnitOutcome::passed:
        return PASSED;
    case UnitOutcome::rejected:
        return REJECTED;
    case UnitOutcome::stopped:
        return STOPPED;
    case UnitOutcome::unfinished:
        return QStringLiteral("не завершён");
    }
    return QString();
}

std::optional<int> CurrentDistribution::minimum() const
{
    // front and back are the extremes only because production_statistics sorts the values after
    // collecting them.
    return values.empty() ? std::nullopt : std::optional<int>(values.front());
}

std::optional<int> CurrentDistribution::maximum() const
{
    return values.empty() ? std::nullopt : std::optional<int>(values.back());
}

std::optional<double> CurrentDistribution::mean() const
{
    if (values.empty())
        return std::nullopt;
    // The sum starts at 0.0, so it is accumulated as a double.
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

std::optional<double> CurrentDistribution::median() const
{
    if (values.empty())
        return std::nullopt;
    const size_t middle = values.size() / 2;
    // An odd count takes the middle value; an even count averages the two middle ones. For
    // example, {3, 5, 8, 10} gives (5 + 8) / 2 = 6.5. This relies on ascending order.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::vector<CurrentDistribution::Bin> CurrentDistribution::histogram(int bins) const
{
    std::vector<Bin> result;
    if (values.empty() || bins < 1)
        return result;
    // Whole mA, as measured: each bin holds the same number of possible values.
    const int low = values.front();
    // span counts the whole values from lowest to highest, both included. width rounds up, and
    // count can come out below bins. For example, values 10..19 give span 10: with 4 bins, width
    // is 3 and count 4 (10–12 … 19–21); with 7 bins, width is 2 and count 5. The last bin can
    // reach past the highest value.
    const int span = values.back() - low + 1;
    const int width = (span + bins - 1) / bins;
    const int count = (span + width - 1) / width;
    for (int bin = 0; bin < count; ++bin)
        result.push_back({low + bin * width, low + (bin + 1) * width - 1, 0});
    for (const int value : values)
        ++result[static_cast<size_t>((value - low) / width)].count;
    return result;
}

ProductionStatistics production_statistics(const ProductionStore& store, const QDate& from, const QDate& to,
                                           const CurrentLimitTable& limits)
{
    ProductionStatistics statistics;
    statistics.from = from;
    statistics.to = to;
    statistics.limits_known = !limits.empty();
    statistics.total.label = QStringLiteral("%1 — %2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
    statistics.total.first_day = from;
    // An invalid or reversed range returns before any query, with only the dates, the total's
    // label and its first day set.
    if (!from.isValid() || !to.isValid() || to < from)
        return statistics;
    // Local midnights converted to UTC bound the half-open range [start, end). end is the midnight
    // after `to`, so the whole last day is included.
    const QDateTime start = QDateTime(from, QTime(0, 0)).toUTC();
    const QDateTime end = QDateTime(to.addDays(1), QTime(0, 0)).toUTC();

    // The period's displays by serial number.
    std::map<int, Unit> units;
    {
        // Each display's outcomes up to the end, in order; those whose first is in the period count.
        QSqlQuery outcomes =
            read(store,
                 QStringLiteral("SELECT s.serial, s.recorded_at, s.result, s.bench, u.pcb_version, u.operator_name"
                                " FROM steps s LEFT JOIN units u ON u.serial = s.serial"
                                " WHERE s.step = ? AND s.serial IS NOT NULL AND s.recorded_at < ?"
                                " ORDER BY s.serial, s.recorded_at, s.id"),
                 QStringLiteral("чтение итогов"), {OUTCOME_STEP, end});
        // Rows arrive sorted by serial, then time and id, so one pass can track the current
        // serial. unit stays null for a serial whose first outcome lies before start, so none of
        // that serial's later outcomes count either.
        LocalDays local_days;
        int serial = 0;
        Unit* unit = nullptr;
        while (outcomes.next()) {
            const int next_serial = outcomes.value(0).toInt();
            const UnitOutcome outcome = outcome_of(outcomes.value(2).toString());
            // The first row of a new serial is its earliest outcome. That row alone decides
            // first_day, first_passed, the PCB version and the operator.
            if (next_serial != serial) {
                serial = next_serial;
                unit = nullptr;
                const QDateTime time = outcomes.value(1).toDateTime();
                // A display first seen before the period belongs to an earlier one.
                if (time >= start && serial != 0) {
                    // The first outcome's local day comes through the quarter-hour cache.
                    unit = &units[serial];
                    unit->first_day = local_days.date_of(time);
                    unit->first_passed = outcome == UnitOutcome::passed;
                    unit->pcb_version = outcomes.value(4).toString();
                    unit->operator_name = outcomes.value(5).toString();
                }
            }
            // Each outcome row overwrites the previous one, so the latest outcome before end
            // decides. For example, «брак» followed by «годен» gives passed with first_passed
            // false.
            if (unit) {
                unit->outcome = outcome;
                unit->bench = outcomes.value(3).toString();
            }
        }
    }
    {
        // Numbers given in the period to a display whose check has steps and no outcome yet.
        QSqlQuery unfinished =
            read(store,
                 QStringLiteral("SELECT a.serial, a.allocated_at, a.bench, u.pcb_version, u.operator_name"
                                " FROM serial_allocations a LEFT JOIN units u ON u.serial = a.serial"
                                " WHERE a.allocated_at >= ? AND a.allocated_at < ?"
                                // The outcome first: its index alone answers, and most numbers have one.
                                " AND NOT EXISTS (SELECT 1 FROM steps o WHERE o.step = ? AND o.serial = a.serial"
                                " AND o.recorded_at < ?)"
                                " AND EXISTS (SELECT 1 FROM steps s WHERE s.serial = a.serial AND s.recorded_at < ?)"),
                 QStringLiteral("чтение незавершённых проверок"), {start, end, OUTCOME_STEP, end, end});
        // No serial kept by the first query reaches this loop: NOT EXISTS drops any number with an
        // outcome before the same end. These units keep first_passed false and the unfinished
        // outcome.
        while (unfinished.next()) {
            Unit& unit = units[unfinished.value(0).toInt()];
            // Each allocation time is converted directly, without the quarter-hour cache.
            unit.first_day = local_time(unfinished.value(1)).date();
            unit.bench = unfinished.value(2).toString();
            unit.pcb_version = unfinished.value(3).toString();
            unit.operator_name = unfinished.value(4).toString();
        }
    }
    {
        std::map<QDate, YieldRow> days;
        std::map<QDate, YieldRow> weeks;
        std::map<QDate, YieldRow> months;
        // Each display adds exactly once to each row list, the total and each per-name map, so
        // each of these adds up to the total. All three row lists key on the display's first day.
        for (const auto& [serial, unit] : units) {
            count_unit(days, YieldPeriod::day, unit.first_day, unit);
            count_unit(weeks, YieldPeriod::week, week_start(unit.first_day), unit);
            count_unit(months, YieldPeriod::month, month_start(unit.first_day), unit);
            statistics.total.add(unit.outcome);
            statistics.total.passed_first += unit.first_passed ? 1 : 0;
            statistics.units_by_pcb_version[or_unknown(unit.pcb_version)].add(unit.outcome);
            statistics.units_by_operator[or_unknown(unit.operator_name)].add(unit.outcome);
            statistics.units_by_bench[or_unknown(unit.bench)].add(unit.outcome);
        }
        statistics.days = in_order(days);
        statistics.weeks = in_order(weeks);
        statistics.months = in_order(months);
    }
    {
        // Failed steps of the period's displays only: a check without a number is no display of the figures.
        QStringList marks;
        QVariantList values;
        // One question mark per failure result keeps the texts as bound values. values follows the
        // placeholders' order: the results, then end, then the outcome step.
        for (const QString& result : FAILED_STEP_RESULTS) {
            marks << QStringLiteral("?");
            values << result;
        }
        values << end << OUTCOME_STEP;
        QSqlQuery failed = read(store,
                                QStringLiteral("SELECT step, serial, count(*) FROM steps WHERE result IN (%1)"
                                               " AND recorded_at < ? AND step <> ? AND serial IS NOT NULL"
                                               " GROUP BY step, serial")
                                    .arg(marks.join(QStringLiteral(", "))),
                                QStringLiteral("чтение ошибок шагов"), values);
        // Grouping by serial lets each row be tested against the period's displays. A counted
        // display's failures from before start are included, since the query has no lower bound.
        while (failed.next()) {
            if (units.count(failed.value(1).toInt()))
                statistics.failures_by_step[failed.value(0).toString()] += failed.value(2).toInt();
        }
    }
    {
        // Counted by result text rather than by UnitOutcome, and only for checks whose outcome
        // falls within [start, end).
        QSqlQuery without = read(store,
                                 QStringLiteral("SELECT result, count(*) FROM steps WHERE step = ? AND serial IS NULL"
                                                " AND recorded_at >= ? AND recorded_at < ? GROUP BY result"),
                                 QStringLiteral("чтение проверок без номера"), {OUTCOME_STEP, start, end});
        while (without.next())
            statistics.attempts_without_serial[without.value(0).toString()] += without.value(1).toInt();
    }
    {
        // Readings are selected by their own time, not by their display's period. A reading whose
        // serial has no units row gets a null type, which matches no limits, so it is unchecked.
        QSqlQuery readings = read(store,
                                  QStringLiteral("SELECT r.standby_current_ma, r.fire_current_ma, u.device_type"
                                                 " FROM readings r LEFT JOIN units u ON u.serial = r.serial"
                                                 " WHERE r.recorded_at >= ? AND r.recorded_at < ?"),
                                  QStringLiteral("чтение измерений"), {start, end});
        // A type missing from limits leaves limited false, and check counts its values as
        // unchecked.
        while (readings.next()) {
            const auto found = limits.find(readings.value(2).toString());
            const bool limited = found != limits.end();
            const CurrentLimits device = limited ? found->second : CurrentLimits();
            // A null column is skipped, so one current can hold more values than the other.
            if (!readings.value(0).isNull())
                check(statistics.standby_current, readings.value(0).toInt(), limited, device.standby_min,
                      device.standby_max);
            if (!readings.value(1).isNull())
                check(statistics.fire_current, readings.value(1).toInt(), limited, device.fire_min, device.fire_max);
        }
        // Sorted last: minimum, maximum, median and histogram all rely on ascending order.
        std::sort(statistics.standby_current.values.begin(), statistics.standby_current.values.end());
        std::sort(statistics.fire_current.values.begin(), statistics.fire_current.values.end());
    }
    return statistics;
}

QString unit_event_kind_name(UnitEventKind kind)
{
    switch (kind) {
    case UnitEventKind::allocation:
        return QStringLiteral("выдача номера");
    case UnitEventKind::step:
        return QStringLiteral("шаг");
    case UnitEventKind::reading:
        return QStringLiteral("измерение");
    case UnitEventKind::verdict:
        return QStringLiteral("оценка");
    }
    return QString();
}

UnitHistory unit_history(const ProductionStore& store, int serial)
{
    UnitHistory history;
    history.serial = serial;
    // One description serves all five queries and names the serial.
    const QString doing = QStringLiteral("чтение истории прибора %1").arg(serial);
    {
        QSqlQuery unit =
            read(store,
                 QStringLiteral("SELECT device_type, pcb_version, firmware_version, operator_name FROM units"
                                " WHERE serial = ?"),
                 doing, {serial});
        // known is set by a units row here and again further down if any event was found.
        if (unit.next()) {
            history.known = true;
            history.device_type = unit.value(0).toString();
            history.pcb_version = unit.value(1).toString();
            history.firmware_version = unit.value(2).toString();
            history.operator_name = unit.value(3).toString();
        }
    }
    std::vector<UnitEvent>& events = history.events;
    {
        QSqlQuery allocations =
            read(store, QStringLiteral("SELECT allocated_at, bench, origin FROM serial_allocations WHERE serial = ?"),
                 doing, {serial});
        while (allocations.next()) {
            // Any origin text other than "ledger" is shown as coming from the shared pool.
            const bool ledger = allocations.value(2).toString() == QLatin1String("ledger");
            events.push_back({local_time(allocations.value(0)), UnitEventKind::allocation,
                              allocations.value(1).toString(), 0, QStringLiteral("Выдан номер"),
                              ledger ? QStringLiteral("по журналу стенда") : QStringLiteral("из общего пула"),
                              QString()});
        }
    }
    {
        QSqlQuery steps = read(store,
                               QStringLiteral("SELECT recorded_at, bench, attempt, step, result, detail FROM steps"
                                              " WHERE serial = ? ORDER BY recorded_at, id"),
                               doing, {serial});
        while (steps.next()) {
            events.push_back({local_time(steps.value(0)), UnitEventKind::step, steps.value(1).toString(),
                              steps.value(2).toInt(), steps.value(3).toString(), steps.value(4).toString(),
                              steps.value(5).toString()});
        }
    }
    {
        QSqlQuery readings =
            read(store,
                 QStringLiteral("SELECT recorded_at, bench, standby_current_ma, fire_current_ma,"
                                " operator_name FROM readings WHERE serial = ? ORDER BY recorded_at, id"),
                 doing, {serial});
        while (readings.next()) {
            // A null current is shown as a dash, and a present one in whole mA.
            const auto current = [&readings](int column) {
                return readings.value(column).isNull() ? QStringLiteral("—")
                                                       : QStringLiteral("%1 мА").arg(readings.value(column).toInt());
            };
            QString detail = QStringLiteral("Дежурный %1, Пожар %2").arg(current(2), current(3));
            if (!readings.value(4).toString().isEmpty())
                detail += QStringLiteral(", оператор %1").arg(readings.value(4).toString());
            events.push_back({local_time(readings.value(0)), UnitEventKind::reading, readings.value(1).toString(), 0,
                              QStringLiteral("Измерение"), QString(), detail});
        }
    }
    {
        QSqlQuery verdicts = read(store,
                                  QStringLiteral("SELECT recorded_at, bench, verdict, reason, proposed_verdict,"
                                                 " proposed_reason, operator_name FROM verdicts WHERE serial = ?"
                                                 " ORDER BY recorded_at, id"),
                                  doing, {serial});
        while (verdicts.next()) {
            QString detail = verdicts.value(3).toString();
            const QString proposed = verdicts.value(4).toString();
            // A proposed verdict is shown only when it differs from the final one. Each added part
            // is joined with "; " only when detail already holds text.
            if (!proposed.isEmpty() && proposed != verdicts.value(2).toString()) {
                const QString why = verdicts.value(5).toString();
                detail += QStringLiteral("%1предложено: %2%3")
                              .arg(detail.isEmpty() ? QString() : QStringLiteral("; "), proposed,
                                   why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
            }
            if (!verdicts.value(6).toString().isEmpty())
                detail += QStringLiteral("%1оператор %2")
                              .arg(detail.isEmpty() ? QString() : QStringLiteral("; "), verdicts.value(6).toString());
            events.push_back({local_time(verdicts.value(0)), UnitEventKind::verdict, verdicts.value(1).toString(), 0,
                              QStringLiteral("Оценка"), verdicts.value(2).toString(), detail});
        }
    }
    // A number with events but no units row still counts as known.
    history.known = history.known || !events.empty();
    // stable_sort orders by time, then by kind in enum order. Fully equal events keep the order
    // they were added in: by table, and within each of the last three tables by recorded_at and
    // id.
    std::stable_sort(events.begin(), events.end(), [](const UnitEvent& a, const UnitEvent& b) {
        return std::tie(a.time, a.kind) < std::tie(b.time, b.kind);
    });
    return history;
}

}  // namespace services
