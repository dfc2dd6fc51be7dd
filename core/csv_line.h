#pragma once
// Lines of the program's CSV logs, in two forms.
//
// For people (the default of every log a person opens): UTF-8 with a byte-order
// mark, ';' between fields, a decimal comma and CRLF line ends. Excel with
// Russian regional settings opens such a file in columns by double click: it
// splits at the list separator of the regional settings (';' there, since ','
// is the decimal separator), reads the text as UTF-8 only when the mark is there
// (else as the ANSI code page) and takes "3,1" for a number where "3.1" would
// become a date. LibreOffice recognises the mark and offers ';' in its import
// dialog.
//
// For programs: UTF-8 without a mark, ',' between fields, a decimal point and
// LF line ends (RFC 4180 quoting), as the logs were written before.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace core {

enum class CsvForm { for_people, for_programs };

// How an existing log is written: its form, and how many of the form's columns
// its header names (a file begun by an older version may lack the newest ones).
struct CsvLayout {
    CsvForm form = CsvForm::for_people;
    int columns = 0;
};

// What a file of this form begins with before its header: the mark for people.
QByteArray csv_file_start(CsvForm form);

// The fields joined by the form's separator, ending in its line end; a field
// holding the separator, a quote or a line break is quoted, its quotes doubled.
QByteArray csv_line(const QStringList& fields, CsvForm form);

// `value` with `decimals` places and the form's decimal separator.
QString csv_number(double value, int decimals, CsvForm form);

// The complete records of a log's text in `form` (its byte-order mark, if any,
// already removed), each a list of fields with quotes undone; a quoted field
// may hold the separator, doubled quotes and line breaks. A last record without
// its line end is left out: another program may be writing it.
QList<QStringList> csv_records(const QByteArray& text, CsvForm form);

// The header of a log in each form.
using CsvHeader = std::function<QStringList(CsvForm form)>;

// The layout of the log at `path`, told by its first line, or nothing when the
// file is missing or empty, or is not a regular file (a device, a pipe). Throws FileError naming the file when its first line
// is not the header of either form (another program's file: appending to it
// would mix two formats in one file).
std::optional<CsvLayout> csv_file_layout(const QString& path, const CsvHeader& header);

}  // namespace core
