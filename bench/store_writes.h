#pragma once
// What a production run writes to the production store: a serial number from
// the pool, and one display's records; on SQLite and on a throw-away
// PostgreSQL server of the benchmark's own.

#include "services/production/store.h"

#include <QString>

#include <vector>

namespace bench {

// The records a passed display leaves, one entry per store_records call, in
// the run's order: each step of the device work as it ends, the identity, and
// at the display's end the operator's verdict, the report and the outcome with
// the currents.
std::vector<services::DisplayRecords> display_records(int serial, const QString& bench);

// Milliseconds of one allocate_serial, the mean of `count` in a row.
double allocation_ms(services::ProductionStore& store, const QString& bench, int count);

// Milliseconds to store one display's records, the mean of `count` displays
// from serial number `first_serial` on.
double display_records_ms(services::ProductionStore& store, const QString& bench, int first_serial, int count);

// A PostgreSQL server in a temporary folder, started by the tests' script
// (tests/support/postgres-cluster.sh) with fsync on, as a real server keeps
// it, and stopped when the object goes, however the benchmark ends.
class ThrowAwayPostgres {
public:
    // Throws std::runtime_error with the script's own words when it cannot
    // start one (no server programs installed, among others).
    ThrowAwayPostgres(const QString& script, const QString& state_folder);
    ~ThrowAwayPostgres();
    ThrowAwayPostgres(const ThrowAwayPostgres&) = delete;
    ThrowAwayPostgres& operator=(const ThrowAwayPostgres&) = delete;

    // The server's database "postgres" as the user "lumta"; the password is
    // in the password file the script wrote, which PGPASSFILE names.
    services::StoreSettings settings() const;

private:
    QString script_;
    QString state_;
    QString host_;
};

}  // namespace bench
