#pragma once
// Exchanges of the traffic record as text: one line for a person (a terminal,
// a log window) and one CSV line for a file, and the CSV file that the
// configurator's --traffic-log keeps.

#include "protocol/traffic_record.h"

#include <QFile>
#include <QString>

#include <mutex>

// "14:03:07.123 /dev/ttyUSB0 115200 адрес 127 ф.4 рег.1×2 → [32519, 0] 12.4 мс | 7F 04 00 01 00 02 20 2C"
QString exchange_text(const Exchange& exchange);

// The columns of exchange_csv_line, ending in a line end.
QByteArray traffic_csv_header();
// One exchange as a CSV line (RFC 4180 quoting), ending in a line end.
QByteArray exchange_csv_line(const Exchange& exchange);

// Appends every exchange of the process to a CSV file, one line each, written
// through at once so that a crash loses nothing already exchanged. A new or
// empty file gets the header first.
class TrafficLogFile {
public:
    // Throws FileError when the file cannot be opened for appending.
    explicit TrafficLogFile(const QString& path);
    // Stops recording before the file is closed.
    ~TrafficLogFile();
    TrafficLogFile(const TrafficLogFile&) = delete;
    TrafficLogFile& operator=(const TrafficLogFile&) = delete;

    QString path() const { return file_.fileName(); }

private:
    void append(const Exchange& exchange);

    std::mutex mutex_;
    QFile file_;
    bool failure_reported_ = false;
    TrafficSubscription subscription_;  // last: ends first
};
