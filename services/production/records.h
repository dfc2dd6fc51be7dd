#pragma once
// What a production run leaves in the working folder besides the report: the
// serial numbers given to displays, and the log of every display's steps, both
// under production_logs/.

#include "core/file_errors.h"
#include "core/csv_line.h"
#include "services/layer_names.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace services {

inline const QString PRODUCTION_LOGS_FOLDER = QStringLiteral("production_logs");
inline const QString LAST_SERIAL_FILENAME = QStringLiteral("last_serial.txt");
// Held while a program works with the ledger: a second program waits for it.
inline const QString SERIAL_LEDGER_LOCK_FILENAME = QStringLiteral("last_serial.lock");
// Held by every production window while it is open ("window-<uuid>.lock"), so
// that each sees the others; the lock names their process and computer.
inline const QString PRODUCTION_WINDOW_LOCK_PREFIX = QStringLiteral("window-");

// A serial number that reached a display.
struct GivenSerial {
    int checks = 0;         // how many times a display was checked under it
    bool reported = false;  // a passed display of this number has its row in the report
};

// What the ledger holds.
struct SerialLedgerState {
    int last_serial = 0;   // the highest number given; 0 when none was
    int last_attempt = 0;  // the last identifier given to a display's attempt
    // The numbers given since the ledger lists them; a ledger written by an
    // older version holds only `last_serial`, and the numbers below it are not listed.
    std::map<int, GivenSerial> given;

    // The number when it is listed, else none.
    const GivenSerial* find(int serial) const;
};

// The serial numbers given to displays, kept in a file of their own and stored
// before a number is written to a display, so that no number goes to a second
// display whatever happens next, across restarts too. Reading and changing it
// take a lock file beside it, so that two programs in one working folder (or a
// worker and the window of one) never read the same state for a change.
class SerialLedger {
public:
    explicit SerialLedger(QString folder = PRODUCTION_LOGS_FOLDER);

    QString path() const;

    // How long to wait for a lock another program holds; a change holds it for
    // milliseconds, so a longer hold belongs to a program that hangs.
    std::chrono::milliseconds lock_wait = std::chrono::seconds(10);

    // Every read and change throws FileError naming the file when it cannot be
    // read, locked or written, or does not hold a ledger; the file is then unchanged.
    SerialLedgerState read() const;
    // 0 when no number was given yet.
    int last_serial() const { return read().last_serial; }

    // The identifier of a display's next attempt, for every line of the production log.
    int claim_attempt();
    // Stores `serial` as given. A number above the last one given is new; one at
    // or below it is taken again only for a `retest` of the display that has it.
    // Returns which check of the number this is: 1 for a new one.
    int claim(int serial, bool retest = false);
    // The display of `serial` has its row in the report.
    void mark_reported(int serial);

private:
    // Reads, changes and stores the ledger under its lock.
    SerialLedgerState change(const std::function<void(SerialLedgerState&)>& apply);
    SerialLedgerState read_unlocked() const;

    QString folder_;
    mutable std::mutex mutex_;  // the lock file does not order the threads of one program
};

// One line of the production log: a step of a display, or its outcome.
struct ProductionLogEntry {
    QDateTime time;
    int serial_number = 0;  // 0: none given to the display
    QString step;
    QString result;
    QString detail;
    double seconds = 0;     // how long the step took
    int attempt = 0;        // the display's attempt, the same on each of its lines
};

// production_logs/YYYY-MM-DD.csv of `date`.
QString production_log_path(const QString& folder, const QDate& date);
// The columns in each form.
QStringList production_log_header(CsvForm form);
// Appends the entry to the log of its day, making the folder when needed. A new
// file is written for people (core/csv_line.h), with the header first; a
// file begun in the other form or with fewer columns goes on as it began.
// Throws FileError.
void append_production_log(const QString& folder, const ProductionLogEntry& entry);

}  // namespace services
