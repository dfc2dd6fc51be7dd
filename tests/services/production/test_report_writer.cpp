// The acceptance-test report writer, run in a scratch working directory with
// the relative folders the window passes; workbooks are read back with openpyxl.

#include "services/production/report_writer.h"

#include "core/console.h"
#include "tests/support/report_rows.h"
#include "tests/support/xlsx_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace services;
using namespace testing_support;

namespace {

// Relative on purpose: it resolves inside the scratch directory that init makes current, and
// REPORT_MADE names this same path in its text.
const QString TEMPLATE_PATH = QStringLiteral("templates/Report_template.xlsx");

// Console lines are compared exactly and in order, so any change of wording in the writer has to
// be made here as well.
const QString TEMPLATE_MADE = QStringLiteral("Создана папка с шаблоном");
const QString REPORT_MISSING = QStringLiteral("Файл отчета не существует. Создание...");
const QString REPORT_MADE = QStringLiteral("Создан новый файл отчета на основе шаблона из templates/Report_template.xlsx");

// FIRST carries 400 ms, but the stored cell reads back as 09:15:30, so the milliseconds are not
// kept. SECOND is later on the same day, so both rows go to the March report.
const QDateTime FIRST(QDate(2024, 3, 5), QTime(9, 15, 30, 400));
const QDateTime SECOND(QDate(2024, 3, 5), QTime(9, 20, 1));

}  // namespace

class TestReportWriter : public QObject {
    Q_OBJECT

private slots:
    // Each test function gets a new temporary directory as its working directory. The writer's
    // relative folders are therefore made there, and no test sees another's files.
    void init()
    {
        // Resetting dir_ deletes the previous test's temporary directory along with everything
        // written in it.
        dir_.reset(new QTemporaryDir);
        QVERIFY(dir_->isValid());
        previous_dir_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
    }

    // The working directory is restored here; the temporary directory itself is only removed when
    // the next init or the fixture's destruction drops dir_.
    void cleanup() { QDir::setCurrent(previous_dir_); }

