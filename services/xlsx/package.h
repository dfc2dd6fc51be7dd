#pragma once
// The workbook's file and its zip package, for the files of xlsx/ only: the
// file read within its size, the zip's entries read within what the reading
// may still cost (ReadBudget), a zip written with some parts replaced, the
// file saved atomically. The messages naming the file and what is wrong with
// it are made here, for every step of the reading.

#include "services/xlsx/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <zip.h>

#include <memory>
#include <utility>
#include <vector>

namespace services::xlsx_detail {

// "The file is not a valid XLSX: `what`", as XlsxFormatError.
[[noreturn]] void throw_format_error(const QString& path, const QString& what);
// "The file is too large for a report: `what`", as XlsxLimitError.
[[noreturn]] void throw_limit_error(const QString& path, const QString& what);
// A size in the messages: whole megabytes as such, else bytes.
QString size_text(qint64 bytes);

// The limits of one reading and what is left of them.
struct ReadBudget {
    explicit ReadBudget(const XlsxLimits& limits_)
        : limits(limits_), bytes_left(limits_.parts_size), nodes_left(limits_.nodes)
    {
    }
    XlsxLimits limits;
    qint64 bytes_left;
    qint64 nodes_left;
};

// The whole file, refused beyond `max_size`.
QByteArray read_file(const QString& path, qint64 max_size);
// Writes the file atomically; the workbook's failures keep their own kinds for the report's messages.
void save_workbook_file(const QString& path, const QByteArray& data);

struct ArchiveDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDeleter>;

// Reads the entries of an archive held in memory; `data` must outlive it.
class ZipReader {
public:
    ZipReader(const QByteArray& data, const QString& path, const XlsxLimits& limits);

    // Part names are case-insensitive in a package, so two entries whose names
    // differ only in case would be one part that programs read differently.
    QStringList names() const;

    // The part `name` unpacked; every part read counts against the limits.
    QByteArray read(const QString& name);

    const QString& path() const { return path_; }
    ReadBudget& budget() { return budget_; }

private:
    QString path_;
    ArchivePtr archive_;
    ReadBudget budget_;
};

// Returns `base` (an archive, or empty for a new one) with `parts` replaced or added.
// Entries not named in `parts` keep their compressed data as it was.
QByteArray write_archive(const QByteArray& base, const std::vector<std::pair<QString, QByteArray>>& parts);

}  // namespace services::xlsx_detail
