#pragma once
// The acceptance-test report as the window writes it, for the report tests: the
// relative folders of a scratch working directory and one row of a display.

#include "services/production/report_writer.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace testing_support {

inline const QString TEMPLATES = QStringLiteral("templates");
inline const QString TEMPLATE_FILE = QStringLiteral("Report_template.xlsx");
inline const QString REPORTS = QStringLiteral("reports");
inline const QString MARCH = QStringLiteral("2024-03_report.xlsx");
inline const QString MARCH_PATH = QStringLiteral("reports/2024-03_report.xlsx");
inline const QString REPORT_LOCKED = QStringLiteral("Невозможно сохранить данные! Закройте файл отчета!");

// One row as the window builds it: date-time, device type, PCB version,
// serial number, firmware, standby current, fire current, operator.
inline std::vector<services::XlsxCell> test_row(const QDateTime& at, qint64 serial,
                                                  const QString& standby_current = QStringLiteral("35"))
{
    return {at, QStringLiteral("ЛУМ-48"), QStringLiteral("v2.1"), serial, QStringLiteral("1.0.3"), standby_current,
            QStringLiteral("120"), QStringLiteral("Иванов И.И.")};
}

// Adds that row to `file_name` in REPORTS, the template in TEMPLATES.
inline bool add_report_row(const QDateTime& at, qint64 serial, const QString& file_name = MARCH)
{
    return services::add_data_to_excel(test_row(at, serial), TEMPLATES, TEMPLATE_FILE, REPORTS, file_name);
}

}  // namespace testing_support
