// The report workbook as the program extends it: any file given as the month's
// report goes through add_data_to_excel (open, last used row, append, save),
// and the workbook layer's promise is checked, not only the absence of a crash:
// - a row it saves is read back by the layer itself one row lower, every part
//   but the active sheet and the styles is unchanged, and in those every node
//   is kept (append_difference); the next row of the month can be added too;
// - a workbook it refuses is left exactly as it was, with nothing beside it.
// A broken promise aborts, so that libFuzzer keeps the input.
//
// An input is either a zip file (it starts with "PK") or, so that mutations
// reach the XML behind the zip's checksums, a list of parts stored into a zip
// here: each part starts with a line "== name", its content runs to the next
// such line.

#include "tests/support/xlsx_test_support.h"
#include "services/production/report_writer.h"
#include "services/xlsx/workbook.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace services;

namespace {

const QString REPORT = QStringLiteral("report.xlsx");
const QString TEMPLATE = QStringLiteral("template.xlsx");

// Texts that XML holds only escaped, or not at all.
const std::vector<XlsxCell> ROW = {
    QDateTime(QDate(2024, 3, 5), QTime(9, 15, 30)),
    QStringLiteral("ЛУМ & <48> ]]> \"x\" 'y'"),
    QStringLiteral(" v2.1 "),
    qint64{1001},
    QStringLiteral("a\rb\tc\nd"),
    QString(),
    QStringLiteral("120"),
    QStringLiteral("Иванов") + QChar(0xD800) + QChar(0xFFFE) + QStringLiteral("\U0001F600"),
};

[[noreturn]] void broken_promise(const QString& what)
{
    std::fprintf(stderr, "fuzz_xlsx: broken promise: %s\n", what.toLocal8Bit().constData());
    std::abort();
}

ZipEntries parts_of(const QByteArray& text)
{
    ZipEntries parts;
    const QByteArray marker = "\n== ";
    int at = text.startsWith("== ") ? 3 : text.indexOf(marker);
    if (at > 0 && !text.startsWith("== "))
        at += marker.size();
    while (at >= 0 && at <= text.size()) {
        const int line_end = text.indexOf('\n', at);
        const QString name = QString::fromUtf8(text.mid(at, line_end < 0 ? -1 : line_end - at));
        const int next = line_end < 0 ? -1 : text.indexOf(marker, line_end);
        parts.emplace_back(name, line_end < 0 ? QByteArray() : text.mid(line_end + 1, next < 0 ? -1 : next - line_end - 1));
        at = next < 0 ? -1 : next + marker.size();
    }
    return parts;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct Folders {
    QTemporaryDir root{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/fuzz_xlsx-XXXXXX")
                                                                  : QDir::tempPath() + QStringLiteral("/fuzz_xlsx-XXXXXX")};
    QString templates = root.filePath(QStringLiteral("templates"));
    QString reports = root.filePath(QStringLiteral("reports"));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Folders folders;
    if (!folders.root.isValid() || !QDir().mkpath(folders.templates) || !QDir().mkpath(folders.reports))
        std::abort();
    const QString path = QDir(folders.reports).filePath(REPORT);
    QFile::remove(path);

    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (input.startsWith("PK")) {
        if (!write_file(path, input))
            std::abort();
    } else if (!write_zip(path, parts_of(input), true) || !QFile::exists(path)) {
        return 0;  // names libzip will not store, or no part: no file (the writer would make the report)
    }
    const QByteArray before = file_bytes(path);

    std::optional<AppendedRow> expected;
    try {
        const XlsxWorkbook book = XlsxWorkbook::open(path);
        expected = AppendedRow{book.sheet_part_name(), book.styles_part_name(), book.styles_part_name().isEmpty(),
                               book.last_used_row() + 1};
    } catch (const XlsxError&) {
    }

    bool saved = false;
    try {
        saved = add_data_to_excel(ROW, folders.templates, TEMPLATE, folders.reports, REPORT);
    } catch (const XlsxError&) {
    }
    if (folder_entries(folders.reports) != QStringList{REPORT})
        broken_promise(QStringLiteral("files beside the report: ") + folder_entries(folders.reports).join(' '));
    if (!saved) {
        if (file_bytes(path) != before)
            broken_promise(QStringLiteral("a refused workbook was changed"));
        return 0;
    }
    if (!expected)
        broken_promise(QStringLiteral("a row was saved into a workbook that cannot be opened"));

    try {
        XlsxWorkbook again = XlsxWorkbook::open(path);
        if (again.last_used_row() != expected->row)
            broken_promise(QStringLiteral("the last used row is %1, not %2").arg(again.last_used_row()).arg(expected->row));
        expected->styles_part = again.styles_part_name();
        const QString difference = append_difference(before, file_bytes(path), *expected);
        if (!difference.isEmpty())
            broken_promise(difference);
        try {
            again.append_row(ROW);
            again.save(path);
        } catch (const XlsxLimitError&) {
            // a sheet filled by this row, or a workbook grown beyond a limit
        }
    } catch (const XlsxError& error) {
        broken_promise(QStringLiteral("a saved workbook is refused: ") + QString::fromUtf8(error.what()));
    }
    return 0;
}
