#pragma once
// What the production store says about a period and about one display: yields
// per day, week and month, what failed and where, the two currents measured,
// and the whole life of a serial number. Read only: nothing here writes.

#include "services/layer_names.h"
#include "services/production/store.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace services {

// The outcome line each display's attempt ends with in the production log and the store.
inline const QString OUTCOME_STEP = QStringLiteral("Итог");

enum class YieldPeriod { day, week, month };

// What became of a display by the period's end: its last outcome decides.
enum class UnitOutcome {
    passed,      // «годен», or «не записан в отчёт» (passed, its report row not saved)
    rejected,    // «брак»
    stopped,     // «прерван»
    unfinished,  // no outcome yet (a check under way or cut off), or one that is none of the above
};

// Displays counted by their outcome: every display in exactly one of them.
struct OutcomeCounts {
    int units = 0;
    int passed = 0;
    int rejected = 0;
    int stopped = 0;
    int unfinished = 0;

    void add(UnitOutcome outcome);
};

// The displays of one day, ISO week or month (production_statistics says which).
struct YieldRow : OutcomeCounts {
    YieldPeriod period = YieldPeriod::day;
    QString label;  // "2026-12-17", "2026-W51", "2026-12"
    QDate first_day;
    int passed_first = 0;  // passed at their first attempt

    double first_pass_yield() const { return units ? 100.0 * passed_first / units : 0.0; }
    double final_yield() const { return units ? 100.0 * passed / units : 0.0; }
};

// Limits by device type, as the readings' displays name it and the store
// keeps them (ProductionStore::current_limits).
using CurrentLimitTable = std::map<QString, CurrentLimits>;

// The values of one current measured in a period.
struct CurrentDistribution {
    std::vector<int> values;  // in mA, ascending
    // Against the limits of each reading's device type; a reading without limits is in `unchecked`.
    int below = 0;
    int within = 0;
    int above = 0;
    int unchecked = 0;

    std::optional<int> minimum() const;
    std::optional<int> maximum() const;
    std::optional<double> mean() const;
    std::optional<double> median() const;
    // At most `bins` ranges of whole mA of equal width from the lowest value
    // up: each its first and last value and count. Empty without values.
    struct Bin {
        int from = 0;
        int to = 0;
        int count = 0;
    };
    std::vector<Bin> histogram(int bins) const;
};

// A count of failures under a name (a step, an outcome).
using FailureCounts = std::map<QString, int>;
// The period's displays under a name (a PCB version, an operator, a bench), by outcome.
using OutcomesByName = std::map<QString, OutcomeCounts>;

struct ProductionStatistics {
    QDate from;
    QDate to;
    std::vector<YieldRow> days;
    std::vector<YieldRow> weeks;
    std::vector<YieldRow> months;
    // The whole period.
    YieldRow total;
    // The failed steps (a step's error or silence, the operator's «брак») of the period's displays, by step.
    FailureCounts failures_by_step;
    // The period's displays by their PCB version, operator and the bench of their last outcome;
    // each of these adds up to `total`.
    OutcomesByName units_by_pcb_version;
    OutcomesByName units_by_operator;
    OutcomesByName units_by_bench;
    // Checks of the period that ended before a serial number was given (a display that did not
    // answer), by outcome: no display of the figures.
    FailureCounts attempts_without_serial;
    CurrentDistribution standby_current;
    CurrentDistribution fire_current;
    bool limits_known = false;  // some limits were given
};

// The figures of the days `from`..`to` (local time, both included). A display
// is a serial number with steps; it counts in the period of its first outcome,
// or, without one, of its number's allocation (a display whose number was
// given before the store and that has no outcome is not seen). Its last
// outcome up to the end of `to` decides what became of it. Throws StoreError.
ProductionStatistics production_statistics(const ProductionStore& store, const QDate& from, const QDate& to,
                                           const CurrentLimitTable& limits = {});

// "годен", "брак", "прерван", "не завершён".
QString unit_outcome_name(UnitOutcome outcome);

enum class UnitEventKind { allocation, step, reading, verdict };

// One thing that happened to a display.
struct UnitEvent {
    QDateTime time;  // local time
    UnitEventKind kind = UnitEventKind::step;
    QString bench;
    int attempt = 0;  // 0: not known
    QString what;     // the step's name; "Выдан номер", "Измерение", "Оценка"
    QString result;
    QString detail;
};

// A display as the store knows it.
struct UnitHistory {
    int serial = 0;
    bool known = false;  // the store holds anything about the number
    QString device_type;
    QString pcb_version;
    QString firmware_version;
    QString operator_name;
    std::vector<UnitEvent> events;  // in time order; a tie keeps allocation, step, reading, verdict
};

// Everything the store holds about `serial`. Throws StoreError.
UnitHistory unit_history(const ProductionStore& store, int serial);

// "выдача номера", "шаг", "измерение", "оценка".
QString unit_event_kind_name(UnitEventKind kind);

}  // namespace services
