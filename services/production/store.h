#pragma once
// The production store: the serial numbers of every bench from one pool, and
// what each display went through, in a database. SQLite in the working folder
// serves one bench with nothing to set up; a PostgreSQL server serves several.

#include "core/file_errors.h"
#include "core/settings.h"
#include "services/layer_names.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

class QSqlDatabase;

namespace services {

class StoreTransaction;

inline const QString PRODUCTION_STORE_FILENAME = QStringLiteral("production.sqlite");
// The section of settings.ini that chooses the store.
inline const QString PRODUCTION_STORE_SECTION = QStringLiteral("PRODUCTION_STORE");

// The store cannot be opened, read or written: a damaged, locked or newer
// SQLite file, a PostgreSQL server that cannot be reached or refuses. It is a
// file failure, as every failure to keep the production records is; the
// message names the store and what is wrong.
class StoreError : public FileError {
public:
    using FileError::FileError;
};

// The store refuses what it was given (a value it cannot hold, a record with
// no bench), not for want of a link: the same records would be refused again.
class StoreContentError : public StoreError {
public:
    using StoreError::StoreError;
};

enum class StoreBackend { sqlite, postgresql };

// Where the store is. No password: a PostgreSQL server takes it from libpq's
// own means (PGPASSFILE or ~/.pgpass, PGPASSWORD), or from the one given to
// `ProductionStore`'s constructor for the run.
struct StoreSettings {
    StoreBackend backend = StoreBackend::sqlite;
    QString sqlite_path = PRODUCTION_STORE_FILENAME;
    QString connection_name;  // the server as people call it, named in messages
    QString host;             // a folder (starting with "/") means a Unix socket there
    int port = 5432;
    QString database;
    QString user;
    QString sslmode = QStringLiteral("prefer");  // as libpq takes it: disable, prefer, require, verify-full...
    // How long to wait for another program that holds the SQLite file or the pool.
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(30);
    // PostgreSQL: the longest a store operation may take, waiting for the pool
    // included (it waits at most two thirds of it). Past it the connection is
    // closed and the operation fails, so a server or network that went silent
    // holds no bench; the server ends the session of a bench that went silent
    // inside a transaction after a third of it, so none holds the pool longer.
    std::chrono::milliseconds time_limit = std::chrono::seconds(15);
    // The bench as the allocations name it; the computer's name when not set.
    QString bench;
};

// The settings the file holds (section PRODUCTION_STORE); the defaults for
// what it lacks. Throws SettingsFileError.
StoreSettings read_store_settings(const Settings& settings);
// Throws SettingsFileError.
void write_store_settings(const Settings& settings, const StoreSettings& store);

// A step of a display as the production log holds it.
struct StoredStep {
    QDateTime time;
    int serial = 0;   // 0: none given to the display
    int attempt = 0;  // 0: the log does not say
    QString step;
    QString result;
    QString detail;
    double seconds = 0;
    // Where it was read (bench, file and record): importing it again adds nothing.
    QString source;
};

// An acceptance record: the display's identity and the two currents measured on it.
struct StoredReading {
    QDateTime time;
    int serial = 0;
    QString device_type;
    QString pcb_version;
    QString firmware_version;
    QString operator_name;
    std::optional<int> standby_current_ma;  // none when not measured
    std::optional<int> fire_current_ma;
    QString source;  // as a step's
};

// What a bench kept before the store: its ledger, production logs and reports.
struct RecordsImport {
    QString bench;
    int last_serial = 0;             // the ledger's highest number given
    std::map<int, QDateTime> given;  // the numbers it lists, each with its first known time
    std::vector<StoredStep> steps;
    std::vector<StoredReading> readings;
};

// A display as its identity was written: the names the setup gave.
struct StoredUnit {
    QDateTime time;
    int serial = 0;
    QString device_type;
    QString pcb_version;
    QString firmware_version;
    QString operator_name;
};

// The operator's verdict on a display, beside what the program proposed.
struct StoredVerdict {
    QDateTime time;
    int serial = 0;
    QString operator_name;
    QString verdict;  // "годен" or "брак"
    QString reason;
    QString proposed_verdict;  // empty: nothing was proposed
    QString proposed_reason;
};

// What one display of a run left at one moment, stored at once or not at all.
// Steps and readings carry a source of their own, so storing the same records
// again (from the journal, after a failure) adds nothing.
struct DisplayRecords {
    QString bench;
    std::optional<StoredUnit> unit;
    std::vector<StoredStep> steps;
    std::vector<StoredReading> readings;
    std::vector<StoredVerdict> verdicts;

