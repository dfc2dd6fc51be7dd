#pragma once
// What the production store says about a period and about one display: yields
// per day, week and month, what failed and where, the two currents measured,
// and the whole life of a serial number. Read only: nothing here writes.

#include "services/layer_names.h"
#include "services/production_store.h"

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

// The displays whose first outcome falls in one day, ISO week or month.
struct YieldRow {
    YieldPeriod period = YieldPeriod::day;
    QString label;  // "2026-12-17", "2026-W51", "2026-12"
    QDate first_day;
    int units = 0;
    int passed_first = 0;  // passed at their first attempt
    int passed = 0;        // passed at their last attempt so far (up to the period's end)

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

// A count of failures under a name (a step, a PCB version, an operator, a bench).
using FailureCounts = std::map<QString, int>;

struct ProductionStatistics {
    QDate from;
    QDate to;
    std::vector<YieldRow> days;
    std::vector<YieldRow> weeks;
    std::vector<YieldRow> months;
    // The whole period.
    YieldRow total;
    // Failed steps (a step's error or silence, the operator's «брак») by step.
    FailureCounts failures_by_step;
    // Displays rejected (an outcome «брак») by their PCB version, operator and bench.
    FailureCounts failures_by_pcb_version;
    FailureCounts failures_by_operator;
    FailureCounts failures_by_bench;
    CurrentDistribution standby_current;
    CurrentDistribution fire_current;
    bool limits_known = false;  // some limits were given
};

// The figures of the days `from`..`to` (local time, both included). A display
// counts in the period of its first outcome; its last outcome up to the end of
// `to` decides the final yield. «годен» and «не записан в отчёт» (the display
// passed, its report row was not saved) are passes; «прерван» and «не
// отвечает» are attempts, not passes. Throws StoreError.
ProductionStatistics production_statistics(const ProductionStore& store, const QDate& from, const QDate& to,
                                           const CurrentLimitTable& limits = {});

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
