#pragma once
// The serial number of a production run's next display: the number the pool
// will give it, and what a number the operator typed instead means. A typed
// number moves the pool shared by every bench, so one far ahead is refused
// and one ahead is given only when the operator agrees to skip the numbers
// between.

#include "services/layer_names.h"
#include "services/production/records.h"
#include "services/production/setup.h"
#include "services/production/store.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace services {

// What is known of the numbers when a display starts.
struct SerialSituation {
    int proposed = 0;   // the number the window proposed last
    int typed = 0;      // the number in the field: the proposed one when not typed
    int floor = 0;      // the highest number this bench gave: its ledger, its reports
    int pool_last = 0;  // the highest the pool gave, to this bench or another program
    int highest = ProductionStore::HIGHEST_SERIAL;
    int gap_limit = DEFAULT_SERIAL_GAP_LIMIT;  // the most numbers a typed one may skip
};

struct SerialChoice {
    enum class Kind {
        take,         // `serial` is the display's, without a question
        ask,          // `serial` skips numbers: given once the operator agrees to `text`
        check_again,  // `serial` was given by this bench: a check again of its display, after asking
        refuse,       // nothing is given; `text` says why
    };
    Kind kind = Kind::refuse;
    int serial = 0;
    QString text;
};

// The number the pool gives next: above what it gave and what this bench gave.
int next_serial(const SerialSituation& situation);
SerialChoice choose_serial(const SerialSituation& situation);

// The highest number the pool has given; 0 for a SQLite store not made yet
// (nothing is made to read it). Throws StoreError.
int pool_last_serial(const StoreSettings& settings);

// The highest number a bench gave outside the pool: its ledger in
// `logs_folder` and the reports in `reports_folder` of `date`'s month and the
// one before. Reports that cannot be read are named in `unreadable`.
struct BenchFloor {
    int ledger_last = 0;
    int reported_highest = 0;
    QStringList unreadable;

    int serial() const { return std::max(ledger_last, reported_highest); }
};
// Throws FileError when the ledger cannot be read.
BenchFloor bench_serial_floor(const QString& logs_folder, const QString& reports_folder, const QDate& date);

}  // namespace services