    bool empty() const { return !unit && steps.empty() && readings.empty() && verdicts.empty(); }
};

// The limits of the two currents for a device type, in mA; none: not limited.
struct CurrentLimits {
    std::optional<int> standby_min;
    std::optional<int> standby_max;
    std::optional<int> fire_min;
    std::optional<int> fire_max;
};

// Why the currents measured are outside `limits`: "ток «Пожар» 150 мА выше
// предела 140 мА"; empty when they are within (or not measured).
QString current_limits_violation(const CurrentLimits& limits, std::optional<int> standby_ma,
                                 std::optional<int> fire_ma);

struct ImportResult {
    int serials = 0;   // allocations added
    int steps = 0;     // steps added
    int readings = 0;  // acceptance records added
    int units = 0;     // displays the store did not know
    // Numbers the store holds as given to another bench: "1502 (также стенду «Стенд 2»)".
    QStringList given_twice;
};

// An open store. Each has a database connection of its own, to be used only by
// the thread that opened it; open one per thread.
class ProductionStore {
public:
    // The versions of the store's layout this program knows; a newer one is
    // refused with nothing written.
    static constexpr int SCHEMA_VERSION = 4;
    // A serial number takes one register: the one bound of every part that gives or reads one.
    static constexpr int HIGHEST_SERIAL = 0xFFFF;

    // Opens the store and brings its layout to SCHEMA_VERSION in one
    // transaction. `password` is used for this connection only, never kept
    // elsewhere. Throws StoreError.
    explicit ProductionStore(const StoreSettings& settings, const QString& password = QString());
    ~ProductionStore();
    ProductionStore(const ProductionStore&) = delete;
    ProductionStore& operator=(const ProductionStore&) = delete;

    // The store as the messages name it: the SQLite file, or the server's
    // connection name (else host and database).
    QString name() const;
    int schema_version() const;

    // The next serial number of the pool, stored as given to `bench` before it
    // is returned: no other allocation, of this or another bench, gets it, and
    // none after. The number is above `given_elsewhere`, the highest number
    // given outside the store (a bench's ledger), so a store set up beside
    // running benches goes on after them. Throws StoreError, also when the
    // pool is used up.
    int allocate_serial(const QString& bench, int given_elsewhere = 0);
    // The highest number given from the pool or raised to; 0 when none was.
    int last_serial() const;

    struct Allocation {
        int serial = 0;
        QString bench;
        QDateTime time;
    };
    // How `serial` was given; none when it was not. Throws StoreError.
    std::optional<Allocation> allocation(int serial) const;

    // Takes in what a bench kept before the store, in one transaction: the
    // numbers its ledger gave (the pool's next number is above its last), and
    // its steps. What was taken before is not taken again. A `dry_run` counts
    // what would be taken and takes nothing. Throws StoreError.
    ImportResult import_records(const RecordsImport& records, bool dry_run = false);

    // Stores what a display of a run left, in one transaction. Throws StoreError.
    void store_records(const DisplayRecords& records);

    // The limits of the currents by device type. Throws StoreError.
    std::map<QString, CurrentLimits> current_limits() const;
    // Replaces the limits of `device_type`; none at all removes them. Throws StoreError.
    void set_current_limits(const QString& device_type, const CurrentLimits& limits);

    // The connection of this object, for readers of the store's tables
    // (production_statistics); the same thread only.
    QSqlDatabase database() const;

private:
    // Makes a new SQLite store where there is no file; refuses an empty one.
    void make_sqlite_file();
    // Brings the layout up to date inside `transaction`, or refuses a newer one,
    // and a SQLite file that is not `new_file` and holds no store.
    void migrate(StoreTransaction& transaction, bool new_file);

    QString connection_;  // the QSqlDatabase connection of this object
    StoreSettings settings_;
    int schema_version_ = 0;
};

}  // namespace services