    // The name is the year, then the month with two digits. The day does not matter: 2025-01-01
    // gives 2025-01_report.xlsx, and 2024-12-31 gives 2024-12_report.xlsx.
    void report_file_name_is_year_and_month_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("name");
        QTest::newRow("March") << QDate(2024, 3, 5) << "2024-03_report.xlsx";
        QTest::newRow("last day of the year") << QDate(2024, 12, 31) << "2024-12_report.xlsx";
        QTest::newRow("first day of a month") << QDate(2025, 1, 1) << "2025-01_report.xlsx";
    }

    void report_file_name_is_year_and_month()
    {
        QFETCH(QDate, date);
        QFETCH(QString, name);
        QCOMPARE(report_file_name(date), name);
    }

    // Three starting states that must all lead to the same result. A file named like the template
    // inside the reports folder is neither the template nor the report, and it must not stop
    // either one being made.
    void first_row_makes_template_and_report_data()
    {
        QTest::addColumn<bool>("templates_folder");
        QTest::addColumn<bool>("stale_copy");
        QTest::newRow("neither folder") << false << false;
        QTest::newRow("empty templates folder") << true << false;
        QTest::newRow("stale template copy in the reports folder") << false << true;
    }

    void first_row_makes_template_and_report()
    {
        QFETCH(bool, templates_folder);
        QFETCH(bool, stale_copy);
        if (templates_folder)
            QVERIFY(QDir().mkdir(TEMPLATES));
        if (stale_copy) {
            QVERIFY(QDir().mkdir(REPORTS));
            QFile stale(QDir(REPORTS).filePath(TEMPLATE_FILE));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("left over");
        }

        ConsoleCapture console;
        // Calls the writer directly with the folders and file names passed explicitly; the serial
        // 1001 must come back in D1.
        QVERIFY(add_data_to_excel(test_row(FIRST, 1001, QString()), TEMPLATES, TEMPLATE_FILE, REPORTS, MARCH));
        // Three lines in order: the template's folder was made, the report is missing, and the
        // report was made from the template.
        QCOMPARE(console.lines(), (QStringList{TEMPLATE_MADE, REPORT_MISSING, REPORT_MADE}));

        // A template the writer makes itself has one sheet with no cells, so the first data row
        // lands in row 1.
        const auto template_dump = dump_workbook(TEMPLATE_PATH);
        QVERIFY(template_dump);
        QCOMPARE((*template_dump)[QStringLiteral("sheets")].toArray(), QJsonArray{REPORT_TEMPLATE_SHEET_NAME});
        QVERIFY((*template_dump)[QStringLiteral("cells")].toObject()[REPORT_TEMPLATE_SHEET_NAME].toObject().isEmpty());

        QCOMPARE(folder_entries(REPORTS), QStringList{MARCH});
        const auto dump = dump_workbook(MARCH_PATH);
        QVERIFY(dump);
        const QString sheet = REPORT_TEMPLATE_SHEET_NAME;
        const QJsonObject date = cell_of(*dump, sheet, QStringLiteral("A1"));
        QCOMPARE(date[QStringLiteral("type")].toString(), QStringLiteral("datetime"));
        QCOMPARE(date[QStringLiteral("value")].toString(), QStringLiteral("2024-03-05T09:15:30"));
        // The version strings, "120" and the empty F1 come back as text. D is the only column
        // stored as an integer.
        const QStringList texts = {QStringLiteral("B1"), QStringLiteral("C1"), QStringLiteral("E1"),
                                   QStringLiteral("F1"), QStringLiteral("G1"), QStringLiteral("H1")};
        const QStringList values = {QStringLiteral("ЛУМ-48"), QStringLiteral("v2.1"), QStringLiteral("1.0.3"),
                                    QString(), QStringLiteral("120"), QStringLiteral("Иванов И.И.")};
        for (int i = 0; i < texts.size(); ++i) {
            const QJsonObject cell = cell_of(*dump, sheet, texts[i]);
            QCOMPARE(cell[QStringLiteral("type")].toString(), QStringLiteral("str"));
            QCOMPARE(cell[QStringLiteral("value")].toString(), values[i]);
        }
        const QJsonObject serial = cell_of(*dump, sheet, QStringLiteral("D1"));
        QCOMPARE(serial[QStringLiteral("type")].toString(), QStringLiteral("int"));
        QCOMPARE(serial[QStringLiteral("value")].toInt(), 1001);
        // Eight cells: the datetime in A, the integer in D and six strings. F1 counts even though
        // it is empty, and nothing else is written.
        QCOMPARE((*dump)[QStringLiteral("cells")].toObject()[sheet].toObject().size(), 8);
    }

    // The template made here has a sheet «Отчет» whose header row holds «Дата» in A1. Rows are
    // appended below that header: FIRST goes to row 2 and SECOND to row 3.
    void template_header_stays_on_top()
    {
        QVERIFY(QDir().mkdir(TEMPLATES));
        QVERIFY(make_template(QStringLiteral("header"), TEMPLATE_PATH));
        const QByteArray template_bytes = file_bytes(TEMPLATE_PATH);
        const auto template_dump = dump_workbook(TEMPLATE_PATH);
        QVERIFY(template_dump);

        ConsoleCapture console;
        QVERIFY(add_report_row(FIRST, 1001));
        QCOMPARE(console.lines(), (QStringList{REPORT_MISSING, REPORT_MADE}));
        // Cleared so that the next check sees only the second call's lines. The report exists by
        // then, so that call prints nothing.
        console.clear();
        QVERIFY(add_report_row(SECOND, 1002));
        QVERIFY(console.lines().isEmpty());

        const auto dump = dump_workbook(MARCH_PATH);
        QVERIFY(dump);
        const QString sheet = QStringLiteral("Отчет");
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("A1"))[QStringLiteral("value")].toString(),
                 QStringLiteral("Дата"));
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("A2"))[QStringLiteral("value")].toString(),
                 QStringLiteral("2024-03-05T09:15:30"));
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("D2"))[QStringLiteral("value")].toInt(), 1001);
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("A3"))[QStringLiteral("value")].toString(),
                 QStringLiteral("2024-03-05T09:20:01"));
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("D3"))[QStringLiteral("value")].toInt(), 1002);
        // The header row plus two data rows, eight cells each. Bold text and column widths are
        // carried over from the template.
        QCOMPARE((*dump)[QStringLiteral("cells")].toObject()[sheet].toObject().size(), 3 * 8);
        QCOMPARE((*dump)[QStringLiteral("bold")], (*template_dump)[QStringLiteral("bold")]);
        QCOMPARE((*dump)[QStringLiteral("widths")], (*template_dump)[QStringLiteral("widths")]);
        QCOMPARE(file_bytes(TEMPLATE_PATH), template_bytes);  // the template is never changed
    }

    void new_month_starts_a_new_file()
    {
        // The file is picked by the name passed to add_report_row, not by the date of the row.
        // April therefore starts its own report at row 1 and leaves March's bytes untouched.
        const QString april = report_file_name(QDate(2024, 4, 1));
        QVERIFY(add_report_row(FIRST, 1001));
        const QByteArray march_bytes = file_bytes(MARCH_PATH);
        QVERIFY(add_report_row(QDateTime(QDate(2024, 4, 1), QTime(0, 0, 5)), 1002, april));

        QCOMPARE(file_bytes(MARCH_PATH), march_bytes);
        const auto dump = dump_workbook(QDir(REPORTS).filePath(april));
        QVERIFY(dump);
        const QString sheet = REPORT_TEMPLATE_SHEET_NAME;
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("A1"))[QStringLiteral("value")].toString(),
                 QStringLiteral("2024-04-01T00:00:05"));
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("D1"))[QStringLiteral("value")].toInt(), 1002);
        QCOMPARE((*dump)[QStringLiteral("cells")].toObject()[sheet].toObject().size(), 8);
    }

    // Two ways the write can be refused: the report file itself is read-only, or the folder it
    // sits in is read-only.
    void refused_report_keeps_its_rows_data()
    {
        QTest::addColumn<bool>("protect_folder");
        QTest::newRow("read-only report") << false;
        QTest::newRow("read-only reports folder") << true;
    }

    // Stands for a report held open by a spreadsheet program.
    void refused_report_keeps_its_rows()
    {
        QFETCH(bool, protect_folder);
        QVERIFY(add_report_row(FIRST, 1001));
        const QByteArray before = file_bytes(MARCH_PATH);

        ConsoleCapture console;
        {
            // The protection lasts only for this block, so it is lifted before the checks below
            // and before the later append.
            WriteProtection protection(protect_folder ? REPORTS : MARCH_PATH);
            // Where the file system or the user's rights cannot make it read-only, the case is
            // skipped rather than failed.
            if (!protection.active())
                QSKIP("cannot make the report read-only here (chattr +i needs ext2/3/4 and root)");
            QVERIFY(!add_report_row(SECOND, 1002));
        }
        // One line, REPORT_LOCKED. The report is unchanged byte for byte, and the folder holds
        // only the March report, with no leftover copies.
        QCOMPARE(console.lines(), QStringList{REPORT_LOCKED});
        QCOMPARE(file_bytes(MARCH_PATH), before);
        QCOMPARE(folder_entries(REPORTS), QStringList{MARCH});

        // Once the program lets go, the next click appends normally.
        QVERIFY(add_report_row(SECOND.addSecs(60), 1003));
        // The refused 1002 left no row behind: 1003 takes row 2, right under 1001, for 2 × 8
        // cells.
        const auto dump = dump_workbook(MARCH_PATH);
        QVERIFY(dump);
        const QString sheet = REPORT_TEMPLATE_SHEET_NAME;
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("D1"))[QStringLiteral("value")].toInt(), 1001);
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("D2"))[QStringLiteral("value")].toInt(), 1003);
        QCOMPARE((*dump)[QStringLiteral("cells")].toObject()[sheet].toObject().size(), 2 * 8);
    }

    // A report beyond its limits is the writer's own clean failure, not the crash handler's.
    void full_report_is_refused_cleanly()
    {
        // The only row of this workbook is 1048576, the last row an xlsx sheet can have, so there
        // is no room left to append.
        QVERIFY(QDir().mkdir(TEMPLATES));
        QVERIFY(write_zip(TEMPLATE_PATH, crafted_workbook(worksheet(
                                             R"(<sheetData><row r="1048576"><c r="A1048576"><v>1</v></c></row></sheetData>)"))));
        // The report made from this template must stay byte-identical to it: the refused row
        // leaves no trace, and the template is never rewritten.
        const QByteArray full = file_bytes(TEMPLATE_PATH);
        // Native separators, so on Windows the path in the message shows backslashes.
        const QString refused = QStringLiteral("Невозможно сохранить данные! Лист «Лист1» файла %1 заполнен")
                                    .arg(QDir::toNativeSeparators(MARCH_PATH));

        ConsoleCapture console;
        // A full sheet gives false and a message, not an exception. The first call still makes the
        // report before refusing; the second call prints only the refusal.
        QVERIFY(!add_report_row(FIRST, 1001));
        QCOMPARE(console.lines(), (QStringList{REPORT_MISSING, REPORT_MADE, refused}));
        console.clear();
        QVERIFY(!add_report_row(SECOND, 1002));
        QCOMPARE(console.lines(), QStringList{refused});
        QCOMPARE(folder_entries(REPORTS), QStringList{MARCH});
        QCOMPARE(file_bytes(MARCH_PATH), full);
        QCOMPARE(file_bytes(TEMPLATE_PATH), full);
    }

    // A report that cannot be parsed throws XlsxFormatError instead of returning false. The file
    // stays as it was, and the error must not be reported as a lock.
    void broken_report_is_an_error()
    {
        QVERIFY(QDir().mkdir(REPORTS));
        QFile report(MARCH_PATH);
        QVERIFY(report.open(QIODevice::WriteOnly));
        report.write("not a workbook");
        report.close();

        ConsoleCapture console;
        QVERIFY_EXCEPTION_THROWN((void)add_report_row(FIRST, 1001), XlsxFormatError);
        QCOMPARE(file_bytes(MARCH_PATH), QByteArray("not a workbook"));
        QVERIFY(!console.contains(REPORT_LOCKED));
    }

    // The template fails to parse before any report is written, so the reports folder is left
    // without files.
    void broken_template_leaves_no_report()
    {
        QVERIFY(QDir().mkdir(TEMPLATES));
        QFile broken(TEMPLATE_PATH);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a workbook");
        broken.close();

        QVERIFY_EXCEPTION_THROWN((void)add_report_row(FIRST, 1001), XlsxFormatError);
        QVERIFY(folder_entries(REPORTS).isEmpty());
        QCOMPARE(file_bytes(TEMPLATE_PATH), QByteArray("not a workbook"));
    }

    // A plain file named like the reports folder makes creating the folder fail, and this surfaces
    // as ReportFileError.
    void folder_that_cannot_be_made_is_an_error()
    {
        QFile in_the_way(REPORTS);  // a file where the folder should be
        QVERIFY(in_the_way.open(QIODevice::WriteOnly));
        in_the_way.close();
        QVERIFY_EXCEPTION_THROWN((void)add_report_row(FIRST, 1001), ReportFileError);
    }

    // Only today's month and the one before are read. For today 2024-03-20, February's 1500
    // counts, while January's 2000 and April's 3000 are left out, so the March row 1001 wins. With
    // no reports the result is 0.
    void highest_serial_of_this_and_last_month_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QList<QPair<QDate, int>>>("rows");
        QTest::addColumn<int>("highest");

        const QDate march(2024, 3, 20);
        QTest::newRow("no reports") << march << false << QList<QPair<QDate, int>>{} << 0;
        QTest::newRow("this month") << march << false
                                    << QList<QPair<QDate, int>>{{{2024, 3, 1}, 1001}, {{2024, 3, 2}, 1003}, {{2024, 3, 3}, 1002}}
                                    << 1003;
        QTest::newRow("last month higher") << march << false
                                           << QList<QPair<QDate, int>>{{{2024, 2, 28}, 1500}, {{2024, 3, 1}, 1001}}
                                           << 1500;
        QTest::newRow("older and later months left out")
            << march << false
            << QList<QPair<QDate, int>>{{{2024, 1, 31}, 2000}, {{2024, 4, 1}, 3000}, {{2024, 3, 1}, 1001}} << 1001;
        // In January, the month before is December of the year before.
        QTest::newRow("across the new year") << QDate(2024, 1, 10) << false
                                             << QList<QPair<QDate, int>>{{{2023, 12, 31}, 1400}} << 1400;
        // A header row's text in column D is skipped, so the single row's 7 is the highest.
        QTest::newRow("header row is no serial number") << march << true
                                                        << QList<QPair<QDate, int>>{{{2024, 3, 1}, 7}} << 7;
    }

    // Reads back what the ПСИ rows wrote: column D of the two months' reports.
    void highest_serial_of_this_and_last_month()
    {
        QFETCH(QDate, today);
        QFETCH(bool, header);
        using Rows = QList<QPair<QDate, int>>;
        QFETCH(Rows, rows);
        QFETCH(int, highest);
        if (header) {
            QVERIFY(QDir().mkdir(TEMPLATES));
            QVERIFY(make_template(QStringLiteral("header"), TEMPLATE_PATH));
        }
        // Each row is written at noon into the report of its own month.
        for (const auto& [date, serial] : rows)
            QVERIFY(add_report_row(QDateTime(date, QTime(12, 0)), serial, report_file_name(date)));

        const ReportedSerials serials = highest_reported_serial(REPORTS, today);
        QCOMPARE(serials.highest, highest);
        // Every case here has only readable reports, so none may be listed as unreadable.
        QVERIFY(serials.unreadable.isEmpty());
    }

    // February's report is corrupt and March's is fine. The highest still comes from March, and
    // the failure is collected rather than thrown.
    void unreadable_report_is_named_and_the_other_month_still_counts()
    {
        QVERIFY(add_report_row(FIRST, 1001));
        QFile february(QDir(REPORTS).filePath(report_file_name(QDate(2024, 2, 1))));
        QVERIFY(february.open(QIODevice::WriteOnly));
        february.write("not a workbook");
        february.close();

        const ReportedSerials serials = highest_reported_serial(REPORTS, QDate(2024, 3, 31));
        QCOMPARE(serials.highest, 1001);
        QCOMPARE(serials.unreadable.size(), 1);
        // The entry only has to name the file; the rest of its wording is not checked.
        QVERIFY(serials.unreadable.first().contains(QStringLiteral("2024-02_report.xlsx")));
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString previous_dir_;
};

// No GUI application is needed. The moc include is there because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(TestReportWriter)
#include "test_report_writer.moc"
