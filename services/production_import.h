#pragma once
// Taking into the production store what a bench kept before it: the serial
// numbers of its ledger and the steps of its production logs.

#include "services/layer_names.h"
#include "services/production_store.h"

#include <QString>
#include <QStringList>

namespace services {

struct BenchImport {
    ImportResult stored;
    // One line per log that is not a production log, or record that is not understood; they are left out.
    QStringList unreadable;
};

// Reads the ledger and every day's log (YYYY-MM-DD.csv, in either form) of
// `logs_folder`, and the rows of every monthly report (YYYY-MM_report.xlsx) of
// `reports_folder`, and stores them as `bench`'s; importing again adds only
// what was written since. A last log record without its line end is left for
// the next import; a report row without a serial number (a template's header)
// is no record. Throws FileError when the ledger cannot be read (nothing is
// stored then), StoreError when the store fails (nothing is stored either).
BenchImport import_bench_records(ProductionStore& store, const QString& logs_folder, const QString& reports_folder,
                                 const QString& bench);

}  // namespace services
