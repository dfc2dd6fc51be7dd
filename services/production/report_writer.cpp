/*
 * Appends one acceptance row per call to a monthly xlsx report that starts as a copy of a
 * template, and reads the serial numbers back from those reports. add_data_to_excel makes the
 * template when it is missing, then makes the month's report from it, opens the report, appends
 * the row and saves. Refused access and over-limit errors become a printed message and a false
 * return; every other failure is thrown. highest_reported_serial scans column D of this month's
 * report and the month before's, and collects the serial numbers found there.
 */
#include "services/production/report_writer.h"

#include "core/console.h"
#include "core/system_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace services {

namespace {

// QDir::mkpath also succeeds when the folder is already there, so only a folder that cannot be
// made throws ReportFileError.
void make_folder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw ReportFileError(
            QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(folder)).toStdString());
}

// The copy keeps the template's name until it is complete, then takes the report's.
void copy_template(const QString& template_path, const QString& reports_folder, const QString& report_path)
{
    // The copy is made beside the report under the template's own file name, so a half-copied file
    // never carries the report's name.
    const QString copy_path = QDir(reports_folder).filePath(QFileInfo(template_path).fileName());
    // QFile::copy refuses to overwrite an existing file, so a copy left by an earlier run is
    // removed first; a copy that cannot be removed stops the whole operation.
    if (QFileInfo::exists(copy_path) && !QFile::remove(copy_path))
        throw ReportFileError(QStringLiteral("Невозможно заменить файл %1")
                                  .arg(QDir::toNativeSeparators(copy_path))
                                  .toStdString());
    QFile source(template_path);
    if (!source.copy(copy_path))
        throw ReportFileError(QStringLiteral("Невозможно скопировать шаблон %1 в %2: %3")
                                  .arg(QDir::toNativeSeparators(template_path), QDir::toNativeSeparators(copy_path),
                                       file_error_text(source))
                                  .toStdString());
    // A read-only template must not give a report that can never be written.
    QFile::setPermissions(copy_path, QFile::permissions(copy_path) | QFileDevice::WriteOwner);
    // When the template and the report have the same file name the copy is already the report. A
    // failed rename removes the copy, so no stray template-named file is left behind.
    if (copy_path != report_path && !QFile::rename(copy_path, report_path)) {
        QFile::remove(copy_path);
        throw ReportFileError(QStringLiteral("Невозможно переименовать %1 в %2")
                                  .arg(QDir::toNativeSeparators(copy_path), QDir::toNativeSeparators(report_path))
                                  .toStdString());
    }
}

}  // namespace

QString report_file_name(const QDate& date)
{
    // The year is padded to four digits and the month to two, so March gives a name ending in
    // "-03_report.xlsx".
    return QString::asprintf("%04d-%02d_report.xlsx", date.year(), date.month());
}

bool add_data_to_excel(const std::vector<XlsxCell>& data_list, const QString& reports_templates_folder,
                       const QString& reports_templates_filename, const QString& reports_folder,
                       const QString& reports_filename)
{
    const QString template_path = QDir(reports_templates_folder).filePath(reports_templates_filename);
    const QString report_path = QDir(reports_folder).filePath(reports_filename);

    // These calls sit outside the try below, so a folder or template that cannot be made
    // propagates as an exception rather than a false return.
    if (!QFileInfo::exists(template_path)) {
        make_folder(reports_templates_folder);
        XlsxWorkbook::create_empty(template_path, REPORT_TEMPLATE_SHEET_NAME);
        console_print(QStringLiteral("Создана папка с шаблоном"));
    }

    // The optional lets either branch open the workbook and lets the code after both branches use
    // it.
    std::optional<XlsxWorkbook> report;
    try {
        if (QFileInfo::exists(report_path)) {
            report.emplace(XlsxWorkbook::open(report_path));
        } else {
            console_print(QStringLiteral("Файл отчета не существует. Создание..."));
            make_folder(reports_folder);
            copy_template(template_path, reports_folder, report_path);
            console_print(QStringLiteral("Создан новый файл отчета на основе шаблона из %1").arg(template_path));
            try {
                report.emplace(XlsxWorkbook::open(report_path));
            } catch (...) {
                // A copy of a broken template is no report; the next click tries again.
                QFile::remove(report_path);
                // The broken copy is gone by this point; the original error goes on to the caller
                // unchanged.
                throw;
            }
        }
        // Open, append and save share one try. An access-denied or limit error from any of them
        // returns false, and any other exception reaches the caller.
        report->append_row(data_list);
        report->save(report_path);
    } catch (const XlsxAccessDeniedError&) {
        console_print(QStringLiteral("Невозможно сохранить данные! Закройте файл отчета!"));
        return false;
    } catch (const XlsxLimitError& error) {
        // A full or oversized report is the operator's to deal with, not a fault of the program.
        console_print(QStringLiteral("Невозможно сохранить данные! %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    return true;
}

std::vector<XlsxCell> report_row(const AcceptanceRecord& record)
{
    // The element order is the column order A to H. The serial is widened to qint64 explicitly, so
    // that type is what the XlsxCell is built from.
    return {
        record.time,
        record.device_type,
        record.pcb_version,
        qint64{record.serial_number},
        record.firmware_version,
        record.standby_current,
        record.fire_current,
        record.operator_name,
    };
}

ReportedSerials highest_reported_serial(const QString& reports_folder, const QDate& date)
{
    ReportedSerials serials;
    // Anchoring on day 1 makes addMonths(-1) land cleanly on the previous month; a January date
    // reaches December of the previous year.
    const QDate this_month(date.year(), date.month(), 1);
    for (const QDate& month : {this_month.addMonths(-1), this_month}) {
        const QString path = QDir(reports_folder).filePath(report_file_name(month));
        if (!QFileInfo::exists(path))
            continue;
        try {
            // Each report is opened on its own, so a month whose file is unreadable still lets the
            // other month be scanned.
            for (const qint64 serial : XlsxWorkbook::open(path).column_whole_numbers(REPORT_SERIAL_COLUMN)) {
                // A serial number takes one register; anything else in the column is no serial number.
                if (serial < 1 || serial > 0xFFFF)
                    continue;
                // highest is the largest valid serial across both months; the set keeps each
                // number once even when it appears in several rows.
                serials.highest = std::max(serials.highest, static_cast<int>(serial));
                serials.serials.insert(static_cast<int>(serial));
            }
        } catch (const FileError& error) {
            // The failure is collected as text instead of thrown, so the caller can show it and
            // still use the numbers that were read.
            serials.unreadable << QString::fromUtf8(error.what());
        }
    }
    return serials;
}

}  // namespace services
