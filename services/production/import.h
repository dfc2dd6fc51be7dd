#pragma once
// Taking into the production store what a bench kept before it: the serial
// numbers of its ledger and the steps of its production logs.

#include "services/layer_names.h"
#include "services/production/store.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace services {

struct BenchImport {
    // What the store took (in a dry run: would take); what it held already is not taken again.
    ImportResult stored;
    // What the files hold: the numbers of the ledger, the steps of the logs, the rows of the reports.
    int serials_read = 0;
    int steps_read = 0;
    int readings_read = 0;
    // One line per log that is not a production log, or record that is not understood; they are left out.
    QStringList unreadable;
    // One line per log whose last record is still without its line end: it is taken by the next import.
    QStringList unfinished;
};

// Reads the ledger and every day's log (YYYY-MM-DD.csv, in either form) of
// `logs_folder`, and the rows of every monthly report (YYYY-MM_report.xlsx) of
// `reports_folder`, and stores them as `bench`'s; importing again adds only
// what was written since. A last log record without its line end is left for
// the next import; a report row without a serial number (a template's header)
// is no record. A `dry_run` says what would be stored and stores nothing.
// Throws FileError when the ledger cannot be read (nothing is stored then),
// StoreError when the store fails (nothing is stored either).
BenchImport import_bench_records(ProductionStore& store, const QString& logs_folder, const QString& reports_folder,
                                 const QString& bench, bool dry_run = false);

// Throws FileError naming `folder` when it does not exist or is no bench's
// working folder (it holds neither production_logs nor reports).
void check_bench_folder(const QString& folder);

// The same for a bench's working folder as the program keeps it: its
// production_logs and reports. Throws FileError as check_bench_folder.
BenchImport import_bench_folder(ProductionStore& store, const QString& folder, const QString& bench,
                                bool dry_run = false);

// Every folder checked first (check_bench_folder), then each imported as
// `bench`'s into the store of `settings`, one result a folder. A dry run
// makes no store where none is: it counts against an empty one of its own.
// Throws FileError, StoreError.
std::vector<BenchImport> import_bench_folders(const StoreSettings& settings, const QStringList& folders,
                                              const QString& bench, bool dry_run);

// What an import did (or, in a dry run, would do), for people: the counts of
// numbers, steps and readings taken and already in the store, then what was
// left out and why, a line each.
QStringList import_summary(const BenchImport& imported, bool dry_run);

}  // namespace services
