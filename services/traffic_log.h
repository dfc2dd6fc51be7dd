#pragma once
// Exchanges of the traffic record as text: one line for a person (a terminal),
// the texts of the log window's cells, CSV rows in the two forms of
// core/csv_line.h, and the CSV file that the configurator's --traffic-log
// keeps.

#include "core/csv_line.h"
#include "protocol/traffic_record.h"
#include "services/layer_names.h"

#include <QFile>
#include <QString>

#include <functional>
#include <mutex>

namespace services {

// "14:03:07.123 /dev/ttyUSB0 115200 адрес 127 ф.4 рег.1×2 → [32519, 0] 12.4 мс | 7F 04 00 01 00 02 20 2C"
QString exchange_text(const Exchange& exchange);

// "4: чтение входных"
QString exchange_function_text(int function_code);
// "ответ", "нет ответа", "неверный ответ", "исключение 2", "ошибка порта"
QString exchange_result_text(const Exchange& exchange);
// The values written, else those read: "7 8".
QString exchange_data_text(const Exchange& exchange);
// "7F 04 00 01 00 02 20 2C"
QString frame_hex(const QByteArray& frame);
// The request frame the exchange holds, or made again from its fields when it
// was dropped to save memory (it follows from them).
QByteArray request_frame_of(const Exchange& exchange);

// The columns of the traffic log in each form. Scripts: the time in ISO 8601,
// the result by name (`answered`, `no_answer`, ...), values separated by
// spaces. People: the date, the time and its milliseconds apart (Excel shows a
// date-and-time cell to the minute), Russian names, values in brackets (a
// list like "1 600" would turn into a number where a space groups digits).
QStringList traffic_csv_header(CsvForm form);
// One exchange as a row of the file, with the layout's columns.
QByteArray exchange_csv_line(const Exchange& exchange, const CsvLayout& layout);
// The row that marks exchanges lost while the file could not be written: the
// time of the first lost one, the result `skipped` («пропуск записи»), their
// number in the count column and what went wrong in the failure column.
QByteArray skipped_csv_line(long long lost, const QDateTime& first, const QDateTime& last, const QString& reason,
                            const CsvLayout& layout);

// Appends every exchange of the process to a CSV file, one row each, written
// through at once so that a crash loses nothing already exchanged. A new or
// empty file is written in the form asked for, header first; a file begun
// before goes on in its own form and columns. Each row goes out in one write
// and is whole or not there: a row cut short (the disk full) is cut off again.
// While the file cannot be written the exchanges are counted; the first row
// that can be written again is preceded by a row saying how many were lost.
class TrafficLogFile {
public:
    // Where a failure and the recovery are told, a line each: standard error by default.
    using Tell = std::function<void(const QString& line)>;

    // Throws FileError when the file cannot be opened for appending or holds
    // something other than a traffic log.
    explicit TrafficLogFile(const QString& path, CsvForm form = CsvForm::for_people, Tell tell = {});
    // Stops recording before the file is closed.
    ~TrafficLogFile();
    TrafficLogFile(const TrafficLogFile&) = delete;
    TrafficLogFile& operator=(const TrafficLogFile&) = delete;

    QString path() const { return file_.fileName(); }
    CsvLayout layout() const { return layout_; }

private:
    void append(const Exchange& exchange);
    // Writes `bytes` in one call; on a short write cuts the file back to where it
    // was. Returns the reason of a failure, or an empty text.
    QString write_whole(const QByteArray& bytes);

    std::mutex mutex_;
    QFile file_;
    CsvLayout layout_;
    Tell tell_;
    // While writing fails: the exchanges lost, when, and why.
    long long lost_ = 0;
    QDateTime first_lost_;
    QDateTime last_lost_;
    QString failure_;
    // The size to cut the file back to when a cut-short row could not be taken
    // off at once; -1 when the file ends with a whole row.
    qint64 cut_back_to_ = -1;
    // A row cut short on a terminal or a pipe, which cannot be cut back.
    bool line_end_first_ = false;
    TrafficSubscription subscription_;  // last: ends first
};

}  // namespace services
