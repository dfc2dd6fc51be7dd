#pragma once
// The acceptance-test report: one row per click appended to the month's
// workbook reports/YYYY-MM_report.xlsx, which starts as a copy of the template.

#include "core/file_errors.h"
#include "services/layer_names.h"
#include "services/xlsx/workbook.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <set>
#include <vector>

namespace services {

// Name of the sheet in a template that the writer makes.
inline const QString REPORT_TEMPLATE_SHEET_NAME = QStringLiteral("Отчет");

// A folder that cannot be made or a template that cannot be copied.
class ReportFileError : public FileError {
public:
    using FileError::FileError;
};

// "YYYY-MM_report.xlsx" for the month of `date`.
QString report_file_name(const QDate& date);

// Appends `data_list` as one row to the active sheet of the report, below its
// last used row. Makes the template (an empty workbook) when it is missing and
// the report as a copy of the template when it does not exist yet.
// Returns true when the row is saved. Returns false, after printing
// "Невозможно сохранить данные! Закройте файл отчета!", when access to the
// report is refused (open in a spreadsheet program, read-only), and after
// printing "Невозможно сохранить данные! " and the reason when the report is
// beyond its limits (XlsxLimitError: sheet full, too large); the file then
// keeps its earlier rows. Throws XlsxError (a workbook that cannot be read) or
// ReportFileError on every other failure.
[[nodiscard]] bool add_data_to_excel(const std::vector<XlsxCell>& data_list, const QString& reports_templates_folder,
                                     const QString& reports_templates_filename, const QString& reports_folder,
                                     const QString& reports_filename);

// One acceptance test as the report holds it: the fields of the ПСИ group.
struct AcceptanceRecord {
    QDateTime time;            // A: when it was recorded
    QString device_type;       // B: the name from the resource list, not its number
    QString pcb_version;       // C: likewise
    int serial_number = 0;     // D: the only number besides the date
    QString firmware_version;  // E: as typed, kept as text
    QString standby_current;   // F: mA in the mode "Дежурный", as typed
    QString fire_current;      // G: mA in the mode "Пожар", as typed
    QString operator_name;     // H
};

// The report's row of a record, columns A to H.
std::vector<XlsxCell> report_row(const AcceptanceRecord& record);

// Column D: the serial numbers.
constexpr int REPORT_SERIAL_COLUMN = 4;

// The serial numbers already given according to the reports.
struct ReportedSerials {
    int highest = 0;          // 0 when no report holds one
    std::set<int> serials;    // every one found
    QStringList unreadable;   // one line per report that exists but cannot be read
};
// The serial numbers, and the highest, in the reports of `date`'s month and of
// the month before it, in `reports_folder`. A report that does not exist is no fault.
ReportedSerials highest_reported_serial(const QString& reports_folder, const QDate& date);

}  // namespace services
