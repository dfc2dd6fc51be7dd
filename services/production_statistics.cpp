/*
 * Computes read-only figures from the production store using prepared SQL queries. Each query goes
 * through one helper that turns any failure into a StoreError naming the store and the read.
 * production_statistics makes four passes over one period. Outcome rows grouped by serial give
 * yields per day, ISO week, month and in total. Failed steps other than the outcome are counted by
 * step, and rejected outcomes are joined to units for PCB version, operator and bench. Readings
 * are checked against the limit table by device type. unit_history gathers a serial's units row
 * and four event tables into one list sorted by time.
 */
#include "services/production_statistics.h"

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

// Outcome texts are compared exactly against the steps table's result column. The first two count
// as a pass; every other outcome text, the third included, counts as not passed.
const QString PASSED = QStringLiteral("годен");
const QString PASSED_NOT_REPORTED = QStringLiteral("не записан в отчёт");
const QString REJECTED = QStringLiteral("брак");
// Step results that are failures: the device work's error or silence, the operator's rejection.
const QStringList FAILED_STEP_RESULTS = {QStringLiteral("ошибка"), QStringLiteral("нет ответа"), REJECTED};

// True only for the two pass texts, so «брак» and any other result recorded on the outcome step is
// a failure for both yields.
bool is_pass(const QString& outcome)
{
    return outcome == PASSED || outcome == PASSED_NOT_REPORTED;
}

// Groups blank or whitespace-only names, including the empty text a NULL column reads as, under
// the one key «не указан» instead of an empty key.
QString or_unknown(const QString& name)
{
    return name.trimmed().isEmpty() ? QStringLiteral("не указан") : name;
}

// Runs a read of the store; StoreError naming the store and what was read.
QSqlQuery read(const ProductionStore& store, const QString& statement, const QString& doing,
               const QVariantList& values = {})
{
    // Forward-only, since every caller walks the rows once with next(). Values are bound by
    // position in the order given, so they must match the statement's ? marks from left to right.
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    bool done = query.prepare(statement);
    for (const QVariant& value : values)
        query.addBindValue(value);
    // exec is skipped when prepare already failed, and both failures take the same path. The
    // database's own error text is preferred; the driver's text is used when the database's is
    // blank.
    done = done && query.exec();
    if (!done) {
        const QSqlError error = query.lastError();
        const QString reason =
            error.databaseText().trimmed().isEmpty() ? error.driverText().trimmed() : error.databaseText().trimmed();
        throw StoreError(
            QStringLiteral("Ошибка базы выпуска %1 (%2): %3").arg(store.name(), doing, reason).toStdString());
    }
    return query;
}

// Stored moments are shown in the PC's local zone.
QDateTime local_time(const QVariant& value)
{
    return value.toDateTime().toLocalTime();
}

QDate week_start(const QDate& day)
{
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so this is always the Monday of the day's
    // week. A Wednesday (3) moves back 2 days; a Monday moves 0.
    return day.addDays(1 - day.dayOfWeek());
}

QDate month_start(const QDate& day)
{
    return QDate(day.year(), day.month(), 1);
}

