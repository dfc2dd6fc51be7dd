#pragma once
// What a production run leaves in the working folder besides the report: the
// highest serial number given to a display, and the log of every display's
// steps, both under production_logs/.

#include "app/file_errors.h"
#include "protocol/csv_line.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <mutex>

inline const QString PRODUCTION_LOGS_FOLDER = QStringLiteral("production_logs");
inline const QString LAST_SERIAL_FILENAME = QStringLiteral("last_serial.txt");

// The highest serial number that reached a display, kept in a file of its own
// and stored before the number is written to the display, so that no number
// goes to a second display whatever happens next, across restarts too.
// Safe to use from the worker and the window at once.
class SerialLedger {
public:
    explicit SerialLedger(QString folder = PRODUCTION_LOGS_FOLDER);

    QString path() const;
    // 0 when no number was given yet. Throws FileError naming the file when it
    // cannot be read or does not hold a serial number.
    int last_serial() const;
    // Stores `serial` as given. Throws FileError when it cannot be stored or
    // when it is not above the last one given; the file is then unchanged.
    void claim(int serial);

private:
    int read_locked() const;

    QString folder_;
    mutable std::mutex mutex_;
};

// One line of the production log: a step of a display, or its outcome.
struct ProductionLogEntry {
    QDateTime time;
    int serial_number = 0;  // 0: none given to the display
    QString step;
    QString result;
    QString detail;
    double seconds = 0;     // how long the step took
};

// production_logs/YYYY-MM-DD.csv of `date`.
QString production_log_path(const QString& folder, const QDate& date);
// The columns in each form.
QStringList production_log_header(CsvForm form);
// Appends the entry to the log of its day, making the folder when needed. A new
// file is written for people (protocol/csv_line.h), with the header first; a
// file begun in the other form or with fewer columns goes on as it began.
// Throws FileError.
void append_production_log(const QString& folder, const ProductionLogEntry& entry);