// Week labels use the ISO week-numbering year from weekNumber, which can differ from the Monday's
// calendar year. A Monday in the last days of December may head week 1 of the next year and take
// that year in its label. The final return is reached only for a value outside the enum.
QString period_label(YieldPeriod period, const QDate& first_day)
{
    switch (period) {
    case YieldPeriod::day:
        return first_day.toString(Qt::ISODate);
    case YieldPeriod::week: {
        int year = 0;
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
        // Moments are keyed by quarter hour since the epoch, so 10:07:30 and 10:14:59 UTC share
        // the key of the quarter starting at 10:00. The second is then a map hit, while a miss
        // converts the quarter's start once.
        const qint64 quarter = time.toSecsSinceEpoch() / QUARTER_HOUR_S;
        const auto found = days_.find(quarter);
        if (found != days_.end())
            return found->second;
        const QDate day = QDateTime::fromSecsSinceEpoch(quarter * QUARTER_HOUR_S, Qt::UTC).toLocalTime().date();
        days_.emplace(quarter, day);
        return day;
    }

private:
    static constexpr qint64 QUARTER_HOUR_S = 15 * 60;
    std::unordered_map<qint64, QDate> days_;
};

// A display's outcomes up to the period's end: the first and the last.
struct UnitOutcomes {
    // Stays invalid when the display's first outcome lies before the period's start, which makes
    // the counting lambda skip the display.
    QDate first_day;
    bool first_passed = false;
    bool last_passed = false;
};

void count_unit(std::map<QDate, YieldRow>& rows, YieldPeriod period, const QDate& first_day, const UnitOutcomes& unit)
{
    // operator[] creates a zeroed row on first use, and units == 0 marks that row as new, so its
    // period, key day and label are set once. The key is the period's first day (the day itself,
    // its Monday or the 1st), so all displays of one week or month meet in one row.
    YieldRow& row = rows[first_day];
    if (row.units == 0) {
        row.period = period;
        row.first_day = first_day;
        row.label = period_label(period, first_day);
    }
    ++row.units;
    row.passed_first += unit.first_passed ? 1 : 0;
    row.passed += unit.last_passed ? 1 : 0;
}

std::vector<YieldRow> in_order(const std::map<QDate, YieldRow>& rows)
{
    // std::map keeps its QDate keys ascending, so rows come out oldest period first.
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
    // Every value is kept for the distribution even when it cannot be checked. low is tested
    // before high, so with low 10 and high 20 a value of 5 is below, 25 is above, and 10 or 20 is
    // within.
    distribution.values.push_back(value);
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

// These rely on values being sorted ascending, as production_statistics leaves them. front and
// back are then the least and greatest value.
std::optional<int> CurrentDistribution::minimum() const
{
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
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

std::optional<double> CurrentDistribution::median() const
{
    if (values.empty())
        return std::nullopt;
    const size_t middle = values.size() / 2;
    // An odd count takes the middle value; an even count takes the mean of the two middle ones.
    // {3, 5, 8} gives 5, and {3, 5, 8, 10} gives (5 + 8) / 2 = 6.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::vector<CurrentDistribution::Bin> CurrentDistribution::histogram(int bins) const
{
    std::vector<Bin> result;
    if (values.empty() || bins < 1)
        return result;
    // Whole mA, as measured: each bin holds the same number of possible values.
    const int low = values.front();
    const int span = values.back() - low + 1;
    // span counts the possible whole-mA values, and width is span divided by bins, rounded up.
    // count is how many bins of that width reach the top, which can be fewer than asked: values
    // 0..4 with 4 bins give span 5, width 2 and only 3 bins, 0–1, 2–3 and 4–5. The last bin may
    // reach past the greatest value.
    const int width = (span + bins - 1) / bins;
    const int count = (span + width - 1) / width;
    for (int bin = 0; bin < count; ++bin)
        result.push_back({low + bin * width, low + (bin + 1) * width - 1, 0});
    // (value - low) / width is at most (span - 1) / width, which is below count, so every value
    // lands in an existing bin.
    for (const int value : values)
        ++result[static_cast<size_t>((value - low) / width)].count;
    return result;
}

// The dates and the total's label are filled even for invalid or reversed dates. Such a call
// returns all counts zero without running a query. limits_known only records whether the table
// given is non-empty.
ProductionStatistics production_statistics(const ProductionStore& store, const QDate& from, const QDate& to,
                                           const CurrentLimitTable& limits)
{
    ProductionStatistics statistics;
    statistics.from = from;
    statistics.to = to;
    statistics.limits_known = !limits.empty();
    statistics.total.label = QStringLiteral("%1 — %2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
    statistics.total.first_day = from;
    if (!from.isValid() || !to.isValid() || to < from)
        return statistics;
    // These are the local midnights of from and of the day after to, in UTC. The period runs from
    // start inclusive to end exclusive, so the whole of the day to counts.
    const QDateTime start = QDateTime(from, QTime(0, 0)).toUTC();
    const QDateTime end = QDateTime(to.addDays(1), QTime(0, 0)).toUTC();

    // Each display's outcomes up to the end, in order; those whose first is in the period count.
    {
        // Outcomes before start are read too, so a display whose first outcome precedes the period
        // can be recognised and left out. Sorting by serial groups each display's rows, and
        // recorded_at then id orders each group in time.
        QSqlQuery outcomes = read(store,
                                  QStringLiteral("SELECT serial, recorded_at, result FROM steps"
                                                 " WHERE step = ? AND serial IS NOT NULL AND recorded_at < ?"
                                                 " ORDER BY serial, recorded_at, id"),
                                  QStringLiteral("чтение итогов"), {OUTCOME_STEP, end});
        std::map<QDate, YieldRow> days;
        std::map<QDate, YieldRow> weeks;
        std::map<QDate, YieldRow> months;
        // Adds one finished display to the three row maps and to the total. Serial 0, which is
        // also the loop's state before the first row, is skipped, as is a display whose first
        // outcome precedes start.
        const auto count = [&](int serial, const UnitOutcomes& unit) {
            if (serial == 0 || !unit.first_day.isValid())
                return;
            count_unit(days, YieldPeriod::day, unit.first_day, unit);
            count_unit(weeks, YieldPeriod::week, week_start(unit.first_day), unit);
            count_unit(months, YieldPeriod::month, month_start(unit.first_day), unit);
            ++statistics.total.units;
            statistics.total.passed_first += unit.first_passed ? 1 : 0;
            statistics.total.passed += unit.last_passed ? 1 : 0;
        };
        LocalDays local_days;
        int serial = 0;
        UnitOutcomes unit;
        while (outcomes.next()) {
            const int next_serial = outcomes.value(0).toInt();
            const bool passed = is_pass(outcomes.value(2).toString());
            // A change of serial closes the previous display and opens the next one from its first
            // row. Only that first row sets first_day and first_passed.
            if (next_serial != serial) {
                count(serial, unit);
                serial = next_serial;
                unit = UnitOutcomes();
                const QDateTime time = outcomes.value(1).toDateTime();
                // A display first seen before the period belongs to an earlier one.
                if (time >= start)
                    unit.first_day = local_days.date_of(time);
                unit.first_passed = passed;
            }
            // Every row, the first included, overwrites last_passed, so after its group it holds
            // the latest outcome before end.
            unit.last_passed = passed;
        }
        // The last display has no following row to close it, so it is counted here.
        count(serial, unit);
        statistics.days = in_order(days);
        statistics.weeks = in_order(weeks);
        statistics.months = in_order(months);
    }

    {
        QStringList marks;
        // Bind values follow the ? marks in order: the two times, the excluded outcome step, then
        // one mark per failed result. The IN list is generated, so it grows with
        // FAILED_STEP_RESULTS.
        QVariantList values{start, end, OUTCOME_STEP};
        for (const QString& result : FAILED_STEP_RESULTS) {
            marks << QStringLiteral("?");
            values << result;
        }
        QSqlQuery failed = read(store,
                                QStringLiteral("SELECT step, count(*) FROM steps WHERE recorded_at >= ? AND recorded_at"
                                               " < ? AND step <> ? AND result IN (%1) GROUP BY step")
                                    .arg(marks.join(QStringLiteral(", "))),
                                QStringLiteral("чтение ошибок шагов"), values);
        while (failed.next())
            statistics.failures_by_step[failed.value(0).toString()] += failed.value(1).toInt();
    }
    {
        // LEFT JOIN keeps rejections whose serial has no units row; their PCB version and operator
        // then read as empty and land under «не указан». Each group's count is added to all three
        // maps, so every map totals the same number of rejections.
        QSqlQuery rejected =
            read(store,
                 QStringLiteral("SELECT u.pcb_version, u.operator_name, s.bench, count(*) FROM steps s"
                                " LEFT JOIN units u ON u.serial = s.serial"
                                " WHERE s.recorded_at >= ? AND s.recorded_at < ? AND s.step = ? AND s.result = ?"
                                " GROUP BY u.pcb_version, u.operator_name, s.bench"),
                 QStringLiteral("чтение брака"), {start, end, OUTCOME_STEP, REJECTED});
        while (rejected.next()) {
            const int count = rejected.value(3).toInt();
            statistics.failures_by_pcb_version[or_unknown(rejected.value(0).toString())] += count;
            statistics.failures_by_operator[or_unknown(rejected.value(1).toString())] += count;
            statistics.failures_by_bench[or_unknown(rejected.value(2).toString())] += count;
        }
    }
    {
        QSqlQuery readings = read(store,
                                  QStringLiteral("SELECT r.standby_current_ma, r.fire_current_ma, u.device_type"
                                                 " FROM readings r LEFT JOIN units u ON u.serial = r.serial"
                                                 " WHERE r.recorded_at >= ? AND r.recorded_at < ?"),
                                  QStringLiteral("чтение измерений"), {start, end});
        while (readings.next()) {
            // A device type missing from the table, including that of a reading without a units
            // row, leaves the reading unchecked through a default CurrentLimits.
            const auto found = limits.find(readings.value(2).toString());
            const bool limited = found != limits.end();
            const CurrentLimits device = limited ? found->second : CurrentLimits();
            // NULL currents are skipped one column at a time, so the two distributions can hold
            // different numbers of values.
            if (!readings.value(0).isNull())
                check(statistics.standby_current, readings.value(0).toInt(), limited, device.standby_min,
                      device.standby_max);
            if (!readings.value(1).isNull())
                check(statistics.fire_current, readings.value(1).toInt(), limited, device.fire_min, device.fire_max);
        }
        // Sorting here is what minimum, maximum, median and histogram rely on.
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

// All five queries share one error label that carries the serial. A missing units row is not an
// error: the header fields stay empty.
UnitHistory unit_history(const ProductionStore& store, int serial)
{
    UnitHistory history;
    history.serial = serial;
    const QString doing = QStringLiteral("чтение истории прибора %1").arg(serial);
    {
        QSqlQuery unit =
            read(store,
                 QStringLiteral("SELECT device_type, pcb_version, firmware_version, operator_name FROM units"
                                " WHERE serial = ?"),
                 doing, {serial});
        // Only the first matching units row is read.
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
            // Only the origin text «ledger» is shown as a number given by the bench's journal; any
            // other origin reads as the shared pool.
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
            // Only step events carry an attempt; the other kinds use 0, meaning not known.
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
            const auto current = [&readings](int column) {
                // A NULL current shows as a dash: standby 12 with a NULL fire current gives
                // «Дежурный 12 мА, Пожар —».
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
            // The proposal is shown only when it differs from the final verdict. Parts are joined
            // with «; » only after non-empty text, so an empty reason with proposal X for reason Y
            // gives «предложено: X (Y)».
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
    // The serial counts as known if either the units row or any event was found.
    history.known = history.known || !events.empty();
    // Events are sorted by time, then by kind. Equal times fall into the enum's order (allocation,
    // step, reading, verdict), and stable_sort keeps the queries' own order for equal time and
    // kind.
    std::stable_sort(events.begin(), events.end(), [](const UnitEvent& a, const UnitEvent& b) {
        return std::tie(a.time, a.kind) < std::tie(b.time, b.kind);
    });
    return history;
}

}  // namespace services
